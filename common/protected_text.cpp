#include "common/protected_text.h"

#include "common/paths.h"

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <dpapi.h>
#else
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace censhuo {
namespace {

std::string to_base64(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

std::string from_base64(std::string_view text)
{
    auto r = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        throw ProtectedTextError("受保护的密码无法解码（Base64 无效）");
    return r.decoded.toStdString();
}

#if defined(_WIN32)
std::string os_protect(const std::string& plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        throw ProtectedTextError("无法保护密码（CryptProtectData 失败）");
    std::string r(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return r;
}

std::string os_unprotect(const std::string& bytes)
{
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    std::string r(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return r;
}
#else
fs::path key_file() { return user_folder() / "protect.key"; }

// The per-user key, created on first use and readable by the user only.
std::string user_key(bool create)
{
    if (sodium_init() < 0)
        throw ProtectedTextError("libsodium 初始化失败");
    fs::path file = key_file();
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (key.size() != crypto_secretbox_KEYBYTES)
            throw ProtectedTextError("密码保护密钥文件已损坏: " + path_text(file));
        return key;
    }
    if (!create)
        throw ProtectedTextError("找不到密码保护密钥文件: " + path_text(file));
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    fs::path tmp = file;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // link() fails if another thread or process won the race; then use theirs.
    if (!ok) {
        fs::remove(tmp, ec);
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    }
    if (::link(tmp.c_str(), file.c_str()) != 0) {
        fs::remove(tmp, ec);
        return user_key(false);
    }
    fs::remove(tmp, ec);
    return key;
}

std::string os_protect(const std::string& plain)
{
    std::string key = user_key(true);
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
    sodium_memzero(key.data(), key.size());
    return out;
}

std::string os_unprotect(const std::string& bytes)
{
    if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw ProtectedTextError("受保护的密码已损坏（长度不足）");
    std::string key = user_key(false);
    const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string plain(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                        nonce + crypto_secretbox_NONCEBYTES,
                                        bytes.size() - crypto_secretbox_NONCEBYTES, nonce,
                                        reinterpret_cast<const unsigned char*>(key.data()));
    sodium_memzero(key.data(), key.size());
    if (rc != 0)
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    return plain;
}
#endif

} // namespace

bool is_protected(std::string_view stored) { return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker; }

std::string protect_password(std::string_view password)
{
    return std::string(kProtectedMarker) + to_base64(os_protect(std::string(password)));
}

std::string unprotect_password(std::string_view stored)
{
    if (!is_protected(stored))
        return std::string(stored);
    return os_unprotect(from_base64(stored.substr(kProtectedMarker.size())));
}

} // namespace censhuo
