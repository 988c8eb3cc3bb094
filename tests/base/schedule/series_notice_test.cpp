// The summary that goes to people who are not watching, and the webhook that
// carries it, against the simulator's receiver: the body is the robots' text
// message, it holds the counts and the accounts that need a person and nothing
// secret, and a receiver that fails costs one log line and nothing else.
#include "base/schedule/series_notice.h"

#include "sim/core/simulator.h"
#include "sim/webhook/webhook_backend.h"
#include "base/schedule/schedule_settings.h"
#include "tests/support/closed_port.h"
#include "tests/support/home_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace censhuo::schedule;
using censhuo::ImportReport;
using censhuo::platform_windows::AccountRun;
using censhuo::platform_windows::RunEnd;
using censhuo::platform_windows::SeriesRow;

namespace {

SeriesRow row(std::string account, RunEnd end, std::size_t records, std::optional<bool> confirmed = std::nullopt)
{
    AccountRun run;
    run.end = end;
    run.records = records;
    if (confirmed) {
        ImportReport report;
        report.imports = 1;
        report.success = std::to_string(records);
        report.failure = "0";
        report.confirmed = *confirmed;
        run.upload = report;
    }
    return SeriesRow{std::move(account), run};
}

std::vector<PlatformSeries> mixed_series()
{
    return {{"拼多多",
             {row("pdd_ok", RunEnd::completed, 12, true), row("pdd_code", RunEnd::login_failed, 0),
              row("pdd_empty", RunEnd::completed, 0), row("pdd_refused", RunEnd::completed, 5, false)}},
            {"抖音",
             {row("dy_ok", RunEnd::completed, 8, true), row("dy_pw", RunEnd::login_failed, 0),
              SeriesRow{"dy_later", std::nullopt}}}};
}

TEST(SeriesNotice, CountsAccountsRecordsSuccessesFailuresAndWhoNeedsAPerson)
{
    const SeriesTotals t = totals(mixed_series());
    EXPECT_EQ(t.accounts, 7u);
    EXPECT_EQ(t.records, 25u);
    EXPECT_EQ(t.succeeded, 3u); // pdd_ok, pdd_empty (nothing to send), dy_ok
    EXPECT_EQ(t.failed, 3u);    // pdd_code, pdd_refused, dy_pw
    EXPECT_EQ(t.not_finished, 1u);
    EXPECT_EQ(t.need_person, (std::vector<std::string>{"拼多多 pdd_code", "抖音 dy_pw"}));

    const std::string text = summary_text("定时采集结束", mixed_series());
    EXPECT_EQ(text, "定时采集结束\n"
                    "账号: 7 个\n"
                    "采集记录: 25 条\n"
                    "成功: 3 个\n"
                    "失败: 3 个\n"
                    "已停止或未开始: 1 个\n"
                    "需要人工登录: 拼多多 pdd_code、抖音 dy_pw\n"
                    "拼多多: 4 个账号，17 条记录，成功 2 个，失败 2 个\n"
                    "  未成功: pdd_code（登录失败）、pdd_refused（上传失败）\n"
                    "抖音: 3 个账号，8 条记录，成功 1 个，失败 1 个\n"
                    "  未成功: dy_pw（登录失败）");
}

TEST(SeriesNotice, BodyIsTheRobotsTextMessageWithAnyTextIntact)
{
    const std::string content = "引号\" 反斜杠\\ 换行\n结束 </script>";
    const auto body = nlohmann::json::parse(webhook_body(content));
    EXPECT_EQ(body, (nlohmann::json{{"msgtype", "text"}, {"text", {{"content", content}}}}));
}

class Receiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.add_backend(censhuo::sim::make_webhook_backend());
        sim_.start();
    }
    std::string address() const
    {
        return "http://127.0.0.1:" + std::to_string(sim_.port()) + "/webhook/robot?key=ROBOT-KEY-77";
    }
    nlohmann::json messages() const { return sim_.received("webhook", "message"); }
    bool send(const std::string& to, double timeout = 5)
    {
        return send_webhook(to, "定时采集结束\n账号: 1 个", [this](const std::string& l) { log_.push_back(l); },
                            timeout);
    }

    censhuo::sim::Simulator sim_{censhuo::sim::SimOptions{.data_folder = std::filesystem::path()}};
    std::vector<std::string> log_;
};

