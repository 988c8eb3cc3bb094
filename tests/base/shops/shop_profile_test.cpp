// Where the merchant logins keep their browser profiles, and the per-user switch
// that turns kept sessions off. No browser.

#include "base/shops/shop_profile.h"
#include "tests/support/home_fixture.h"
#include "tests/support/console_capture.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

using censhuo::testing::ConsoleCapture;

namespace fs = std::filesystem;
namespace profile = censhuo::shop_profile;

namespace {

// The mask keeps only the nine permission bits, so file type and setuid bits never reach the
// comparison. A failed stat is recorded without stopping the test, and the zeroed struct then
// gives mode 0.
unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Returns the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ShopProfile : public TempHome {};

} // namespace

TEST_F(ShopProfile, OneOwnerOnlyFolderPerPlatformAndAccountNamedWithoutTheAccount)
{
    struct Case {
        std::string platform, account;
    };
    // Near misses that must not share a folder. The trailing blank counts, the explicit length 3
    // keeps the NUL inside the account, and "pdda"+"b" and "pdd"+"ab" both join to "pddab", so the
    // boundary between platform and account has to matter. "../../.ssh" must still land directly
    // under the root.
    const std::vector<Case> cases = {
        {"pdd", "13800138000"}, {"pdd", "13800138001"}, {"dy", "13800138000"}, {"tb", "13800138000"},
        {"pdd", "13800138000 "}, {"pdd", "店铺子账号:客服"}, {"pdd", "../../.ssh"}, {"pdd", std::string("a\0b", 3)},
        {"pdda", "b"}, {"pdd", "ab"},
    };
    const fs::path root = profile::profiles_folder();
    EXPECT_EQ(root, home() / ".censhuo_software" / "shop_profiles");
    std::set<fs::path> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform + " / " + c.account);
        const fs::path dir = profile::profile_dir(c.platform, c.account);
        EXPECT_EQ(dir.parent_path(), root);
        EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("[0-9a-f]{32}"))) << dir;
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(mode_of(dir), 0700u);
        EXPECT_EQ(profile::profile_dir(c.platform, c.account), dir); // the next run finds it again
        // Insertion reports false when an earlier case already produced this path.
        EXPECT_TRUE(seen.insert(dir).second) << "shared with another account: " << dir;
    }
    EXPECT_EQ(mode_of(root), 0700u);
    const fs::path key = root / "name.key";
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(mode_of(key), 0600u);
    // Only the key and the folders: nothing names an account.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        ++entries;
        EXPECT_EQ(e.path().filename().string().find("13800138000"), std::string::npos);
    }
    // Ten cases make ten folders, plus name.key: 11 entries. The repeated call for each case must
    // therefore have added nothing.
    EXPECT_EQ(entries, cases.size() + 1);
}

// The name is keyed per user: a plain hash of a phone number could be found again
// by hashing every number.
TEST_F(ShopProfile, NamesDependOnTheUsersKey)
{
    const std::string account = "13800138000";
    const std::string mine = profile::profile_dir("pdd", account).filename().string();
    // The literal is split because "\013" would be read as one octal escape. The length is 3 + 1 +
    // 11 = 15 bytes, NUL included.
    const std::string plain =
        QCryptographicHash::hash(QByteArray("pdd\0" "13800138000", 15), QCryptographicHash::Sha256).toHex().toStdString();
    // A SHA-256 digest has 64 hex digits and a folder name 32; comparing the uncut digest would
    // differ whatever the name was made from.
    EXPECT_NE(plain.substr(0, 32), mine);

    QTemporaryDir other;
    // The second call must look HOME up again and use the key found or made there; a path or key
    // kept from the first call would repeat the name.
    setenv("HOME", other.path().toLocal8Bit().constData(), 1);
    EXPECT_NE(profile::profile_dir("pdd", account).filename().string(), mine);
}

TEST_F(ShopProfile, ProcessesMakingTheKeyAtOnceAgreeOnTheFolder)
{
    std::vector<fs::path> dirs(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector that is never resized, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < dirs.size(); ++i)
        threads.emplace_back([&, i] { dirs[i] = profile::profile_dir("dy", "shop"); });
    for (auto& t : threads)
        t.join();
    for (const auto& d : dirs)
        EXPECT_EQ(d, dirs.front());
    std::size_t keys = 0;
    // Matches by prefix, so a leftover whose name merely starts with name.key is counted too.
    for (const auto& e : fs::directory_iterator(profile::profiles_folder()))
        keys += e.path().filename().string().rfind("name.key", 0) == 0;
    EXPECT_EQ(keys, 1u) << "a draft of the key was left behind";
}

TEST_F(ShopProfile, DamagedKeyIsAFailureNotANewName)
{
    const fs::path first = profile::profile_dir("tb", "shop");
    // The temporary stream closes at the end of this statement, so the five bytes are on disk
    // before the next call reads the key.
    std::ofstream(profile::profiles_folder() / "name.key", std::ios::trunc) << "short";
    // Replacing the bad key silently would give the shop a different folder name and lose its
    // existing profile.
    EXPECT_THROW(profile::profile_dir("tb", "shop"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(first));
}

TEST_F(ShopProfile, KeepSessionsSettingIsOnUnlessTheFileSaysOff)
{
    ConsoleCapture console;
    EXPECT_TRUE(profile::keep_sessions()); // no file
    EXPECT_EQ(console.take(), "");

    ASSERT_TRUE(profile::save_keep_sessions(false));
    const fs::path file = profile::setting_path();
    EXPECT_EQ(file, home() / ".censhuo_software" / "shop_sessions.json");
    // The exact text is pinned: four-space indent and no final newline.
    EXPECT_EQ(read_file(file), "{\n    \"keep_sessions\": false\n}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(profile::keep_sessions());
    ASSERT_TRUE(profile::save_keep_sessions(true));
    EXPECT_TRUE(profile::keep_sessions());

    struct Case {
        const char* text;
        bool keep;
        bool line;
    };
    // A missing key means on, as a missing file does, but an existing empty file counts as broken.
    // Strings and numbers are not converted to a boolean.
    const Case cases[] = {
        {"{}", true, false},
        {"{\"keep_sessions\": false, \"other\": 1}", false, false},
        {"{\"keep_sessions\": true}", true, false},
        // A broken file never keeps a session the operator may have turned off.
        {"{\"keep_sessions\": fal", false, true},
        {"[false]", false, true},
        {"{\"keep_sessions\": \"no\"}", false, true},
        {"{\"keep_sessions\": 1}", false, true},
        {"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::trunc) << c.text;
        ConsoleCapture console;
        EXPECT_EQ(profile::keep_sessions(), c.keep);
        const std::string out = console.take();
        if (c.line) {
            // Searching backwards from position 0 makes this a prefix check. The reason inside the
            // brackets is left open, and the next check covers the text after it.
            EXPECT_EQ(out.rfind("⚠️ 无法读取店铺登录会话设置 " + file.string() + "（", 0), 0u) << out;
            EXPECT_NE(out.find("），本次不保留登录会话\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}
