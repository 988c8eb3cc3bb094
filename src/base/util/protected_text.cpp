#include "base/util/protected_text.h"

#include "base/util/paths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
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

// Two Base64 characters for every 12 bits: half the look-ups of one per 6 bits.
constexpr auto kBase64Pairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[i] = {kBase64[i >> 6], kBase64[i & 63]};
    return t;
}();

void append_base64(std::string& out, const unsigned char* data, std::size_t n)
{
    const std::size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char* p = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 4) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        std::memcpy(p, kBase64Pairs[v >> 12].data(), 2);
        std::memcpy(p + 2, kBase64Pairs[v & 4095].data(), 2);
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        p[0] = kBase64[v >> 18];
        p[1] = kBase64[(v >> 12) & 63];
        p[2] = '=';
        p[3] = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        p[0] = kBase64[v >> 18];
        p[1] = kBase64[(v >> 12) & 63];
        p[2] = kBase64[(v >> 6) & 63];
        p[3] = '=';
    }
}

// Strict: only the standard alphabet, whole groups of four, padding only at the end.
// out has room for text.size() / 4 * 3 bytes; returns how many were written.
std::size_t from_base64(std::string_view text, unsigned char* out)
{
    static constexpr auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (auto& v : t)
            v = 0xFF;
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::uint8_t>(i);
        return t;
    }();
    const auto bad = [] { return ProtectedTextError("受保护的密码无法解码（Base64 无效）"); };
    if (text.size() % 4 != 0)
        throw bad();
    if (text.empty())
        return 0;
    std::size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t full = text.size() - (pad ? 4 : 0);
    std::size_t n = 0;
    for (std::size_t i = 0; i < full; i += 4) {
        const std::uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        if ((a | b | c | d) & 0x80)
            throw bad();
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        out[n] = static_cast<unsigned char>(v >> 16);
        out[n + 1] = static_cast<unsigned char>(v >> 8);
        out[n + 2] = static_cast<unsigned char>(v);
        n += 3;
    }
    if (pad) {
        const std::uint32_t a = table[in[full]], b = table[in[full + 1]];
        const std::uint32_t c = pad == 1 ? table[in[full + 2]] : 0;
        if ((a | b | c) & 0x80)
            throw bad();
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        out[n++] = static_cast<unsigned char>(v >> 16);
        if (pad == 1)
            out[n++] = static_cast<unsigned char>(v >> 8);
    }
    return n;
}

// The decoded bytes of a stored value, on the stack when they are few.
class DecodedBytes {
public:
    explicit DecodedBytes(std::string_view text)
    {
        unsigned char* buffer = small_.data();
        if (text.size() / 4 * 3 > small_.size()) {
            large_.resize(text.size() / 4 * 3);
            buffer = large_.data();
        }
        data_ = buffer;
        size_ = from_base64(text, buffer);
    }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::array<unsigned char, 384> small_;
    std::vector<unsigned char> large_;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

void append_marked(std::string& out, const unsigned char* data, std::size_t n)
{
    out.reserve(out.size() + kProtectedMarker.size() + (n + 2) / 3 * 4);
    out += kProtectedMarker;
    append_base64(out, data, n);
}

#if defined(_WIN32)
void os_protect(std::string& to, std::string_view plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        throw ProtectedTextError("无法保护密码（CryptProtectData 失败）");
    append_marked(to, out.pbData, out.cbData);
    LocalFree(out.pbData);
}

std::string os_unprotect(const DecodedBytes& bytes)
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
        if (bytes.size() != crypto_secretbox_KEYBYTES)
            throw ProtectedTextError("密码保护密钥文件已损坏: " + path_text(file));
        KeyBytes key;
        std::copy(bytes.begin(), bytes.end(), key.begin());
        sodium_memzero(bytes.data(), bytes.size());
        return key;
    }
    if (!create)
        throw ProtectedTextError("找不到密码保护密钥文件: " + path_text(file));
    KeyBytes key;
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
    if (!ok) {
        fs::remove(tmp, ec);
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    }
    // link() fails if another process won the race; then use theirs.
    if (::link(tmp.c_str(), file.c_str()) != 0) {
        fs::remove(tmp, ec);
        return load_key_file(file, false);
    }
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
    std::lock_guard lock(mutex);
    if (auto it = keys.find(file.native()); it != keys.end())
        return it->second;
    const KeyBytes key = load_key_file(file, create);
    keys.emplace(file.native(), key);
    return key;
}

// crypto_secretbox (XSalsa20 and Poly1305, the layout of crypto_secretbox_easy)
// put together from its parts. The HSalsa20 step depends only on the key and
// the first 16 bytes of the nonce, so a run of values whose nonces share those
// bytes (every value one protector writes, so every value of one saved store)
// derives the stream key once instead of once per value.
class SecretBox {
public:
    static constexpr std::size_t kMac = crypto_onetimeauth_poly1305_BYTES;
    static constexpr std::size_t kNonce = crypto_secretbox_NONCEBYTES;

    explicit SecretBox(const KeyBytes& key) : key_(key) {}
    ~SecretBox()
    {
        sodium_memzero(key_.data(), key_.size());
        sodium_memzero(subkey_, sizeof subkey_);
    }

