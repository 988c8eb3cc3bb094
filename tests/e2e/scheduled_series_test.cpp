// The scheduled series on the real road: a clock the test moves fires the
// schedule, which runs the real series of accounts ("全部采集") with the real
// Pinduoduo collection found by module name, a visible merchant browser and the
// off-screen service browser, against the simulator with every back end and its
// webhook receiver:
//   - the time starts one series; the same time seen again and a second time
//     coming while it runs start none;
//   - each shop's lines reach the back office once;
//   - the receiver gets one summary, naming the account whose login needs a
//     person, and no password, code or cookie.

#include "base/accounts/account_store.h"
#include "base/modules/module_registry.h"
#include "base/run/collection_run.h"
#include "base/schedule/scheduled_series.h"
#include "base/schedule/schedule_settings.h"
#include "tests/base/shops/pdd/pdd_env.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

using namespace censhuo::schedule;
using namespace std::chrono_literals;
using namespace pddtest;
using censhuo::testing::wait_until;

namespace {

// An account as the simulator knows it. The password here is the right one, which the account
// store need not hold.
struct Shop {
    std::string name;
    std::string password;
    std::string shop_name;
};
const Shop kShopA{"sched_shop_a", "pw-a-5Rk1", "定时甲店"};
const Shop kShopB{"sched_shop_b", "pw-b-8Wz6", "定时乙店"};
// Saved for shop B in place of its own password, so the simulator refuses that login, and searched
// for later in the webhook message.
const std::string kWrongPassword = "wrong-pw-3Hd0";

// Points the process's own environment at a temporary home and the simulator, because the series
// runs inside the test process and not in a child.
class ScheduledSeries : public ::testing::Test {
protected:
    // Without a display the skip leaves here at once. TearDown still runs then, with no simulator
    // and nothing saved.
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "the merchant login needs a visible browser (run under xvfb-run)";
        ASSERT_TRUE(tmp_.isValid());
        // Saved before the first setenv, as TearDown can only put back what was read before the
        // change.
        for (const char* name : {"HOME", "TMPDIR", "CENSHUO_TEST_TIME_SCALE"})
            save_env(name);
        setenv("HOME", (tmp() / "home").c_str(), 1);
        setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
        // Below 0.3 the service login reads the address before its form post lands.
        setenv("CENSHUO_TEST_TIME_SCALE", "0.3", 1);

        json pdd = default_pdd_data();
        pdd["accounts"] = json::array();
        for (const Shop& s : {kShopA, kShopB})
            pdd["accounts"].push_back({{"username", s.name}, {"password", s.password}, {"shop_name", s.shop_name}});
        // With no SMS step, shop A's login can finish with nobody there to type a code.
        pdd["switches"] = {{"sms", false}};
        pdd["page_size"] = 3;
        // One after-sales record and no intercepts: shop A yields exactly 1 line, and shop B,
        // never logged in, yields none. The counts of 1 further down rest on this.
        pdd["after_sales"] = {{"records", json::array({{{"orderSn", "SCHED-1"},
                                                        {"createdAt", 1735689601},
                                                        {"reverseTrackingNumber", "YTSCHED1"},
                                                        {"afterSalesReasonDesc", "不想要了"}}})}};
        pdd["intercept"] = {{"records", json::array()}};
        censhuo::sim::SimOptions options;
        options.data["pdd"] = pdd;
        sim_ = censhuo::sim::make_full_simulator(options);
        sim_->start();
        // The settings carry the port, so they can only be made once the simulator has started.
        for (const auto& [name, value] : censhuo::sim::endpoint_settings(sim_->port())) {
            save_env(name.c_str());
            setenv(name.c_str(), value.c_str(), 1);
        }
        vorn_ = default_vorn_data()["accounts"][0];
        censhuo::ModuleRegistry::instance().reset();
        censhuo::register_builtin_modules();

        censhuo::account_store::Accounts saved;
        // Shop A is saved first and shop B second; the test reads the result rows in that order,
        // rows[0] for A and rows[1] for B.
        saved.set(kShopA.name, kShopA.password);
        saved.set(kShopB.name, kWrongPassword); // its login needs a person
        censhuo::account_store::save_accounts(tmp() / "pddaccounts.pkl", saved);
    }

