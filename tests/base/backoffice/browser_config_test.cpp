#include "base/backoffice/browser_config.h"
#include "base/util/paths.h"
#include "tests/support/home_fixture.h"

#include <QDir>

#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using censhuo::get_chrome_options;
using censhuo::load_browser_config;
using censhuo::save_browser_config;

namespace {

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

const std::vector<std::string> kCommonArgs = {
    "--no-sandbox",
    "--disable-dev-shm-usage",
    "--disable-blink-features=AutomationControlled",
    "--disable-extensions",
    "--disable-plugins",
    "--disable-images",
    "--disable-javascript",
    "--disable-web-security",
    "--disable-features=VizDisplayCompositor",
    "--disable-software-rasterizer",
    "--disable-gpu-sandbox",
    "--disable-accelerated-2d-canvas",
    "--disable-accelerated-jpeg-decoding",
    "--disable-accelerated-mjpeg-decode",
    "--disable-accelerated-video-decode",
    "--user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
};

} // namespace

class BrowserConfig : public TempHome {
protected:
    // The headless profile folder lives in the temporary folder: use one of our own.
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE(tmp_.isValid());
        const char* old = std::getenv("TMPDIR");
        old_tmp_ = old ? old : "";
        setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override
    {
        setenv("TMPDIR", old_tmp_.c_str(), 1);
        TempHome::TearDown();
    }
    QTemporaryDir tmp_;
    std::string old_tmp_;

    fs::path config_file() const { return home() / ".censhuo_software" / "browser_config.json"; }
};

TEST_F(BrowserConfig, SavedFileIsByteExact)
{
    struct Case {
        std::string path;
        std::string file;
    };
    const Case cases[] = {
        {"C:\\Program Files\\谷歌\\浏览器\\chrome.exe",
         "{\n    \"chrome_path\": \"C:\\\\Program Files\\\\谷歌\\\\浏览器\\\\chrome.exe\"\n}"},
        {"", "{\n    \"chrome_path\": \"\"\n}"},
        {"/opt/a \"b\"/c", "{\n    \"chrome_path\": \"/opt/a \\\"b\\\"/c\"\n}"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(save_browser_config(c.path)) << c.path;
        EXPECT_EQ(read_bytes(config_file()), c.file) << c.path;
        EXPECT_EQ(censhuo::configured_chrome_path(load_browser_config()), c.path);
    }
}

TEST_F(BrowserConfig, SaveDropsOtherMembersAndCreatesTheFolder)
{
    EXPECT_FALSE(fs::exists(home() / ".censhuo_software"));
    write_bytes(config_file(), R"({"chrome_path": "x", "theme": "dark"})");
    EXPECT_EQ(load_browser_config().value("theme", ""), "dark"); // every member is read
    ASSERT_TRUE(save_browser_config("y"));
    const auto config = load_browser_config();
    EXPECT_FALSE(config.contains("theme"));
    EXPECT_EQ(config.at("chrome_path"), "y");
}

TEST_F(BrowserConfig, SaveFailsWhenTheFileCannotBeReplaced)
{
    // A folder where the file should be: the write cannot succeed.
    fs::create_directories(config_file());
    EXPECT_FALSE(save_browser_config("C:\\x.exe"));
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(BrowserConfig, UnusableFilesGiveTheDefaultSilently)
{
    const std::string contents[] = {"{not json", "", "[1, 2]", "\"text\"", "{\"chrome_path\": 5}"};
    for (const auto& text : contents) {
        write_bytes(config_file(), text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto config = load_browser_config();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(censhuo::configured_chrome_path(config), "") << text;
        EXPECT_FALSE(get_chrome_options().browser_path.has_value()) << text;
    }
    fs::remove(config_file());
    EXPECT_EQ(load_browser_config(), nlohmann::json({{"chrome_path", ""}}));
}

TEST_F(BrowserConfig, HeadlessProfileHasTheArgumentsInOrder)
{
    const fs::path folder = fs::path(tmp_.path().toStdString()) / "chrome_headless_data";
    EXPECT_FALSE(fs::exists(folder));
    const auto options = get_chrome_options(); // creates the folder
    std::vector<std::string> expected = kCommonArgs;
    for (const char* a : {"--headless=new", "--disable-gpu", "--window-size=1920,1080", "--disable-logging",
                          "--log-level=3", "--silent"})
        expected.emplace_back(a);
    expected.push_back("--user-data-dir=" + folder.string());
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(options.arguments, expected);
    EXPECT_TRUE(options.auto_port);
    EXPECT_TRUE(fs::is_directory(folder));
    // A second launch profile uses the same folder, which is never removed.
    EXPECT_EQ(get_chrome_options().arguments.back(), expected.back());
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(BrowserConfig, VisibleProfileLeavesOutTheHeadlessGroup)
{
    const auto options = get_chrome_options(false);
    EXPECT_EQ(options.arguments, kCommonArgs);
    EXPECT_FALSE(options.user_data_dir.has_value());
    EXPECT_TRUE(options.auto_port);
}

TEST_F(BrowserConfig, ConfiguredPathIsUsedOnlyWhenItExists)
{
    const fs::path exe = home() / "浏览器" / "chrome";
    write_bytes(exe, "#!/bin/sh\n");
    ASSERT_TRUE(save_browser_config(censhuo::path_text(exe)));
    EXPECT_EQ(get_chrome_options().browser_path, std::optional<std::string>(censhuo::path_text(exe)));

    ASSERT_TRUE(save_browser_config(censhuo::path_text(home() / "missing" / "chrome")));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(get_chrome_options().browser_path.has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
