#pragma once
// Passwords at rest: the marker followed by standard padded Base64 of the bytes
// that the per-user data protection makes of the password's UTF-8 bytes
// (DPAPI on Windows; elsewhere libsodium secretbox under a random per-user key
// kept in a file only the user can read). The protection itself is the
// platform layer's; here it gets the program's key file.

#include "base/platform/protection.h"

#include <memory>
#include <string>
#include <string_view>

namespace censhuo {

using platform::is_protected;
using platform::kProtectedMarker;
using platform::ProtectedTextError;

// The stored form of a password.
std::string protect_password(std::string_view password);

// The password of a stored value. A value without the marker is the password as
// it reads. A marked value that cannot be unprotected throws ProtectedTextError.
std::string unprotect_password(std::string_view stored);

// The same two operations for many values in a row (a whole account store): the
// per-user key is found once for the protector's life instead of once per value.
// The key file itself is read only once per process either way.
class PasswordProtector {
public:
    PasswordProtector();
    ~PasswordProtector();
    PasswordProtector(const PasswordProtector&) = delete;
    PasswordProtector& operator=(const PasswordProtector&) = delete;

    std::string protect(std::string_view password);
    // Appends the stored form of password to out.
    void protect_to(std::string& out, std::string_view password);
    std::string unprotect(std::string_view stored);

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace censhuo
