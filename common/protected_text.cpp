/*
 * Seals passwords into marked Base64 text and opens them again. Protecting runs the bytes through
 * the system's encryption and then through marked(); unprotecting checks the marker, decodes
 * strictly and decrypts. On Windows the system manages the key. Elsewhere it comes from a key file
 * through a process-wide cache, and each protector keeps its own copy after first use. Only
 * protecting may create that file.
 */
#include "common/protected_text.h"

#include "common/paths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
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

// Standard Base64 with padding, written and read here so that a store of many
// passwords costs no conversions through other string types.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits. A remainder is shifted to the top of
// the 24 bits and padded: "M" gives "TQ==", "Ma" gives "TWE=".
void append_base64(std::string& out, const unsigned char* data, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
}

// Strict: only the standard alphabet, whole groups of four, padding only at the end.
std::vector<unsigned char> from_base64(std::string_view text)
{
    // Built once, on first use. Everything outside the alphabet maps to -1, including '=', so
    // padding anywhere but in the counted tail is rejected.
    static const auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
        return t;
    }();
    const auto bad = [] { return ProtectedTextError("受保护的密码无法解码（Base64 无效）"); };
    if (text.size() % 4 != 0)
        throw bad();
    std::size_t pad = 0;
    // At most two padding characters are counted, so "A===" still fails: its second character is
    // looked up as data.
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding positions add zero bits, keeping the data at the top of v. For "TQ==", 19
            // and 16 become 0x4D0000, and with two data characters only the byte 0x4D is written.
            int d = 0;
            if (k < data_chars) {
                d = table[static_cast<unsigned char>(text[i + k])];
                if (d < 0)
                    throw bad();
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<unsigned char>(v >> 16));
        if (data_chars > 2)
            out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        if (data_chars > 3)
            out.push_back(static_cast<unsigned char>(v & 0xFF));
    }
    return out;
}

std::string marked(const unsigned char* data, std::size_t n)
{
    std::string out;
    // Rounds up to whole groups, the exact Base64 length: 4 bytes need 8 characters.
    out.reserve(kProtectedMarker.size() + (n + 2) / 3 * 4);
    out += kProtectedMarker;
    append_base64(out, data, n);
    return out;
}

#if defined(_WIN32)
std::string os_protect(std::string_view plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        throw ProtectedTextError("无法保护密码（CryptProtectData 失败）");
    std::string r = marked(out.pbData, out.cbData);
    // The system allocated this buffer and the caller must release it, after marked() has copied
    // the bytes out.
    LocalFree(out.pbData);
    return r;
}

std::string os_unprotect(const std::vector<unsigned char>& bytes)
{
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    std::string r(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return r;
}
#else
using KeyBytes = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

void ensure_sodium()
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw ProtectedTextError("libsodium 初始化失败");
}

fs::path key_file() { return user_folder() / "protect.key"; }

// The per-user key as the file holds it, the file created on first use and
// readable by the user only.
KeyBytes load_key_file(const fs::path& file, bool create)
{
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A key of the wrong size is an error, not a reason to generate another: a new key could
        // not open the passwords already stored.
        if (bytes.size() != crypto_secretbox_KEYBYTES)
            throw ProtectedTextError("密码保护密钥文件已损坏: " + path_text(file));
        KeyBytes key;
        std::copy(bytes.begin(), bytes.end(), key.begin());
        // Wipes the temporary copy of the key before the string gives its memory back.
        sodium_memzero(bytes.data(), bytes.size());
        return key;
    }
    if (!create)
        throw ProtectedTextError("找不到密码保护密钥文件: " + path_text(file));
    KeyBytes key;
    randombytes_buf(key.data(), key.size());
    fs::path tmp = file;
    tmp += ".tmp";
    // The mode given here applies only if open() creates the file; the fchmod that follows also
    // covers a leftover temporary file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // The key is flushed to disk before link() gives it its final name. fsync stands first in the
    // expression so that it runs even after a short write.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) {
        fs::remove(tmp, ec);
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    }
    // link() fails if another process won the race; then use theirs.
    if (::link(tmp.c_str(), file.c_str()) != 0) {
        fs::remove(tmp, ec);
        // With create false this second call can only read the existing file or throw, so it
        // cannot recurse again.
        return load_key_file(file, false);
    }
    // Removes just the temporary name; the key stays reachable through the hard link.
    fs::remove(tmp, ec);
    return key;
}

