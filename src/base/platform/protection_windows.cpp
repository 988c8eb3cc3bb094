/*
 * Seals passwords with Windows DPAPI and opens them again. protect_to encrypts the bytes and hands
 * the result to append_marked; unprotect takes the marked form back through decode_marked and
 * returns an unmarked value unchanged. Both throw ProtectedTextError when DPAPI refuses.
 */
#include "base/platform/protection.h"

#include <windows.h>
#include <dpapi.h>

namespace fs = std::filesystem;

namespace censhuo::platform {

// DPAPI keeps the current user's key; nothing is held between values.
struct PasswordProtector::Key {};

PasswordProtector::PasswordProtector(fs::path key_file) : key_file_(std::move(key_file)), key_(std::make_unique<Key>())
{
}

// Defaulted here, where Key is a complete type, because unique_ptr needs that to delete it.
PasswordProtector::~PasswordProtector() = default;

void PasswordProtector::protect_to(std::string& out, std::string_view password)
{
    DATA_BLOB in{static_cast<DWORD>(password.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
    DATA_BLOB sealed{};
    // No prompt: the tool runs unattended.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        throw ProtectedTextError("无法保护密码（CryptProtectData 失败）");
    // DPAPI allocated sealed.pbData, so it has to be used before the wipe and LocalFree below.
    detail::append_marked(out, sealed.pbData, sealed.cbData);
    SecureZeroMemory(sealed.pbData, sealed.cbData);
    LocalFree(sealed.pbData);
}

std::string PasswordProtector::unprotect(std::string_view stored)
{
    if (!is_protected(stored))
        return std::string(stored);
    std::string bytes = detail::decode_marked(stored);
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    // The copy must come before the wipe, which clears the buffer DPAPI returned.
    std::string r(reinterpret_cast<char*>(plain.pbData), plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return r;
}

} // namespace censhuo::platform
