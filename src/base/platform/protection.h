#pragma once
// Passwords at rest: the marker followed by standard padded Base64 of the bytes
// that the per-user data protection makes of the password's UTF-8 bytes.
// Windows: DPAPI for the current user. Elsewhere: libsodium crypto_secretbox
// (nonce, then the layout of crypto_secretbox_easy: tag, ciphertext) under a
// random per-user key kept in a key file only the user can read.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace censhuo::platform {

inline constexpr std::string_view kProtectedMarker = "censhuo-protected:v1:";

class ProtectedTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_protected(std::string_view stored);

// Protects and unprotects a run of values (a whole account store): the key is
// found once for the protector's life, and the key file is read once per
// process per path.
class PasswordProtector {
public:
    // key_file: the per-user key file (POSIX; created readable by the user only
    // on the first protect). Windows keeps the user's key itself and ignores it.
    explicit PasswordProtector(std::filesystem::path key_file);
    ~PasswordProtector();
    PasswordProtector(const PasswordProtector&) = delete;
    PasswordProtector& operator=(const PasswordProtector&) = delete;

    // The stored form of a password.
    std::string protect(std::string_view password);
    // Appends the stored form of password to out.
    void protect_to(std::string& out, std::string_view password);
    // The password of a stored value. A value without the marker is the
    // password as it reads. A marked value that cannot be unprotected throws
    // ProtectedTextError.
    std::string unprotect(std::string_view stored);

private:
    struct Key;
    std::filesystem::path key_file_;
    std::unique_ptr<Key> key_;
};

std::string protect_password(std::string_view password, const std::filesystem::path& key_file);
std::string unprotect_password(std::string_view stored, const std::filesystem::path& key_file);

namespace detail {
// Base64 of the stored form, shared by both systems' protectors.
void append_marked(std::string& out, const unsigned char* data, std::size_t n);
// The decoded bytes of the text after the marker; throws ProtectedTextError for
// text that is not strict standard Base64.
std::string decode_marked(std::string_view stored);
} // namespace detail

} // namespace censhuo::platform
