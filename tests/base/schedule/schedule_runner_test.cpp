// The scheduled series fired through a clock the test moves, over the real series
// of accounts with a stand-in collection run found by name (no browser): each time
// starts one series, never a second one beside or behind it; the accounts come
// from the saved store; the simulator's webhook receiver gets one summary per
// series, without any password, code or cookie; a failing webhook leaves the
// series as it was.
#include "base/schedule/scheduled_series.h"

#include "base/accounts/account_store.h"
#include "base/backoffice/return_batch.h"
#include "base/modules/module_registry.h"
#include "base/schedule/schedule_settings.h"
#include "base/util/console.h"
#include "sim/core/simulator.h"
#include "sim/webhook/webhook_backend.h"
#include "tests/support/home_fixture.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace censhuo::schedule;
using censhuo::ImportReport;
using censhuo::ReturnBatch;
using censhuo::RunResult;
using censhuo::testing::wait_until;

namespace {

// A gate the stand-in run waits at, so a series is still running while the clock moves.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    void close() { std::lock_guard l(mutex); open = false; }
    void release()
    {
        {
            std::lock_guard l(mutex);
            open = true;
        }
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock l(mutex);
        changed.wait(l, [this] { return open; });
    }
};

struct World {
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> calls; // "account/password/vorn/vorn password"
    ImportReport last;
};
World* g_world = nullptr;

RunResult fake_run(const std::string& account, const std::string& password, const std::string& vorn,
                   const std::string& vorn_password)
{
    {
        std::lock_guard l(g_world->mutex);
        g_world->calls.push_back(account + "/" + password + "/" + vorn + "/" + vorn_password);
    }
    // What a real run may print: the code typed, a cookie in a trace. None of it
    // may reach the summary.
    censhuo::console_line("📱 验证码 246810 已输入");
    censhuo::console_line("Cookie: PASS_ID=cookie-secret-1");
    g_world->gate.pass();
    if (account == "shop_pw")
        return std::nullopt; // a refused password
    ReturnBatch batch;
    batch.add("O1", std::nullopt, std::string("T1"), std::string("reason"));
    batch.add("O2", std::nullopt, std::string("T2"), std::string("reason"));
    {
        std::lock_guard l(g_world->mutex);
        ++g_world->last.imports;
        g_world->last.success = "2";
        g_world->last.failure = "0";
        g_world->last.confirmed = true;
    }
    return batch;
}

QDateTime at(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeZone(QTimeZone::utc());
    return t;
}

class ScheduleRunnerTest : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        g_world = &world_;
        auto& registry = censhuo::ModuleRegistry::instance();
        registry.reset();
        registry.add_builtin(censhuo::entries::pdd_run.module,
                             [](censhuo::Module& m) { m.add(censhuo::entries::pdd_run, &fake_run); });
        registry.add_builtin(censhuo::entries::last_import.module, [](censhuo::Module& m) {
            m.add(censhuo::entries::last_import, [] {
                std::lock_guard l(g_world->mutex);
                return g_world->last;
            });
        });
        sim_.add_backend(censhuo::sim::make_webhook_backend());
        sim_.start();

        censhuo::account_store::Accounts accounts;
        accounts.set("shop_a", "pw-a-SECRET");
        accounts.set("shop_pw", "pw-b-SECRET");
        censhuo::account_store::save_accounts(home() / "pddaccounts.pkl", accounts);
    }
    void TearDown() override
    {
        world_.gate.release();
        for (auto& t : threads_)
            t.join();
        censhuo::ModuleRegistry::instance().reset();
        g_world = nullptr;
        TempHome::TearDown();
    }

    std::string webhook() const
    {
        return "http://127.0.0.1:" + std::to_string(sim_.port()) + "/webhook/robot?key=ROBOT-KEY";
    }

    ScheduleRunner::Hooks hooks(bool* other_run = nullptr, bool logged_in = true)
    {
        ScheduleRunner::Hooks h;
        h.prepare = [this, logged_in](std::string& why) -> std::optional<ScheduledRun> {
            if (!logged_in) {
                why = "请先登入 vorn 账号";
                return std::nullopt;
            }
            ScheduleSettings settings;
            settings.pdd = true;
            return ScheduledRun{scheduled_platforms(settings, home()), "vorn_user", "vorn-pw-SECRET", webhook()};
        };
        h.other_run_going = [other_run] { return other_run && *other_run; };
        h.start_worker = [this](std::function<void()> body) { threads_.emplace_back(std::move(body)); };
        h.log = [this](const std::string& line) {
            std::lock_guard l(log_mutex_);
            log_.push_back(line);
        };
        h.finished = [this](const ScheduledOutcome& outcome) {
            std::lock_guard l(log_mutex_);
            outcomes_.push_back(outcome);
        };
        return h;
    }

    std::size_t finished() const
    {
        std::lock_guard l(log_mutex_);
        return outcomes_.size();
    }
    bool logged(const std::string& line) const
    {
        std::lock_guard l(log_mutex_);
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    std::size_t calls() const
    {
        std::lock_guard l(world_.mutex);
        return world_.calls.size();
    }

    mutable World world_;
    censhuo::sim::Simulator sim_{censhuo::sim::SimOptions{.data_folder = std::filesystem::path()}};
    std::vector<std::thread> threads_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::vector<ScheduledOutcome> outcomes_;
    QDateTime now_ = at("2026-12-16 07:00:00");
};