    // The order matters: workers finish first, then leftover processes are killed while the folder
    // still exists, then the simulator stops, and the environment is restored last, when no run
    // reads it any more.
    void TearDown() override
    {
        censhuo::platform_windows::collection_workers().wait_idle(60s);
        censhuo::ModuleRegistry::instance().reset();
        for (long pid : processes_under(tmp()))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (sim_)
            sim_->stop();
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Call it once for each name, before changing it. TearDown restores in the order saved, so a
    // second save of the same name would put the test's own value back. An unset variable is kept
    // as nullopt, apart from an empty one.
    void save_env(const char* name)
    {
        const char* v = std::getenv(name);
        saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::path tmp() const { return fs::path(tmp_.path().toStdString()); }

    // Declared first and so destroyed last: the folder outlives the simulator.
    QTemporaryDir tmp_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::unique_ptr<censhuo::sim::Simulator> sim_;
    json vorn_;
};

// Setting the zone keeps the clock reading and changes only its meaning, so "08:00:01" is 08:00:01
// UTC whatever the machine's local zone.
QDateTime at(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeZone(QTimeZone::utc());
    return t;
}

} // namespace

TEST_F(ScheduledSeries, ATimeRunsTheSeriesOnceAndTheReceiverGetsOneSummaryWithoutSecrets)
{
    // Guards log and outcomes, which the hooks fill while the series runs on a worker thread.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<ScheduledOutcome> outcomes;
    // The key in the address is also one of the strings that must not turn up in the message.
    const std::string webhook = "http://127.0.0.1:" + std::to_string(sim_->port()) + "/webhook/robot?key=KEY-Q7";

    ScheduleRunner::Hooks hooks;
    // Only Pinduoduo is switched on, hence the single entry expected in outcome.series.
    hooks.prepare = [&](std::string&) -> std::optional<ScheduledRun> {
        ScheduleSettings settings;
        settings.pdd = true;
        return ScheduledRun{scheduled_platforms(settings, tmp()), vorn_["username"].get<std::string>(),
                            vorn_["password"].get<std::string>(), webhook};
    };
    // The series runs on these same workers, so it counts as a going run itself while it lasts.
    hooks.other_run_going = [] { return censhuo::platform_windows::collection_workers().running() > 0; };
    hooks.start_worker = [](std::function<void()> body) {
        censhuo::platform_windows::collection_workers().start(std::move(body));
    };
    hooks.log = [&](const std::string& line) {
        std::lock_guard l(mutex);
        log.push_back(line);
    };
    hooks.finished = [&](const ScheduledOutcome& outcome) {
        std::lock_guard l(mutex);
        outcomes.push_back(outcome);
    };
    // The clock starts a minute before the first time, and the runner reads it through a
    // reference: assigning now moves its time, and nothing happens until tick().
    QDateTime now = at("2026-12-16 07:59:00");
    ScheduleRunner runner({QTime(8, 0), QTime(8, 1)}, [&] { return now; }, hooks);

    now = at("2026-12-16 08:00:01");
    EXPECT_TRUE(runner.tick());
    // While the series runs: the same time again, then the next time.
    int started_again = 0;
    // Three ticks: 08:00:20 is still the 08:00 already served, 08:01:01 reaches the second time
    // during the run, and 08:01:40 sees that one again. Each true result would add 1.
    for (const char* t : {"2026-12-16 08:00:20", "2026-12-16 08:01:01", "2026-12-16 08:01:40"}) {
        now = at(t);
        started_again += runner.tick();
    }
    const bool ended = wait_until([&] { return !runner.running(); }, 400s);
    EXPECT_TRUE(censhuo::platform_windows::collection_workers().wait_idle(30s));
    // With the series over, a further tick shows that the refused 08:01 is not made up for
    // afterwards.
    now = at("2026-12-16 08:02:00");
    started_again += runner.tick();

    std::lock_guard l(mutex);
    std::string all;
    for (const auto& line : log)
        all += line + "\n";
    SCOPED_TRACE("--- log ---\n" + all);
    ASSERT_TRUE(ended);
    EXPECT_EQ(started_again, 0);
    EXPECT_NE(all.find("定时采集: 08:01 到时仍有采集在进行，本次不再另行开始"), std::string::npos);
    ASSERT_EQ(outcomes.size(), 1u);
    const ScheduledOutcome& outcome = outcomes[0];
    ASSERT_EQ(outcome.series.size(), 1u);
    ASSERT_EQ(outcome.series[0].rows.size(), 2u);
    EXPECT_TRUE(censhuo::platform_windows::succeeded(outcome.series[0].rows[0]));
    EXPECT_TRUE(needs_person(outcome.series[0].rows[1]));

    // One series: each shop logged in once, shop A's line arrived once, under shop A.
    const json logins = sim_->received("pdd", "login");
    // One accepted login for A and one refused for B; a retry or a second series would raise the
    // count.
    EXPECT_EQ(logins.size(), 2u) << logins.dump();
    const json lines = sim_->received("vorn", "import_line");
    ASSERT_EQ(lines.size(), 1u) << lines.dump();
    EXPECT_TRUE(lines[0]["item"]["line"].get<std::string>().ends_with(";;pdd" + kShopA.shop_name)) << lines.dump();

    // One summary at the receiver.
    const json got = sim_->received("webhook", "message");
    ASSERT_EQ(got.size(), 1u) << got.dump(2);
    const json& body = got[0]["item"]["json"];
    EXPECT_EQ(body["msgtype"], "text");
    const std::string content = body["text"]["content"].get<std::string>();
    EXPECT_EQ(content, outcome.summary);
    // The headline carries the scheduled 08:00, not the 08:00:01 of the tick. Two accounts split
    // into 1 success and 1 failure, with shop B named as the one needing a person.
    for (const std::string& part : std::vector<std::string>{"岑朔电商管理：定时采集结束（定时 2026-12-16 08:00）", "账号: 2 个", "采集记录: 1 条",
                                   "成功: 1 个", "失败: 1 个", "需要人工登录: 拼多多 " + kShopB.name})
        EXPECT_NE(content.find(part), std::string::npos) << part << "\n" << content;
    // The whole body is searched, not just the text content, so a secret in another field would be
    // found too.
    const std::string raw = got[0]["item"]["body"].get<std::string>();
    for (const std::string& secret : std::vector<std::string>{kShopA.password, kShopB.password, kWrongPassword,
                                     vorn_["password"].get<std::string>(), std::string("KEY-Q7"),
                                     std::string("PASS_ID"), std::string("VORNSESSID"), std::string("Cookie")})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    EXPECT_NE(all.find("✓ 已发送采集结果通知（127.0.0.1）"), std::string::npos);

    // HOME and TMPDIR both lie in this folder, which is why looking under it finds the browsers of
    // the run.
    EXPECT_TRUE(all_gone(tmp(), 15)) << "a browser is still running under " << tmp();
}