    // box receives the tag then the ciphertext: kMac + mlen bytes.
    void seal(unsigned char* box, const unsigned char* m, std::size_t mlen, const unsigned char* nonce)
    {
        const unsigned char* subkey = subkey_for(nonce);
        unsigned char block0[64] = {};
        const std::size_t mlen0 = std::min<std::size_t>(mlen, 32);
        std::memcpy(block0 + 32, m, mlen0);
        // The first 32 bytes of the stream are the Poly1305 key, the rest covers the message's start.
        crypto_stream_salsa20_xor(block0, block0, 32 + mlen0, nonce + 16, subkey);
        crypto_onetimeauth_poly1305_state state;
        crypto_onetimeauth_poly1305_init(&state, block0);
        unsigned char* c = box + kMac;
        std::memcpy(c, block0 + 32, mlen0);
        if (mlen > mlen0)
            crypto_stream_salsa20_xor_ic(c + mlen0, m + mlen0, mlen - mlen0, nonce + 16, 1U, subkey);
        crypto_onetimeauth_poly1305_update(&state, c, mlen);
        crypto_onetimeauth_poly1305_final(&state, box);
        sodium_memzero(block0, sizeof block0);
        sodium_memzero(&state, sizeof state);
    }

    // False when the box is short or its tag does not match (nothing is written then).
    bool open(unsigned char* m, const unsigned char* box, std::size_t box_len, const unsigned char* nonce)
    {
        if (box_len < kMac)
            return false;
        const unsigned char* c = box + kMac;
        const std::size_t clen = box_len - kMac;
        const unsigned char* subkey = subkey_for(nonce);
        unsigned char block0[64] = {};
        const std::size_t mlen0 = std::min<std::size_t>(clen, 32);
        std::memcpy(block0 + 32, c, mlen0);
        // One stream block gives the Poly1305 key and opens the start of the message.
        crypto_stream_salsa20_xor(block0, block0, 32 + mlen0, nonce + 16, subkey);
        const bool genuine = crypto_onetimeauth_poly1305_verify(box, c, clen, block0) == 0;
        if (genuine) {
            std::memcpy(m, block0 + 32, mlen0);
            if (clen > mlen0)
                crypto_stream_salsa20_xor_ic(m + mlen0, c + mlen0, clen - mlen0, nonce + 16, 1U, subkey);
        }
        sodium_memzero(block0, sizeof block0);
        return genuine;
    }

private:
    const unsigned char* subkey_for(const unsigned char* nonce)
    {
        if (!have_subkey_ || std::memcmp(prefix_, nonce, sizeof prefix_) != 0) {
            crypto_core_hsalsa20(subkey_, nonce, key_.data(), nullptr);
            std::memcpy(prefix_, nonce, sizeof prefix_);
            have_subkey_ = true;
        }
        return subkey_;
    }

    KeyBytes key_;
    unsigned char prefix_[16] = {};
    unsigned char subkey_[crypto_stream_salsa20_KEYBYTES] = {};
    bool have_subkey_ = false;
};
#endif

} // namespace

#if defined(_WIN32)
struct PasswordProtector::Key {};
#else
struct PasswordProtector::Key {
    std::optional<SecretBox> box;
    // Nonces: 24 random bytes for the first value, then the last 8 counted up.
    // They stay unique, and the shared first 16 bytes let the box keep its
    // stream key for the whole run.
    unsigned char nonce[SecretBox::kNonce] = {};
    bool nonce_drawn = false;

    SecretBox& ready(bool create)
    {
        if (!box) {
            KeyBytes key = user_key(create);
            box.emplace(key);
            sodium_memzero(key.data(), key.size());
        }
        return *box;
    }

    const unsigned char* next_nonce()
    {
        if (!nonce_drawn) {
            randombytes_buf(nonce, sizeof nonce);
            nonce_drawn = true;
        } else {
            for (std::size_t i = 16; i < sizeof nonce && ++nonce[i] == 0; ++i) {
            }
        }
        return nonce;
    }
};
#endif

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
#if defined(_WIN32)
    os_protect(out, password);
#else
    SecretBox& box = key_->ready(true);
    const std::size_t box_len = SecretBox::kNonce + SecretBox::kMac + password.size();
    std::array<unsigned char, 256> small;
    std::vector<unsigned char> large;
    unsigned char* bytes = small.data();
    if (box_len > small.size()) {
        large.resize(box_len);
        bytes = large.data();
    }
    std::memcpy(bytes, key_->next_nonce(), SecretBox::kNonce);
    box.seal(bytes + SecretBox::kNonce, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
             bytes);
    append_marked(out, bytes, box_len);
#endif
}

std::string PasswordProtector::unprotect(std::string_view stored)
{
    if (!is_protected(stored))
        return std::string(stored);
    const DecodedBytes bytes(stored.substr(kProtectedMarker.size()));
#if defined(_WIN32)
    return os_unprotect(bytes);
#else
    if (bytes.size() < SecretBox::kNonce + SecretBox::kMac)
        throw ProtectedTextError("受保护的密码已损坏（长度不足）");
    SecretBox& box = key_->ready(false);
    std::string plain(bytes.size() - SecretBox::kNonce - SecretBox::kMac, '\0');
    if (!box.open(reinterpret_cast<unsigned char*>(plain.data()), bytes.data() + SecretBox::kNonce,
                  bytes.size() - SecretBox::kNonce, bytes.data()))
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    return plain;
#endif
}

bool is_protected(std::string_view stored) { return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker; }

std::string protect_password(std::string_view password) { return PasswordProtector().protect(password); }

std::string unprotect_password(std::string_view stored) { return PasswordProtector().unprotect(stored); }

} // namespace censhuo
