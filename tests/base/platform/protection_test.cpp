/*
 * Tests the protection of saved passwords: text goes in, a marker followed by Base64 comes out,
 * and the same key file turns it back. Besides round trips, the tests alter stored values and
 * expect a ProtectedTextError with an exact message. They also open the stored bytes with the
 * system's own means, DPAPI on Windows and libsodium elsewhere, so a change of format that would
 * lock out values already saved is noticed. Outside Windows the key file itself is checked for
 * size, permissions and being the right one.
 */
#include "base/platform/protection.h"
#include "platform_test_support.h"

#include <array>
#include <cstdint>
#include <set>

#if defined(_WIN32)
#include <dpapi.h>
#else
#include <sodium.h>
#include <sys/stat.h>
#endif

namespace censhuo::platform::test {
namespace {

// Base64 read here on its own, so that the stored format is checked against
// the standard, not against the layer's own reader.
std::string base64_decode(std::string_view text)
{
    // A character's position in this string is its 6-bit value. The loop gathers bits and emits a
    // byte once eight are there: "QUI=" gives 16 and 20, so 1044 >> 4 = 65 is "A"; then 8 makes
    // 66824 >> 2, whose low byte 66 is "B", and the "=" stops it.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const auto at = alphabet.find(c);
        // This records a failure without leaving the loop, so the returned bytes mean nothing
        // after it.
        if (at == std::string::npos)
            ADD_FAILURE() << "not Base64: " << c;
        // Bits already emitted are not cleared; they move up and out of the unsigned value. At
        // most 12 bits are pending at a time, so none still needed is lost.
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

class Protection : public ::testing::Test {
protected:
    ScratchFolder folder;
    fs::path key_file = folder / "用户" / "protect.key";
    // Only the folder is made here. The key file does not exist until something is protected, and
    // some tests depend on that.
    void SetUp() override { create_folders(key_file.parent_path()); }
};

struct RoundTripCase {
    const char* name;
    std::string password;
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

// The parameter comes through WithParamInterface because Protection already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class ProtectionRoundTrip : public Protection, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ProtectionRoundTrip, ProtectedValueCarriesTheMarkerAndGivesThePasswordBack)
{
    const std::string& password = GetParam().password;
    const std::string stored = protect_password(password, key_file);
    EXPECT_TRUE(is_protected(stored));
    // An empty string is found in every text, so for the empty password a byte is searched for
    // that Base64 cannot contain.
    EXPECT_EQ(stored.find(password.empty() ? "\x01" : password), std::string::npos) << "password in clear";
    EXPECT_EQ(unprotect_password(stored, key_file), password);
    // A new value each time: the same password does not give the same text.
    EXPECT_NE(protect_password(password, key_file), stored);
}

INSTANTIATE_TEST_SUITE_P(Passwords, ProtectionRoundTrip,
                         ::testing::Values(RoundTripCase{"Chinese", "店铺密码：测试 123"},
                                           RoundTripCase{"Empty", ""},
                                           RoundTripCase{"OneStreamBlock", std::string(32, 'x')},
                                           RoundTripCase{"PastOneStreamBlock", std::string(33, 'y')},
                                           RoundTripCase{"LongerThanTheStackBuffer", std::string(300, 'z')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Protection, ManyValuesOfOneProtectorOpenWithAnother)
{
    std::vector<std::string> stored;
    {
        // The protector is destroyed before reading starts, so the values must open without any
        // state it held in memory.
        PasswordProtector protector(key_file);
        for (int i = 0; i < 300; ++i)
            protector.protect_to(stored.emplace_back("前缀"), "密码" + std::to_string(i));
    }
    std::set<std::string> distinct;
    PasswordProtector reader(key_file);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(stored[i].rfind("前缀", 0), 0u);
        distinct.insert(stored[i]);
        // The prefix is cut off by its length in bytes, so the view starts at the marker.
        EXPECT_EQ(reader.unprotect(std::string_view(stored[i]).substr(std::string("前缀").size())),
                  "密码" + std::to_string(i));
    }
    EXPECT_EQ(distinct.size(), 300u);
}

TEST_F(Protection, ValueWithoutMarkerIsThePasswordAsItReads)
{
    // Nothing has been protected in this test, so there is no key file: a value without the marker
    // must be returned without needing one.
    EXPECT_EQ(unprotect_password("明文密码", key_file), "明文密码");
    EXPECT_EQ(unprotect_password("", key_file), "");
}

struct TamperCase {
    const char* name;
    std::function<std::string(std::string)> alter;
    std::string message; // empty: the decryption failure
    friend void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }
};

class ProtectionTampered : public Protection, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(ProtectionTampered, AlteredValueIsRefusedWithAClearError)
{
    const std::string stored = protect_password("不可改动的密码", key_file);
    const std::string altered = GetParam().alter(stored);
    // Guards the test itself: an alteration that changed nothing would be accepted rightly and
    // look like a failure of the protection.
    ASSERT_NE(altered, stored);
    const std::string expected =
        GetParam().message.empty() ? "受保护的密码无法解密（不是本用户保存的，或已损坏）" : GetParam().message;
    try {
        unprotect_password(altered, key_file);
        ADD_FAILURE() << "an altered value was accepted";
    } catch (const ProtectedTextError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

// One Base64 character changed to another valid one: one byte of the protected bytes differs.
std::string flip_at(std::string s, std::size_t at)
{
    // The result differs from the old character in both cases and stays inside the Base64
    // alphabet, so decoding succeeds and the later decryption has to refuse it.
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
}

// Index of the first Base64 character, just after the marker.
const std::size_t kPayload = kProtectedMarker.size();

// The cases fail at different stages. Flipped characters still decode and are refused by
// decryption. An asterisk, or a length no longer divisible by four, already fails as Base64.
// "AAAA" decodes to three bytes, which outside Windows is too short for a nonce and tag and has
// its own message, while on Windows it falls under the decryption failure.
INSTANTIATE_TEST_SUITE_P(
    Alterations, ProtectionTampered,
    ::testing::Values(
        TamperCase{"FirstByte", [](std::string s) { return flip_at(s, kPayload); }, ""},
        TamperCase{"MiddleByte", [](std::string s) { return flip_at(s, kPayload + (s.size() - kPayload) / 2); }, ""},
        TamperCase{"LastByte",
                   [](std::string s) {
                       // The last character before the padding may carry unused bits, and changing
                       // those would not alter a byte. Outside Windows this value has 24 + 16 + 21
                       // = 61 bytes, so only 2 of that character's 6 bits count. The character
                       // before it holds the top 6 bits of the last byte, so that one is flipped.
                       std::size_t last = s.size() - 1;
                       while (s[last] == '=')
                           --last;
                       return flip_at(s, last - 1);
                   },
                   ""},
        TamperCase{"NotBase64", [](std::string s) { s[kPayload + 4] = '*'; return s; },
                   "受保护的密码无法解码（Base64 无效）"},
        TamperCase{"CutShort", [](std::string s) { return s.substr(0, s.size() - 1); },
                   "受保护的密码无法解码（Base64 无效）"},
        TamperCase{"OnlyAFewBytes", [](std::string) { return std::string(kProtectedMarker) + "AAAA"; },
#if defined(_WIN32)
                   ""
#else
                   "受保护的密码已损坏（长度不足）"
#endif
        }),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
TEST_F(Protection, StoredBytesAreTheUsersDpapiBlob)
{
    const std::string stored = protect_password("中文密码", key_file);
    std::string blob = base64_decode(std::string_view(stored).substr(kPayload));
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    // The entropy argument is null, so a blob sealed with additional entropy would not open here.
    ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    // The output is not NUL-terminated, so its length must come from cbData. The system allocated
    // the buffer, and LocalFree has to release it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData), "中文密码");
    LocalFree(out.pbData);
}
#else
std::string key_of(const fs::path& file)
{
    // The file holds the raw key bytes, with no text encoding around them.
    const std::string key = read_file(file);
    EXPECT_EQ(key.size(), static_cast<std::size_t>(crypto_secretbox_KEYBYTES));
    return key;
}

// The stored bytes are the nonce and then what crypto_secretbox_easy makes: the
// format of the values already saved by the program.
TEST_F(Protection, StoredBytesAreNonceAndSecretboxUnderTheKeyFile)
{
    // sodium_init returns 1 when the library was already initialised, which is as good as 0; only
    // a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string stored = protect_password("中文密码", key_file);
    const std::string bytes = base64_decode(std::string_view(stored).substr(kPayload));
    // 24 bytes of nonce, 16 of authentication tag and 12 of text make 52.
    ASSERT_EQ(bytes.size(), crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + std::string("中文密码").size());
    const std::string key = key_of(key_file);
    std::string plain(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The nonce is read from the front and the sealed part, tag included, starts right after it.
    // The call returns 0 only if the tag matches under this key.
    ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                         data + crypto_secretbox_NONCEBYTES,
                                         bytes.size() - crypto_secretbox_NONCEBYTES, data,
                                         reinterpret_cast<const unsigned char*>(key.data())),
              0);
    EXPECT_EQ(plain, "中文密码");

    // And a value sealed the standard way is read.
    std::string made(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 6, '\0');
    auto* out = reinterpret_cast<unsigned char*>(made.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    // 6 is the byte length of the two characters. The nonce is read from the front of the same
    // buffer, where it was just written.
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>("店铺"), 6, out,
                          reinterpret_cast<const unsigned char*>(key.data()));
    // The 46 bytes become 64 Base64 characters plus a NUL, well within this size.
    char encoded[256];
    sodium_bin2base64(encoded, sizeof encoded, out, made.size(), sodium_base64_VARIANT_ORIGINAL);
    EXPECT_EQ(unprotect_password(std::string(kProtectedMarker) + encoded, key_file), "店铺");
}

TEST_F(Protection, KeyFileIsReadableByTheUserOnly)
{
    // Called for its side effect: protecting the first value creates the key file.
    protect_password("x", key_file);
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(crypto_secretbox_KEYBYTES));
}

TEST_F(Protection, ValueOfAnotherKeyOrWithoutKeyFileIsRefused)
{
    const std::string stored = protect_password("密码", key_file);
    // The folder is made but no key file in it, so the first attempt must fail with the path of
    // the missing file. This has to come before a value is protected with this path.
    const fs::path other = folder / "别人" / "protect.key";
    create_folders(other.parent_path());
    try {
        unprotect_password(stored, other);
        ADD_FAILURE() << "read without a key file";
    } catch (const ProtectedTextError& e) {
        EXPECT_EQ(std::string(e.what()), "找不到密码保护密钥文件: " + path_text(other));
    }
    // Now a different key exists there, so the file is found but the value cannot be authenticated
    // with it.
    protect_password("另一个用户", other);
    EXPECT_THROW(unprotect_password(stored, other), ProtectedTextError);
}
#endif

} // namespace
} // namespace censhuo::platform::test
