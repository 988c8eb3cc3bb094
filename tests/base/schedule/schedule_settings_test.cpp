// The schedule kept per user: what is saved reads back the same, the file is the
// user's alone, an address that is not http or https is refused with a reason,
// and a damaged or hand-edited file never gives a schedule nobody set.
#include "base/schedule/schedule_settings.h"

#include "base/schedule/series_scheduler.h"
#include "tests/support/home_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace censhuo::schedule;

namespace {

class ScheduleSettingsFile : public TempHome {};

TEST_F(ScheduleSettingsFile, NothingSetWithoutAFile)
{
    std::string problem;
    const ScheduleSettings s = load_schedule_settings(&problem);
    EXPECT_FALSE(s.active());
    EXPECT_TRUE(s.times.empty());
    EXPECT_EQ(problem, "");
}

TEST_F(ScheduleSettingsFile, SavedSettingsReadBackAndStayTheUsersOwn)
{
    ScheduleSettings s;
    s.times = {*parse_time("20:30"), *parse_time("08:00")};
    s.dy = true;
    s.webhook = "https://robot.example/send?key=abc";
    ASSERT_EQ(save_schedule_settings(s), std::nullopt);

    std::string problem;
    const ScheduleSettings back = load_schedule_settings(&problem);
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(back.active());
    EXPECT_FALSE(back.pdd);
    EXPECT_TRUE(back.dy);
    ASSERT_EQ(back.times.size(), 2u);
    EXPECT_EQ(time_text(back.times[0]), "08:00");
    EXPECT_EQ(time_text(back.times[1]), "20:30");
    EXPECT_EQ(back.webhook, s.webhook);

    const auto perms = std::filesystem::status(schedule_settings_path()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_EQ(schedule_settings_path(), home() / ".censhuo_software" / "schedule.json");
}

TEST_F(ScheduleSettingsFile, ARefusedAddressIsNotSaved)
{
    ScheduleSettings s;
    s.times = {*parse_time("08:00")};
    s.pdd = true;
    ASSERT_EQ(save_schedule_settings(s), std::nullopt);
    s.webhook = "ftp://robot.example/send";
    EXPECT_EQ(save_schedule_settings(s), "通知地址只能是 http:// 或 https:// 开头的网址");
    EXPECT_EQ(load_schedule_settings().webhook, "");
}

TEST(WebhookAddress, OnlyHttpAndHttpsWithAHost)
{
    struct Row {
        const char* address;
        const char* problem; // "" when taken
    };
    const Row rows[] = {
        {"", ""},
        {"https://qyapi.example/cgi-bin/webhook/send?key=1-2-3", ""},
        {"http://127.0.0.1:8080/webhook/robot", ""},
        {"HTTPS://robot.example/x", ""},
        {"ftp://robot.example/x", "通知地址只能是 http:// 或 https:// 开头的网址"},
        {"file:///etc/passwd", "通知地址只能是 http:// 或 https:// 开头的网址"},
        {"javascript:alert(1)", "通知地址只能是 http:// 或 https:// 开头的网址"},
        {"robot.example/send", "通知地址只能是 http:// 或 https:// 开头的网址"},
        {"https://", "通知地址缺少主机名"},
        {"https://user:secret@robot.example/x", "通知地址不能包含用户名或密码"},
        {"https://robot.example/a b", "通知地址不能包含空白字符"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address);
        const auto problem = webhook_address_problem(r.address);
        EXPECT_EQ(problem.value_or(""), r.problem);
    }
}

TEST(ScheduleSettingsText, DamagedTextGivesNothingSet)
{
    struct Row {
        const char* text;
        const char* problem;
    };
    const Row rows[] = {
        {"not json", "定时设置不是 JSON 对象"},
        {"[1, 2]", "定时设置不是 JSON 对象"},
        {R"({"times": "08:00", "platforms": ["pdd"]})", "times 不是数组"},
        {R"({"times": ["25:00"], "platforms": ["pdd"]})", "无法识别的时间: \"25:00\""},
        {R"({"times": ["08:00"], "platforms": ["tb"]})", "无法识别的平台: \"tb\""},
        {R"({"times": ["08:00"], "platforms": ["pdd"], "webhook": 5})", "webhook 不是文本"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string problem;
        const ScheduleSettings s = read_schedule_settings(r.text, &problem);
        EXPECT_FALSE(s.active());
        EXPECT_EQ(problem, r.problem);
    }
}

TEST(ScheduleSettingsText, AHandEditedBadAddressIsDroppedButTheScheduleStays)
{
    std::string problem;
    const ScheduleSettings s =
        read_schedule_settings(R"({"times": ["8:00"], "platforms": ["pdd"], "webhook": "gopher://x/"})", &problem);
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.webhook, "");
    EXPECT_EQ(problem, "通知地址只能是 http:// 或 https:// 开头的网址");
}

TEST(ScheduleSettingsText, WrittenAsTheProgramsOtherSettings)
{
    ScheduleSettings s;
    s.times = {*parse_time("20:30"), *parse_time("8:00"), *parse_time("08:00")};
    s.pdd = true;
    s.dy = true;
    EXPECT_EQ(schedule_settings_text(s), "{\n"
                                         "    \"times\": [\n"
                                         "        \"08:00\",\n"
                                         "        \"20:30\"\n"
                                         "    ],\n"
                                         "    \"platforms\": [\n"
                                         "        \"pdd\",\n"
                                         "        \"dy\"\n"
                                         "    ],\n"
                                         "    \"webhook\": \"\"\n"
                                         "}");
}

} // namespace
