#include "base/platform/files.h"
#include "base/platform/protection.h"
#include "base/platform/system_library.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace censhuo::platform {

namespace {

using KeyBytes = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// libsodium is loaded when the first password is protected or read, not with the
// program: a program that never touches a password never maps it.
struct Sodium {
    SystemLibrary file{"libsodium", 23};
    decltype(&::sodium_init) init = nullptr;
    decltype(&::sodium_memzero) memzero = nullptr;
    decltype(&::randombytes_buf) random_buf = nullptr;
    decltype(&::crypto_core_hsalsa20) hsalsa20 = nullptr;
    decltype(&::crypto_stream_salsa20_xor) salsa20_xor = nullptr;
    decltype(&::crypto_stream_salsa20_xor_ic) salsa20_xor_ic = nullptr;
    decltype(&::crypto_onetimeauth_poly1305_init) poly1305_init = nullptr;
    decltype(&::crypto_onetimeauth_poly1305_update) poly1305_update = nullptr;
    decltype(&::crypto_onetimeauth_poly1305_final) poly1305_final = nullptr;
    decltype(&::crypto_onetimeauth_poly1305_verify) poly1305_verify = nullptr;

    Sodium()
    {
        file.bind(init, "sodium_init");
        file.bind(memzero, "sodium_memzero");
        file.bind(random_buf, "randombytes_buf");
        file.bind(hsalsa20, "crypto_core_hsalsa20");
        file.bind(salsa20_xor, "crypto_stream_salsa20_xor");
        file.bind(salsa20_xor_ic, "crypto_stream_salsa20_xor_ic");
        file.bind(poly1305_init, "crypto_onetimeauth_poly1305_init");
        file.bind(poly1305_update, "crypto_onetimeauth_poly1305_update");
        file.bind(poly1305_final, "crypto_onetimeauth_poly1305_final");
        file.bind(poly1305_verify, "crypto_onetimeauth_poly1305_verify");
        if (init() < 0)
            throw SystemLibraryError(file.file_name(), {}, "sodium_init 失败");
    }
};

// Loaded at the first call; a failure throws and is tried again at the next one.
// Every other use below comes after user_key(), which calls this first.
const Sodium& sodium()
{
    try {
        static const Sodium loaded;
        return loaded;
    } catch (const SystemLibraryError& e) {
        throw ProtectedTextError(std::string("libsodium 初始化失败: ") + e.what());
    }
}

// The key as the file holds it; the file is created on first use, readable by
// the user only.
KeyBytes load_key_file(const fs::path& file, bool create)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char bytes[crypto_secretbox_KEYBYTES + 1];
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (got == sizeof bytes)
                break;
        }
        ::close(fd);
        if (got != crypto_secretbox_KEYBYTES) {
            sodium().memzero(bytes, sizeof bytes);
            throw ProtectedTextError("密码保护密钥文件已损坏: " + path_text(file));
        }
        KeyBytes key;
        std::copy(bytes, bytes + key.size(), key.begin());
        sodium().memzero(bytes, sizeof bytes);
        return key;
    }
    if (errno != ENOENT)
        throw ProtectedTextError("无法读取密码保护密钥文件: " + path_text(file) + ": " + std::strerror(errno));
    if (!create)
        throw ProtectedTextError("找不到密码保护密钥文件: " + path_text(file));
    KeyBytes key;
    sodium().random_buf(key.data(), key.size());
    fs::path tmp = file;
    tmp += ".tmp";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (out < 0)
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    ::fchmod(out, S_IRUSR | S_IWUSR);
    bool ok = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ok = ::fsync(out) == 0 && ok;
    ::close(out);
    std::error_code ec;
    if (!ok) {
        fs::remove(tmp, ec);
        throw ProtectedTextError("无法写入密码保护密钥文件: " + path_text(file));
    }
    // link() fails if another process won the race; then use theirs.
    if (::link(tmp.c_str(), file.c_str()) != 0) {
        fs::remove(tmp, ec);
        sodium().memzero(key.data(), key.size());
        return load_key_file(file, false);
    }
    fs::remove(tmp, ec);
    return key;
}