TEST_F(Receiver, GetsOneTextMessage)
{
    ASSERT_TRUE(send(address()));
    const nlohmann::json got = messages();
    ASSERT_EQ(got.size(), 1u) << got.dump();
    const auto& item = got[0]["item"];
    EXPECT_EQ(item["path"], "/webhook/robot");
    EXPECT_EQ(item["content_type"], "application/json; charset=utf-8");
    EXPECT_EQ(item["json"], (nlohmann::json{{"msgtype", "text"}, {"text", {{"content", "定时采集结束\n账号: 1 个"}}}}));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "✓ 已发送采集结果通知（127.0.0.1）");
}

TEST_F(Receiver, EveryFailureIsOneLineWithoutTheAddressKey)
{
    struct Case {
        const char* name;
        nlohmann::json status, errcode, delay_ms;
        double timeout;
        const char* line;
    };
    const Case cases[] = {
        {"server error", 500, nullptr, nullptr, 5, "⚠️ 采集结果通知发送失败（127.0.0.1）: HTTP 500"},
        {"refused by the robot", nullptr, 93000, nullptr, 5,
         "⚠️ 采集结果通知发送失败（127.0.0.1）: errcode 93000 simulated refusal"},
        {"silent receiver", nullptr, nullptr, 3000, 0.5, "⚠️ 采集结果通知发送失败（127.0.0.1）: 读取回复失败或超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();
        log_.clear();
        sim_.context().set_switch("webhook", "status", c.status);
        sim_.context().set_switch("webhook", "errcode", c.errcode);
        sim_.context().set_switch("webhook", "delay_ms", c.delay_ms);
        EXPECT_FALSE(send(address(), c.timeout));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0], c.line);
        EXPECT_EQ(log_[0].find("ROBOT-KEY"), std::string::npos);
        EXPECT_EQ(messages().size(), 1u) << "the message arrived once, without a retry";
    }

    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    log_.clear();
    EXPECT_FALSE(send(closed.origin() + "/webhook/robot?key=ROBOT-KEY-77"));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "⚠️ 采集结果通知发送失败（127.0.0.1）: 无法连接");

    log_.clear();
    EXPECT_FALSE(send("ftp://127.0.0.1/robot"));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "⚠️ 采集结果通知发送失败（127.0.0.1）: 通知地址只能是 http:// 或 https:// 开头的网址");
}

// "全部采集" started by hand: its summary goes to the saved address, if any.
class HandSeries : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        sim_.add_backend(censhuo::sim::make_webhook_backend());
        sim_.start();
    }
    censhuo::sim::Simulator sim_{censhuo::sim::SimOptions{.data_folder = std::filesystem::path()}};
    std::vector<std::string> log_;
};

TEST_F(HandSeries, GoesToTheSavedAddressOnlyWhenOneIsSet)
{
    const std::vector<SeriesRow> rows = {row("shop_a", RunEnd::completed, 4, true), SeriesRow{"shop_b", std::nullopt}};
    const auto log = [this](const std::string& l) { log_.push_back(l); };
    notify_series("抖音", rows, log);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(sim_.received("webhook").empty());

    ScheduleSettings settings;
    settings.webhook = "http://127.0.0.1:" + std::to_string(sim_.port()) + "/webhook/hand";
    ASSERT_EQ(save_schedule_settings(settings), std::nullopt);
    notify_series("抖音", rows, log);
    const nlohmann::json got = sim_.received("webhook", "message");
    ASSERT_EQ(got.size(), 1u);
    const std::string content = got[0]["item"]["json"]["text"]["content"].get<std::string>();
    EXPECT_EQ(content.substr(0, content.find('\n')), "岑朔电商管理：全部采集已停止（抖音）");
    EXPECT_NE(content.find("已停止或未开始: 1 个"), std::string::npos) << content;
    EXPECT_EQ(log_, (std::vector<std::string>{"✓ 已发送采集结果通知（127.0.0.1）"}));
}

} // namespace
