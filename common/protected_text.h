#pragma once
// Passwords at rest: the marker followed by standard padded Base64 of the bytes
// that the per-user data protection makes of the password's UTF-8 bytes
// (DPAPI on Windows; elsewhere libsodium secretbox under a random per-user key
// kept in a file only the user can read).

#include <stdexcept>
#include <string>
#include <string_view>

namespace censhuo {

inline constexpr std::string_view kProtectedMarker = "censhuo-protected:v1:";

class ProtectedTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_protected(std::string_view stored);

// The stored form of a password.
std::string protect_password(std::string_view password);

// The password of a stored value. A value without the marker is the password as
// it reads. A marked value that cannot be unprotected throws ProtectedTextError.
std::string unprotect_password(std::string_view stored);

} // namespace censhuo