// The key of a key file, read once per process (kept by the file's path, so a
// program that changes its home folder finds that user's key).
KeyBytes user_key(const fs::path& file, bool create)
{
    sodium();
    static std::mutex mutex;
    static std::unordered_map<std::string, KeyBytes> keys;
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
// bytes (every value one protector writes) derives the stream key once.
class SecretBox {
public:
    static constexpr std::size_t kMac = crypto_onetimeauth_poly1305_BYTES;
    static constexpr std::size_t kNonce = crypto_secretbox_NONCEBYTES;

    explicit SecretBox(const KeyBytes& key) : key_(key) {}
    ~SecretBox()
    {
        sodium().memzero(key_.data(), key_.size());
        sodium().memzero(subkey_, sizeof subkey_);
    }

    // box receives the tag then the ciphertext: kMac + mlen bytes.
    void seal(unsigned char* box, const unsigned char* m, std::size_t mlen, const unsigned char* nonce)
    {
        const unsigned char* subkey = subkey_for(nonce);
        unsigned char block0[64] = {};
        const std::size_t mlen0 = std::min<std::size_t>(mlen, 32);
        if (mlen0)
            std::memcpy(block0 + 32, m, mlen0);
        // The first 32 bytes of the stream are the Poly1305 key, the rest covers the message's start.
        sodium().salsa20_xor(block0, block0, 32 + mlen0, nonce + 16, subkey);
        crypto_onetimeauth_poly1305_state state;
        sodium().poly1305_init(&state, block0);
        unsigned char* c = box + kMac;
        if (mlen0)
            std::memcpy(c, block0 + 32, mlen0);
        if (mlen > mlen0)
            sodium().salsa20_xor_ic(c + mlen0, m + mlen0, mlen - mlen0, nonce + 16, 1U, subkey);
        sodium().poly1305_update(&state, c, mlen);
        sodium().poly1305_final(&state, box);
        sodium().memzero(block0, sizeof block0);
        sodium().memzero(&state, sizeof state);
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
        if (mlen0)
            std::memcpy(block0 + 32, c, mlen0);
        sodium().salsa20_xor(block0, block0, 32 + mlen0, nonce + 16, subkey);
        const bool genuine = sodium().poly1305_verify(box, c, clen, block0) == 0;
        if (genuine) {
            if (mlen0)
                std::memcpy(m, block0 + 32, mlen0);
            if (clen > mlen0)
                sodium().salsa20_xor_ic(m + mlen0, c + mlen0, clen - mlen0, nonce + 16, 1U, subkey);
        }
        sodium().memzero(block0, sizeof block0);
        return genuine;
    }

private:
    const unsigned char* subkey_for(const unsigned char* nonce)
    {
        if (!have_subkey_ || std::memcmp(prefix_, nonce, sizeof prefix_) != 0) {
            sodium().hsalsa20(subkey_, nonce, key_.data(), nullptr);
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

} // namespace

struct PasswordProtector::Key {
    std::optional<SecretBox> box;
    // Nonces: 24 random bytes for the first value, then the last 8 counted up.
    // They stay unique, and the shared first 16 bytes let the box keep its
    // stream key for the whole run.
    unsigned char nonce[SecretBox::kNonce] = {};
    bool nonce_drawn = false;

    SecretBox& ready(const fs::path& file, bool create)
    {
        if (!box) {
            KeyBytes key = user_key(file, create);
            box.emplace(key);
            sodium().memzero(key.data(), key.size());
        }
        return *box;
    }

    const unsigned char* next_nonce()
    {
        if (!nonce_drawn) {
            sodium().random_buf(nonce, sizeof nonce);
            nonce_drawn = true;
        } else {
            for (std::size_t i = 16; i < sizeof nonce && ++nonce[i] == 0; ++i) {
            }
        }
        return nonce;
    }
};

PasswordProtector::PasswordProtector(fs::path key_file) : key_file_(std::move(key_file)), key_(std::make_unique<Key>())
{
}

PasswordProtector::~PasswordProtector() = default;

void PasswordProtector::protect_to(std::string& out, std::string_view password)
{
    SecretBox& box = key_->ready(key_file_, true);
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
    detail::append_marked(out, bytes, box_len);
}

std::string PasswordProtector::unprotect(std::string_view stored)
{
    if (!is_protected(stored))
        return std::string(stored);
    const std::string bytes = detail::decode_marked(stored);
    if (bytes.size() < SecretBox::kNonce + SecretBox::kMac)
        throw ProtectedTextError("受保护的密码已损坏（长度不足）");
    SecretBox& box = key_->ready(key_file_, false);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string plain(bytes.size() - SecretBox::kNonce - SecretBox::kMac, '\0');
    if (!box.open(reinterpret_cast<unsigned char*>(plain.data()), data + SecretBox::kNonce,
                  bytes.size() - SecretBox::kNonce, data))
        throw ProtectedTextError("受保护的密码无法解密（不是本用户保存的，或已损坏）");
    return plain;
}

} // namespace censhuo::platform
