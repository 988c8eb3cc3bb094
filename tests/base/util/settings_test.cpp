/*
 * Checks how endpoint looks up a setting: the environment variable wins over endpoints.json in the
 * per-user folder, and an empty or unreadable setting counts as absent. require_endpoint also
 * reports a missing setting on the console, and asking for a path creates the folder.
 */
#include "base/util/settings.h"

#include "base/util/paths.h"
#include "tests/support/console_capture.h"
#include "tests/support/home_fixture.h"

#include <fstream>
#include <iostream>
#include <sstream>

class Settings : public TempHome {
protected:
    void TearDown() override
    {
        // The variable belongs to the whole process; left set, it would give
        // MalformedFileIsIgnored a value for pdd_origin.
        unsetenv("CENSHUO_PDD_ORIGIN");
        TempHome::TearDown();
    }
};

TEST_F(Settings, EnvironmentOverridesTheUserFile)
{
    std::filesystem::create_directories(home() / ".censhuo_software");
    // The unnamed stream closes at the end of the statement, so the text is on disk before
    // endpoint reads it.
    std::ofstream(home() / ".censhuo_software" / "endpoints.json")
        << R"({"pdd_origin": "http://pdd.from-file", "service_origin": ""})";
    EXPECT_EQ(censhuo::endpoint("pdd_origin"), "http://pdd.from-file");
    setenv("CENSHUO_PDD_ORIGIN", "http://pdd.from-env", 1);
    EXPECT_EQ(censhuo::endpoint("pdd_origin"), "http://pdd.from-env");
    EXPECT_FALSE(censhuo::endpoint("service_origin")); // empty counts as not set
}

TEST_F(Settings, MissingSettingIsNamedOnTheConsole)
{
    censhuo::testing::ConsoleCapture captured;
    auto v = censhuo::require_endpoint("taobao_api_host");
    // Output is restored before the checks so that their failure messages are not captured.
    captured.restore();
    EXPECT_FALSE(v);
    EXPECT_TRUE(captured.contains("taobao_api_host")) << captured.text();
    EXPECT_TRUE(captured.contains("CENSHUO_TAOBAO_API_HOST")) << captured.text();
}

TEST_F(Settings, MalformedFileIsIgnored)
{
    std::filesystem::create_directories(home() / ".censhuo_software");
    std::ofstream(home() / ".censhuo_software" / "endpoints.json") << "{not json";
    EXPECT_FALSE(censhuo::endpoint("pdd_origin"));
}

TEST_F(Settings, PerUserFolderIsCreatedWhenAPathIsAskedFor)
{
    // Must come before get_config_path, which creates the folder.
    EXPECT_FALSE(std::filesystem::exists(home() / ".censhuo_software"));
    EXPECT_EQ(censhuo::get_config_path(), home() / ".censhuo_software" / "browser_config.json");
    EXPECT_TRUE(std::filesystem::is_directory(home() / ".censhuo_software"));
    EXPECT_EQ(censhuo::get_login_info_path().filename(), "saved_login.json");
}
