#include "base/backoffice/browser_config.h"
#include "base/browser/detail/launcher.h"
#include "base/util/paths.h"
#include "tests/support/home_fixture.h"
#include "tests/support/console_capture.h"

#include <QDir>

#include <algorithm>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>

using censhuo::testing::ConsoleCapture;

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

// A switch's occurrences on a command line ("--name" or "--name=value").
int count_of(const std::vector<std::string>& argv, const std::string& name)
{
    int n = 0;
    for (const auto& a : argv)
        n += a == name || a.rfind(name + "=", 0) == 0;
    return n;
}

// The value of "--name=value"; nothing when the switch is absent or has no value.
std::optional<std::string> value_of(const std::vector<std::string>& argv, const std::string& name)
{
    for (const auto& a : argv)
        if (a.rfind(name + "=", 0) == 0)
            return a.substr(name.size() + 1);
    return std::nullopt;
}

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
        ConsoleCapture console;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        const auto config = load_browser_config();
        EXPECT_EQ(console.take(), "");
        EXPECT_EQ(error_stream.take(), "");
        EXPECT_EQ(censhuo::configured_chrome_path(config), "") << text;
        EXPECT_FALSE(get_chrome_options().browser_path.has_value()) << text;
    }
    fs::remove(config_file());
    EXPECT_EQ(load_browser_config(), nlohmann::json({{"chrome_path", ""}}));
}

// What a launch with the shell's profile does, read from the command line the
// browser facility builds for it: headless or a window, which profile folder,
// debugging reachable on loopback only at a port the browser picks, the window
// size, and which browser the operator's setting picks.
TEST_F(BrowserConfig, LaunchProfileDoesWhatTheShellNeeds)
{
    enum class Setting { none, existing, missing };
    struct Case {
        const char* name;
        bool headless;
        Setting setting;
    };
    const Case cases[] = {
        {"headless, nothing set", true, Setting::none},
        {"headless, a browser set that exists", true, Setting::existing},
        {"headless, a browser set that is gone", true, Setting::missing},
        {"window, nothing set", false, Setting::none},
        {"window, a browser set that exists", false, Setting::existing},
    };
    const fs::path exe = home() / "浏览器" / "chrome";
    write_bytes(exe, "#!/bin/sh\n");
    const fs::path folder = fs::path(tmp_.path().toStdString()) / "chrome_headless_data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config_file());
        if (c.setting == Setting::existing)
            ASSERT_TRUE(save_browser_config(censhuo::path_text(exe)));
        if (c.setting == Setting::missing)
            ASSERT_TRUE(save_browser_config(censhuo::path_text(home() / "missing" / "chrome")));
        censhuo::LaunchOptions options = get_chrome_options(c.headless);

        // The setting counts only when its file is there; else the usual lookup.
        if (c.setting == Setting::existing)
            EXPECT_EQ(options.browser_path, std::optional<std::string>(censhuo::path_text(exe)));
        else
            EXPECT_FALSE(options.browser_path.has_value());
        EXPECT_TRUE(options.auto_port);

        // The rest as the browser would be started (with the stand-in executable
        // when the setting names none).
        if (!options.browser_path)
            options.browser_path = censhuo::path_text(exe);
        const auto plan = censhuo::launcher::plan(options, false);
        const auto& argv = plan.argv;
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv.front(), censhuo::path_text(exe));
        EXPECT_EQ(count_of(argv, "--headless"), c.headless ? 1 : 0);
        EXPECT_EQ(value_of(argv, "--window-size"), c.headless ? std::optional<std::string>("1920,1080") : std::nullopt);
        // Debugging is open to this machine only, on a port the browser picks.
        EXPECT_EQ(count_of(argv, "--remote-debugging-address"), 1);
        EXPECT_EQ(value_of(argv, "--remote-debugging-address"), std::optional<std::string>("127.0.0.1"));
        EXPECT_EQ(count_of(argv, "--remote-debugging-port"), 1);
        EXPECT_EQ(value_of(argv, "--remote-debugging-port"), std::optional<std::string>("0"));
        // Every headless browser of the shell shares one lasting folder (one login
        // for all); a window gets a folder of its own for that launch.
        EXPECT_EQ(count_of(argv, "--user-data-dir"), 1);
        if (c.headless) {
            EXPECT_EQ(value_of(argv, "--user-data-dir"), std::optional<std::string>(folder.string()));
            EXPECT_EQ(plan.profile_dir, folder.string());
            EXPECT_FALSE(plan.profile_is_temporary);
            EXPECT_TRUE(fs::is_directory(folder));
        } else {
            EXPECT_NE(plan.profile_dir, folder.string());
            EXPECT_TRUE(plan.profile_is_temporary);
            fs::remove_all(plan.profile_dir);
        }
    }
}

TEST_F(BrowserConfig, HeadlessFolderIsMadeOnceAndKept)
{
    const fs::path folder = fs::path(tmp_.path().toStdString()) / "chrome_headless_data";
    EXPECT_FALSE(fs::exists(folder));
    const auto first = get_chrome_options();
    EXPECT_TRUE(fs::is_directory(folder));
    std::ofstream(folder / "Local State") << "{}"; // a login kept there
    const auto second = get_chrome_options();
    EXPECT_EQ(first.arguments, second.arguments);
    EXPECT_TRUE(fs::exists(folder / "Local State")) << "the shared folder is never emptied";
}

// A window is the headless launch without what makes it headless: the same
// switches otherwise, so both browsers behave alike on the sites.
TEST_F(BrowserConfig, WindowProfileIsTheHeadlessOneLessItsHeadlessGroup)
{
    const auto headless = get_chrome_options(true).arguments;
    const auto window = get_chrome_options(false).arguments;
    EXPECT_LT(window.size(), headless.size());
    for (const auto& a : window)
        EXPECT_EQ(std::count(headless.begin(), headless.end(), a), 1) << a;
    for (const auto& a : headless)
        EXPECT_LE(std::count(window.begin(), window.end(), a), 1) << "no switch twice: " << a;
    EXPECT_FALSE(get_chrome_options(false).user_data_dir.has_value());
}

TEST_F(BrowserConfig, ConfiguredPathIsUsedOnlyWhenItExists)
{
    const fs::path exe = home() / "浏览器" / "chrome";
    write_bytes(exe, "#!/bin/sh\n");
    ASSERT_TRUE(save_browser_config(censhuo::path_text(exe)));
    EXPECT_EQ(get_chrome_options().browser_path, std::optional<std::string>(censhuo::path_text(exe)));

    ASSERT_TRUE(save_browser_config(censhuo::path_text(home() / "missing" / "chrome")));
    ConsoleCapture console;
    EXPECT_FALSE(get_chrome_options().browser_path.has_value());
    EXPECT_EQ(console.take(), "");
}
