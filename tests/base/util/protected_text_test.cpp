/*
 * Checks that passwords survive protect_password, unprotect_password and PasswordProtector, in the
 * home folder TempHome supplies. A stored value is the marker followed by base64 of a 24-byte
 * nonce, a 16-byte tag and the ciphertext, sealed under the 32-byte key in protect.key. Protecting
 * a value creates that key if the home has none, so tests that look at the file protect something
 * first. Marked values that cannot be opened throw ProtectedTextError, while unmarked ones come
 * back as they are.
 */
#include "base/util/protected_text.h"

#include "tests/support/home_fixture.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

using censhuo::ProtectedTextError;
using censhuo::protect_password;
using censhuo::unprotect_password;

class ProtectedText : public TempHome {};

TEST_F(ProtectedText, RoundTripsAndNeverHoldsTheClearText)
{
    for (std::string pw : {std::string("secret-123"), std::string("密码😀 with spaces"), std::string(),
                           std::string(5000, 'x')}) {
        std::string stored = protect_password(pw);
        EXPECT_TRUE(censhuo::is_protected(stored));
        // The empty password must skip this search: find on an empty string returns 0, not npos,
        // so the check would fail.
        if (pw.size() > 3) {
            EXPECT_EQ(stored.find(pw), std::string::npos);
        }
        EXPECT_EQ(unprotect_password(stored), pw);
    }
    // A fresh nonce each time: the same password never gives the same text twice.
    EXPECT_NE(protect_password("same"), protect_password("same"));
}