// The key of the current user's key file, read once per process (kept by the
// file's path, so a program that changes its home folder finds that user's key).
KeyBytes user_key(bool create)
{
    ensure_sodium();
    static std::mutex mutex;
    static std::unordered_map<std::string, KeyBytes> keys;
    const fs::path file = key_file();
    // Held across both lookup and loading, so threads of this process cannot create the key file
    // at the same time. If loading throws, nothing is cached and the next call tries again.
    std::lock_guard lock(mutex);
    if (auto it = keys.find(file.native()); it != keys.end())
        return it->second;
    const KeyBytes key = load_key_file(file, create);
    keys.emplace(file.native(), key);
    return key;
}

std::string seal(std::string_view plain, const KeyBytes& key)
{
    // 24 nonce bytes plus 16 authentication bytes make 40, so passwords of up to 216 bytes fit the
    // stack buffer and longer ones use the vector.
    constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    std::array<unsigned char, 256> small;
    std::vector<unsigned char> large;
    unsigned char* box = small.data();
    if (plain.size() + kOverhead > small.size()) {
        large.resize(plain.size() + kOverhead);
        box = large.data();
    }
    unsigned char* nonce = box;
    // A nonce must not repeat under one key, so each call draws a fresh one. The same password
    // therefore gives different stored texts, which cannot be compared for equality.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.data());
    return marked(box, plain.size() + kOverhead);
}

std::string open_box(const std::vector<unsigned char>& bytes, const KeyBytes& key)
{
    // Keeps the subtractions below from wrapping around. Exactly 40 bytes is valid and opens to an
    // empty password.
    if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw ProtectedTextError("受保护的密码已损坏（长度不足）");
    const unsigned char* nonce = bytes.data();
    std::string plain(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              bytes.size() - crypto_secretbox_NONCEBYTES, nonce, key.data());
    // The authentication tag is checked on opening, so a wrong key or altered bytes end here
    // instead of yielding garbage.
    if (rc != 0)
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    return plain;
}
#endif

} // namespace

#if defined(_WIN32)
struct PasswordProtector::Key {};
#else
struct PasswordProtector::Key {
    KeyBytes bytes{};
    bool loaded = false;
    // Clears the protector's copy of the key from memory when the protector goes away.
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};
#endif

PasswordProtector::PasswordProtector() : key_(std::make_unique<Key>()) {}
// Defined after Key because the unique_ptr needs the complete type to delete it.
PasswordProtector::~PasswordProtector() = default;

std::string PasswordProtector::protect(std::string_view password)
{
#if defined(_WIN32)
    return os_protect(password);
#else
    if (!key_->loaded) {
        // true lets the first protected password create the key file. Later calls on this
        // protector reuse the copy without taking the cache's lock.
        key_->bytes = user_key(true);
        key_->loaded = true;
    }
    return seal(password, key_->bytes);
#endif
}

std::string PasswordProtector::unprotect(std::string_view stored)
{
    // Returns before the key is touched, so unmarked values work even where no key file exists.
    if (!is_protected(stored))
        return std::string(stored);
    const auto bytes = from_base64(stored.substr(kProtectedMarker.size()));
#if defined(_WIN32)
    return os_unprotect(bytes);
#else
    if (!key_->loaded) {
        // false: a newly made key could not open an existing value, so a missing file is reported
        // instead.
        key_->bytes = user_key(false);
        key_->loaded = true;
    }
    return open_box(bytes, key_->bytes);
#endif
}

// substr() clamps the length, so text shorter than the marker compares unequal instead of
// throwing.
bool is_protected(std::string_view stored) { return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker; }

// Builds a protector for one call; code handling many passwords can keep one and fetch the key
// once.
std::string protect_password(std::string_view password) { return PasswordProtector().protect(password); }

std::string unprotect_password(std::string_view stored) { return PasswordProtector().unprotect(stored); }

} // namespace censhuo
