#include "base/util/protected_text.h"

#include "base/util/paths.h"

#include <optional>

namespace censhuo {

// The platform's protector, made when the first marked value comes: the key
// file lies in the user folder, which a store of plain values never needs.
struct PasswordProtector::Key {
    std::optional<platform::PasswordProtector> protector;

    platform::PasswordProtector& ready()
    {
        if (!protector)
            protector.emplace(user_folder() / "protect.key");
        return *protector;
    }
};

PasswordProtector::PasswordProtector() : key_(std::make_unique<Key>()) {}
PasswordProtector::~PasswordProtector() = default;

std::string PasswordProtector::protect(std::string_view password)
{
    std::string out;
    protect_to(out, password);
    return out;
}

void PasswordProtector::protect_to(std::string& out, std::string_view password)
{
    key_->ready().protect_to(out, password);
}

std::string PasswordProtector::unprotect(std::string_view stored)
{
    if (!is_protected(stored))
        return std::string(stored);
    return key_->ready().unprotect(stored);
}

std::string protect_password(std::string_view password) { return PasswordProtector().protect(password); }

std::string unprotect_password(std::string_view stored) { return PasswordProtector().unprotect(stored); }

} // namespace censhuo