TEST_F(ProtectedText, StandardPaddedBase64AfterTheMarker)
{
    std::string stored = protect_password("ab");
    std::string b64 = stored.substr(censhuo::kProtectedMarker.size());
    EXPECT_EQ(b64.size() % 4, 0u);
    EXPECT_EQ(b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

TEST_F(ProtectedText, KeyFileIsReadableByTheUserOnly)
{
    // The result is dropped because the call is made only to create the key file; the mask below
    // then strips the file-type bits from st_mode.
    protect_password("x");
    struct stat st {};
    ASSERT_EQ(stat((home() / ".censhuo_software" / "protect.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(ProtectedText, UnmarkedValueIsThePasswordAsItReads)
{
    EXPECT_EQ(unprotect_password("plain"), "plain");
    EXPECT_EQ(unprotect_password(""), "");
    EXPECT_EQ(unprotect_password("censhuo-protected"), "censhuo-protected");
}

TEST_F(ProtectedText, DamagedMarkedValuesAreClearErrors)
{
    std::string good = protect_password("secret");
    std::string marker(censhuo::kProtectedMarker);
    std::string tampered = good;
    // Base64 character 40 starts byte 30 of the box, inside the tag at bytes 24 to 39. Swapping to
    // 'B' when it is already 'A' guarantees a real change.
    tampered[marker.size() + 40] = tampered[marker.size() + 40] == 'A' ? 'B' : 'A';
    const std::string b64 = good.substr(marker.size());
    // Covers both malformed base64 and well-formed text that must fail to open. "AAAA" decodes to
    // 3 bytes, fewer than nonce and tag need. "secret" gives 46 bytes, or 64 characters; cutting 8
    // leaves 42 bytes, long enough to try but with the wrong tag. The last cases misplace or add
    // padding and use the URL-safe alphabet.
    for (const std::string& bad : {marker + "!!!notbase64", marker + "", marker + "AAAA", tampered,
                                   good.substr(0, good.size() - 8), marker + b64.substr(0, b64.size() - 1),
                                   marker + "=" + b64.substr(1), marker + b64 + "====",
                                   marker + b64.substr(0, 8) + "-_" + b64.substr(10)}) {
        EXPECT_THROW(unprotect_password(bad), ProtectedTextError) << bad;
    }
}

TEST_F(ProtectedText, AnotherUsersKeyCannotOpenIt)
{
    std::string stored = protect_password("secret");
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // Switching HOME within the process must switch keys too, so a key held in memory cannot serve
    // every home. The first throw has to be checked before anything is protected here, since
    // protecting creates the second key.
    setenv("HOME", other.path().toLocal8Bit().constData(), 1);
    EXPECT_THROW(unprotect_password(stored), ProtectedTextError) << "no key of this user yet";
    EXPECT_EQ(unprotect_password(protect_password("theirs")), "theirs");
    EXPECT_THROW(unprotect_password(stored), ProtectedTextError) << "their own key";
}

TEST_F(ProtectedText, KeyFileIsReadOncePerProcess)
{
    const std::string stored = protect_password("secret");
    const auto key = home() / ".censhuo_software" / "protect.key";
    // A key file replaced or removed under a running program does not change the
    // key that program uses (and costs no file read per password).
    {
        std::ofstream out(key, std::ios::binary | std::ios::trunc);
        // The replacement has the length of a real key, so a program that read the file again
        // would get a usable but wrong key and fail to open the stored value.
        out << std::string(32, 'x');
    }
    EXPECT_EQ(unprotect_password(stored), "secret");
    std::filesystem::remove(key);
    EXPECT_EQ(unprotect_password(stored), "secret");
    EXPECT_EQ(unprotect_password(protect_password("again")), "again");
}

TEST_F(ProtectedText, IsLibsodiumsSecretBoxUnderTheUsersKey)
{
    // libsodium's own crypto_secretbox opens what is written here, and what it
    // seals opens here, for one-block and longer passwords alike: stores written
    // by earlier releases stay readable.
    censhuo::PasswordProtector protector;
    protector.protect("makes the key");
    std::ifstream in(home() / ".censhuo_software" / "protect.key", std::ios::binary);
    const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(key.size(), crypto_secretbox_KEYBYTES);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const std::string marker(censhuo::kProtectedMarker);

    // Secretbox takes its 32-byte authentication key from the first 64-byte keystream block,
    // leaving 32 bytes for the message. Lengths 31, 32 and 33 therefore straddle the step into a
    // second block.
    for (const std::string& pw : {std::string(), std::string("short"), std::string(31, 'a'), std::string(32, 'b'),
                                 std::string(33, 'c'), std::string(300, 'd'), std::string("密码😀")}) {
        SCOPED_TRACE(pw.size());
        for (const std::string& stored : {protector.protect(pw), protector.protect(pw), protect_password(pw)}) {
            const QByteArray box = QByteArray::fromBase64(QByteArray::fromStdString(stored.substr(marker.size())));
            ASSERT_EQ(static_cast<std::size_t>(box.size()), 40 + pw.size());
            const auto* b = reinterpret_cast<const unsigned char*>(box.constData());
            std::string plain(pw.size(), '\0');
            // The box starts with the nonce at b; the tag and ciphertext follow at b + 24, so the
            // length passed leaves out those 24 bytes.
            ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), b + 24,
                                                 static_cast<unsigned long long>(box.size() - 24), b, k),
                      0);
            EXPECT_EQ(plain, pw);
        }
        // The opposite direction: the same layout is built with libsodium alone, nonce first, and
        // both ways of unprotecting must read it.
        std::string sealed(40 + pw.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        randombytes_buf(out, 24);
        crypto_secretbox_easy(out + 24, reinterpret_cast<const unsigned char*>(pw.data()), pw.size(), out, k);
        const std::string stored =
            marker + QByteArray::fromStdString(sealed).toBase64().toStdString();
        EXPECT_EQ(protector.unprotect(stored), pw);
        EXPECT_EQ(unprotect_password(stored), pw);
    }
}

TEST_F(ProtectedText, ProtectorForManyValuesAgreesWithTheSingleCalls)
{
    censhuo::PasswordProtector protector;
    // The short values cover each base64 ending: 0, 1 and 2 characters make boxes of 40, 41 and 42
    // bytes, which end in two, one and no padding signs.
    for (const std::string pw : {"", "a", "ab", "abc", "密码😀", "0123456789012345678901234567890123456789"}) {
        SCOPED_TRACE(pw);
        EXPECT_EQ(unprotect_password(protector.protect(pw)), pw);
        EXPECT_EQ(protector.unprotect(protect_password(pw)), pw);
        EXPECT_EQ(protector.unprotect(pw), pw) << "an unmarked value is the password";
    }
    const std::string marker(censhuo::kProtectedMarker);
    EXPECT_THROW(protector.unprotect(marker + "AAAA"), ProtectedTextError);

    // Many values from one protector: a fresh nonce for every one of them.
    std::set<std::string> seen;
    for (int i = 0; i < 600; ++i) {
        const std::string stored = protector.protect("same");
        // The 32 characters after the marker encode exactly the 24 nonce bytes, so a failed insert
        // means a repeated nonce, whatever the ciphertext.
        EXPECT_TRUE(seen.insert(stored.substr(0, marker.size() + 32)).second) << i;
        ASSERT_EQ(unprotect_password(stored), "same");
    }
}