TEST_F(ScheduleRunnerTest, ATimeStartsOneSeriesAndNotASecond)
{
    ScheduleRunner runner({QTime(8, 0), QTime(8, 2)}, [this] { return now_; }, hooks());
    world_.gate.close();

    now_ = at("2026-12-16 08:00:01");
    EXPECT_TRUE(runner.tick());
    EXPECT_TRUE(runner.running());
    ASSERT_TRUE(wait_until([&] { return calls() == 1; }, std::chrono::seconds(10)));

    // The same time seen again, and a second time coming while the series runs.
    for (const char* t : {"2026-12-16 08:00:02", "2026-12-16 08:00:40", "2026-12-16 08:02:05", "2026-12-16 08:02:30"}) {
        now_ = at(t);
        EXPECT_FALSE(runner.tick()) << t;
    }
    EXPECT_TRUE(logged("定时采集: 08:02 到时仍有采集在进行，本次不再另行开始"));

    world_.gate.release();
    ASSERT_TRUE(wait_until([&] { return finished() == 1; }, std::chrono::seconds(10)));
    EXPECT_FALSE(runner.running());
    // The 08:02 time is not made up once the series has ended.
    now_ = at("2026-12-16 08:03:00");
    EXPECT_FALSE(runner.tick());
    now_ = at("2026-12-16 23:59:00");
    EXPECT_FALSE(runner.tick());

    {
        std::lock_guard l(world_.mutex);
        EXPECT_EQ(world_.calls, (std::vector<std::string>{"shop_a/pw-a-SECRET/vorn_user/vorn-pw-SECRET",
                                                          "shop_pw/pw-b-SECRET/vorn_user/vorn-pw-SECRET"}));
    }
    const ScheduledOutcome& outcome = outcomes_.at(0);
    ASSERT_EQ(outcome.series.size(), 1u);
    EXPECT_EQ(outcome.series[0].platform, "拼多多");
    ASSERT_EQ(outcome.series[0].rows.size(), 2u);
    EXPECT_FALSE(outcome.stopped);

    // One summary arrived, with the counts and the account that needs a person.
    const nlohmann::json got = sim_.received("webhook", "message");
    ASSERT_EQ(got.size(), 1u) << got.dump(2);
    const auto& body = got[0]["item"]["json"];
    ASSERT_TRUE(body.is_object()) << got.dump(2);
    EXPECT_EQ(body["msgtype"], "text");
    const std::string content = body["text"]["content"].get<std::string>();
    EXPECT_EQ(content, outcome.summary);
    for (const char* part : {"定时采集结束", "账号: 2 个", "采集记录: 2 条", "成功: 1 个", "失败: 1 个",
                             "需要人工登录: 拼多多 shop_pw"})
        EXPECT_NE(content.find(part), std::string::npos) << part << "\n" << content;
    // Nothing secret in what arrived.
    const std::string raw = got[0]["item"]["body"].get<std::string>();
    for (const char* secret : {"SECRET", "246810", "cookie-secret", "PASS_ID", "ROBOT-KEY"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;

    // The next day's time starts the next series.
    now_ = at("2026-12-17 08:00:00");
    EXPECT_TRUE(runner.tick());
    ASSERT_TRUE(wait_until([&] { return finished() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(calls(), 4u);
    EXPECT_EQ(sim_.received("webhook", "message").size(), 2u);
}

TEST_F(ScheduleRunnerTest, AnotherCollectionGoingIsNotStackedBehind)
{
    bool other_run = true;
    ScheduleRunner runner({QTime(8, 0)}, [this] { return now_; }, hooks(&other_run));
    now_ = at("2026-12-16 08:00:05");
    EXPECT_FALSE(runner.tick());
    EXPECT_TRUE(logged("定时采集: 08:00 到时仍有采集在进行，本次不再另行开始"));
    other_run = false;
    now_ = at("2026-12-16 08:01:00");
    EXPECT_FALSE(runner.tick());
    EXPECT_EQ(calls(), 0u);
    EXPECT_TRUE(sim_.received("webhook").empty());
}

TEST_F(ScheduleRunnerTest, ASeriesThatCannotStartSaysWhyAndIsNotMadeUp)
{
    ScheduleRunner runner({QTime(8, 0)}, [this] { return now_; }, hooks(nullptr, false));
    now_ = at("2026-12-16 08:00:05");
    EXPECT_FALSE(runner.tick());
    EXPECT_TRUE(logged("定时采集: 08:00 未开始: 请先登入 vorn 账号"));
    now_ = at("2026-12-16 08:00:30");
    EXPECT_FALSE(runner.tick());
    EXPECT_EQ(calls(), 0u);
}

TEST_F(ScheduleRunnerTest, AFailingWebhookCostsOneLineAndNotTheSeries)
{
    sim_.context().set_switch("webhook", "status", 502);
    ScheduleRunner runner({QTime(8, 0)}, [this] { return now_; }, hooks());
    now_ = at("2026-12-16 08:00:05");
    ASSERT_TRUE(runner.tick());
    ASSERT_TRUE(wait_until([&] { return finished() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(logged("⚠️ 采集结果通知发送失败（127.0.0.1）: HTTP 502"));
    std::size_t failure_lines = 0;
    {
        std::lock_guard l(log_mutex_);
        for (const auto& line : log_)
            failure_lines += line.find("通知发送失败") != std::string::npos;
    }
    EXPECT_EQ(failure_lines, 1u);
    const ScheduledOutcome& outcome = outcomes_.at(0);
    ASSERT_EQ(outcome.series.at(0).rows.size(), 2u);
    EXPECT_TRUE(censhuo::platform_windows::succeeded(outcome.series[0].rows[0]));
    EXPECT_EQ(sim_.received("webhook", "message").size(), 1u);
}

TEST_F(ScheduleRunnerTest, AStopEndsTheSeriesAndTheSummarySaysSo)
{
    world_.gate.close();
    ScheduleRunner runner({QTime(8, 0)}, [this] { return now_; }, hooks());
    now_ = at("2026-12-16 08:00:05");
    ASSERT_TRUE(runner.tick());
    ASSERT_TRUE(wait_until([&] { return calls() == 1; }, std::chrono::seconds(10)));
    runner.request_stop();
    world_.gate.release();
    ASSERT_TRUE(wait_until([&] { return finished() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(calls(), 1u) << "the second account is not started after the stop";
    EXPECT_TRUE(outcomes_.at(0).stopped);
    EXPECT_EQ(outcomes_.at(0).summary.rfind("岑朔电商管理：定时采集已停止", 0), 0u) << outcomes_.at(0).summary;
}

} // namespace
