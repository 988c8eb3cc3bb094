/*
 * Checks how a login is saved to a JSON file under the home folder and read back, and what is
 * printed when either step fails. The save and load calls take no path, so the fixture points HOME
 * at a fresh temporary folder for each test. The tests can then write, read or remove the same
 * file directly, and compare the captured console text with the expected messages.
 */
#include "base/accounts/saved_login.h"

#include "base/util/protected_text.h"

#include "tests/support/console_capture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class SavedLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // Copied into a string before the setenv below, which may invalidate the pointer getenv
        // returned.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", old_home_.c_str(), 1);
    }
    fs::path file() const { return fs::path(home_.path().toStdString()) / ".censhuo_software" / "saved_login.json"; }
    std::string read_file() const
    {
        std::ifstream in(file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write_file(const std::string& text) const
    {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string console() const { return out_.text(); }

private:
    // Deleted with the fixture, after TearDown has pointed HOME away from it.
    QTemporaryDir home_;
    std::string old_home_;
    censhuo::testing::ConsoleCapture out_; // for the whole test, SetUp and TearDown included
};

TEST_F(SavedLogin, TextLayoutIsExact)
{
    // The account holds one backslash, which JSON doubles; the Chinese text stays unescaped and no
    // newline follows the brace.
    EXPECT_EQ(censhuo::saved_login_text("店主\\01", "P"),
              "{\n    \"account\": \"店主\\\\01\",\n    \"password\": \"P\"\n}");
}

TEST_F(SavedLogin, SavesProtectedReadableByUserOnlyAndLoadsBack)
{
    ASSERT_TRUE(censhuo::save_login_info("vorn用户", "pa ss"));
    std::string text = read_file();
    EXPECT_EQ(text.find("pa ss"), std::string::npos);
    EXPECT_NE(text.find(std::string(censhuo::kProtectedMarker)), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(censhuo::load_login_info(), std::make_pair(std::string("vorn用户"), std::string("pa ss")));
    EXPECT_EQ(console(), "");
}

TEST_F(SavedLogin, ReadingCases)
{
    struct Case {
        const char* name;
        const char* text; // nullptr: no file
        const char* account;
        const char* password;
        bool complains;
    };
    // Absent data is silent, unreadable data complains. A damaged password also discards the
    // readable account "a".
    const Case cases[] = {
        {"no file", nullptr, "", "", false},
        {"clear password from an older file", R"({"account": "a", "password": "plain"})", "a", "plain", false},
        {"only an account", R"({"account": "a"})", "a", "", false},
        {"not JSON", "{broken", "", "", true},
        {"not an object", "[1, 2]", "", "", true},
        {"damaged protected value", R"({"account": "a", "password": "censhuo-protected:v1:AAAA"})", "", "", true},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Removes the previous case's file, so that a null text really means no file.
        fs::remove(file(), ec);
        if (c.text)
            write_file(c.text);
        // The capture runs across all cases; only text past this offset belongs to the current
        // one.
        size_t before = console().size();
        auto [account, password] = censhuo::load_login_info();
        EXPECT_EQ(account, c.account) << c.name;
        EXPECT_EQ(password, c.password) << c.name;
        std::string said = console().substr(before);
        EXPECT_EQ(said.rfind("加载登录信息失败: ", 0) == 0, c.complains) << c.name << ": " << said;
    }
}

TEST_F(SavedLogin, SaveFailureIsReportedAndFalse)
{
    // A folder where the file should be makes the atomic replace fail.
    fs::create_directories(file());
    EXPECT_FALSE(censhuo::save_login_info("a", "b"));
    // Position 0 means nothing may be printed before the message.
    EXPECT_EQ(console().rfind("保存登录信息失败: ", 0), 0u);
}

} // namespace
