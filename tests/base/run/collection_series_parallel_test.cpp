// "全部采集" with several accounts at once, without a window or a browser: a
// stand-in run found by name. At most K accounts run at once and K do; each run's
// console lines reach the log marked with its own account; rows follow the
// accounts' order; a stop reaches every running account, each noting its own stop;
// an unattended login that gives up is an account that needs a person; the
// series' exit status; the stop sources and thread consoles under it.
#include "base/run/collection_series.h"

#include "base/modules/module_registry.h"
#include "base/run/run_context.h"
#include "base/util/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace censhuo::platform_windows;
namespace stop = censhuo::stop;
using censhuo::ImportReport;
using censhuo::ReturnBatch;
using censhuo::RunResult;

namespace {

constexpr censhuo::Entry<censhuo::entries::RunEntry> kSideRun{"series_side_run", "run"};

// What the stand-in runs share: how many run now and at most, and a gate that
// holds each run until `wanted` run at once (or a stop comes).
struct Side {
    // The mutex guards the counters and the map, which the run threads and the stopper thread
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    // Only ever grows. The gate compares this peak with wanted, not the current number, so runs
    // that start after the first full group pass at once. With six accounts and wanted at 3, the
    // last ones need no partners.
    int most = 0;
    int wanted = 0;
    // Makes the peak count for nothing at the gate: a run then leaves it on a stop or at the time
    // limit.
    bool hold_until_stopped = false;
    std::map<std::string, bool> own_stop_noted; // account -> its token noted its stop
};
Side* g_side = nullptr;
// One report per thread keeps parallel runs from reading each other's counts. It must therefore be
// asked for on the thread that made the run.
thread_local ImportReport t_last; // the uploader's report of this run's thread

ReturnBatch records(int n)
{
    ReturnBatch b;
    for (int i = 0; i < n; ++i)
        b.add(std::string("O") + std::to_string(i), std::nullopt, std::nullopt, std::nullopt);
    return b;
}

// Passes the gate, prints, then ends in one of three ways: an account named "person..." waits for
// a login until the watch gives up, a stopped run returns one record, and the rest report an
// upload and return two. The console, the stop token and the report are all those of the calling
// thread.
RunResult side_run(const std::string& account, const std::string&, const std::string&, const std::string&)
{
    Side& s = *g_side;
    {
        // The wait below releases this lock, which is what lets further runs enter and raise the
        // count.
        std::unique_lock lock(s.mutex);
        ++s.running;
        s.most = std::max(s.most, s.running);
        // Wakes the runs at the gate when the peak has moved, and also the stopper thread of the
        // stop test, which waits for three running.
        s.changed.notify_all();
        // Until the wanted number have run at once; a stop ends the wait. Bounded,
        // so a series that never gets there fails the test instead of hanging it.
        s.changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return (!s.hold_until_stopped && s.most >= s.wanted) || stop::requested();
        });
    }
    censhuo::console_line("collecting " + account);
    RunResult result;
    if (account.starts_with("person")) {
        // The loop below has no other way out than the watch giving up, so a test that uses such
        // an account must set unattended_login_minutes.
        const censhuo::run::LoginWatch watch;
        while (!watch.give_up())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = std::nullopt;
    } else if (stop::requested()) {
        // Noted on the token of this run. This is how the series can tell a run cut short from one
        // that completed with a single record.
        stop::current().note_stopped();
        result = records(1);
    } else {
        // The report is not reset between runs: a thread that serves several accounts keeps
        // counting imports up, while the other fields are overwritten.
        ++t_last.imports;
        t_last.success = "2";
        t_last.failure = "0";
        t_last.confirmed = true;
        result = records(2);
    }
    // A last line without its line feed: the run's end hands it on.
    censhuo::console_write("partial of " + account);
    std::lock_guard lock(s.mutex);
    // Read on the run's own thread, because current() depends on the thread that asks.
    s.own_stop_noted[account] = stop::current().run_stopped();
    --s.running;
    s.changed.notify_all();
    return result;
}

class SideBySide : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_side = &side_;
        auto& registry = censhuo::ModuleRegistry::instance();
        registry.reset();
        registry.add_builtin(kSideRun.module, [](censhuo::Module& m) { m.add(kSideRun, &side_run); });
        registry.add_builtin(censhuo::entries::last_import.module,
                             [](censhuo::Module& m) { m.add(censhuo::entries::last_import, [] { return t_last; }); });
    }
    void TearDown() override { censhuo::ModuleRegistry::instance().reset(); }

    // Runs the series to its end before it returns. options is taken by value because the counting
    // callback is added to it here.
    std::vector<SeriesRow> run(const std::vector<std::string>& names, SeriesOptions options)
    {
        std::vector<SeriesAccount> accounts;
        for (const auto& n : names)
            accounts.push_back({n, "pw-" + n});
        CollectionRequest base{kSideRun, "pdd退货管理", {}, {}, "vorn", "vpw", source_.token()};
        options.close_service_browser = [this] { ++closes_; };
        return run_series(base, accounts,
                          [this](const std::string& msg) {
                              // Parallel runs log from their own threads, so the vector needs the
                              // lock. The tests read log_ without it, after run has returned.
                              std::lock_guard lock(log_mutex_);
                              log_.push_back(msg);
                          },
                          options);
    }
    // Compares whole entries: "collecting b1" does not match "[b1] collecting b1", which lets a
    // test prove that a prefix is there or absent.
    long count(const std::string& entry) const { return std::count(log_.begin(), log_.end(), entry); }

    Side side_;
    stop::StopSource source_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    int closes_ = 0;
};

} // namespace

TEST_F(SideBySide, RunsKAtOnceWithTheirOwnLinesAndRowsInOrder)
{
    // Equal to options.parallel on purpose. If fewer ran at once, the gate would hold until its
    // time limit and the peak would stay below 3; if more did, the peak would pass 3.
    side_.wanted = 3;
    SeriesOptions options;
    options.parallel = 3;
    const std::vector<std::string> names = {"a1", "a2", "a3", "a4", "a5", "a6"};
    const auto rows = run(names, options);
    std::string all;
    for (const auto& e : log_)
        all += e + "\n";
    SCOPED_TRACE(all);

    EXPECT_EQ(side_.most, 3) << "three at once, never more";
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(rows[i].account, names[i]);
        ASSERT_TRUE(rows[i].run.has_value()) << names[i];
        EXPECT_EQ(rows[i].run->end, RunEnd::completed);
        ASSERT_TRUE(rows[i].run->upload.has_value()) << "each run sees its own upload: " << names[i];
        EXPECT_EQ(rows[i].run->upload->success, "2");
        // Its lines, whole and marked with its own account, once each.
        EXPECT_EQ(count("[" + names[i] + "] collecting " + names[i]), 1);
        // Written without a line feed, so it reaches the log only if the end of the run flushes
        // the rest of its console.
        EXPECT_EQ(count("[" + names[i] + "] partial of " + names[i]), 1);
        EXPECT_EQ(count("[" + names[i] + "] 账号 " + names[i] + " 采集完成"), 1);
        // The announcement carries no account prefix even in a parallel series, unlike the lines
        // around it.
        EXPECT_EQ(count("第 " + std::to_string(i + 1) + "/6 个账号: " + names[i]), 1);
    }
    // In "[a1] collecting a1" the two characters after the bracket must equal the last two. This
    // works because every name here is two characters long.
    for (const auto& e : log_)
        if (e.find("collecting") != std::string::npos)
            EXPECT_EQ(e.substr(1, 2), e.substr(e.size() - 2)) << "a line under another account: " << e;
    EXPECT_EQ(closes_, 1) << "the shared service browser is closed once, at the end";
    const std::string summary = log_.back();
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "全部采集结束：共 6 个账号，成功 6 个，失败 0 个");
    EXPECT_EQ(series_exit_status(rows), 0);
}

TEST_F(SideBySide, OneAtATimeKeepsTodaysLinesWithoutPrefix)
{
    // A run counts itself, so the gate opens for the first one at once. Default options must mean
    // one account at a time.
    side_.wanted = 1;
    const auto rows = run({"b1", "b2"}, SeriesOptions{});
    EXPECT_EQ(side_.most, 1);
    EXPECT_EQ(count("collecting b1"), 1);
    EXPECT_EQ(count("[b1] collecting b1"), 0);
    EXPECT_EQ(closes_, 0) << "each run closes the service browser itself, as always";
    EXPECT_EQ(series_exit_status(rows), 0);
}

TEST_F(SideBySide, StopReachesEveryRunningAccount)
{
    side_.hold_until_stopped = true;
    SeriesOptions options;
    options.parallel = 3;
    // Stops only once three runs are inside the gate, so that the first three accounts are known
    // to have started and the last two not.
    std::thread stopper([this] {
        std::unique_lock lock(side_.mutex);
        side_.changed.wait_for(lock, std::chrono::seconds(20), [this] { return side_.running == 3; });
        // Released first, since the runs need this mutex to leave the gate.
        lock.unlock();
        source_.request_stop();
        // The runs wait on this condition variable and check for the stop only when woken.
        side_.changed.notify_all();
    });
    const auto rows = run({"s1", "s2", "s3", "s4", "s5"}, options);
    stopper.join();
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rows[i].run.has_value());
        EXPECT_EQ(rows[i].run->end, RunEnd::stopped) << rows[i].account;
        EXPECT_TRUE(side_.own_stop_noted[rows[i].account]);
    }
    // Accounts that never started still have their row, in their place, but without a run.
    EXPECT_FALSE(rows[3].run.has_value());
    EXPECT_FALSE(rows[4].run.has_value());
    EXPECT_FALSE(source_.run_stopped()) << "each run notes the stop on its own token";
    EXPECT_EQ(series_exit_status(rows), 130);
}

TEST_F(SideBySide, UnattendedLoginThatGivesUpNeedsAPerson)
{
    // The gate comes before the login watch, so both accounts are running before the time limit of
    // the first begins to count.
    side_.wanted = 2;
    SeriesOptions options;
    options.parallel = 2;
    options.unattended_login_minutes = 0.0001; // 6 ms
    const auto rows = run({"person1", "ok1"}, options);
    ASSERT_TRUE(rows[0].run.has_value());
    EXPECT_EQ(rows[0].run->end, RunEnd::needs_person);
    EXPECT_EQ(result_text(rows[0]), "需要人工登录");
    EXPECT_EQ(count("[person1] " + censhuo::run::login_gave_up_line(0.0001)), 1);
    EXPECT_EQ(count("[person1] 账号 person1 需要人工登录"), 1);
    EXPECT_EQ(rows[1].run->end, RunEnd::completed);
    // One account that needs a person decides the status of the series although the other
    // completed.
    EXPECT_EQ(series_exit_status(rows), 5);
}

TEST(LoginWatch, WaitsAsLongAsItTakesByHand)
{
    const censhuo::run::LoginWatch watch; // no context: no limit
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(watch.give_up());
}

TEST(SeriesExitStatus, FirstThatAppliesWins)
{
    // One record in every row, so that a completed run is not taken for a shop without data.
    auto row = [](RunEnd end, std::optional<int> status) {
        AccountRun run;
        run.end = end;
        run.exit_status = status;
        run.records = 1;
        return SeriesRow{"x", run};
    };
    const SeriesRow ok = row(RunEnd::completed, 0), incomplete = row(RunEnd::completed, 4),
                    failed = row(RunEnd::completed, 2), uncertain = row(RunEnd::completed, 3),
                    login = row(RunEnd::login_failed, std::nullopt), person = row(RunEnd::needs_person, std::nullopt),
                    broke = row(RunEnd::failed, std::nullopt), stopped = row(RunEnd::stopped, std::nullopt),
                    leased = row(RunEnd::not_collected, 7), lease_lost = row(RunEnd::completed, 7);
    struct Case {
        std::vector<SeriesRow> rows;
        int status;
    };
    // Together the cases fix a ranking: 130, 5, 1, 3, 2, 4, 7, 0. It is neither the largest number
    // nor the first row: {incomplete, failed} gives 2 over 4, and {lease_lost, ok} and {ok,
    // leased} both give 7. An account that did not start counts as a stop.
    const Case cases[] = {
        {{ok, ok}, 0},
        {{ok, incomplete}, 4},
        {{incomplete, failed}, 2},
        {{failed, uncertain}, 3},
        {{uncertain, login}, 1},
        {{login, person}, 5},
        {{ok, broke}, 4},
        {{person, stopped}, 130},
        {{ok, SeriesRow{"y", std::nullopt}}, 130},
        // A shop another workstation holds is no failure of this one, but no success either.
        {{ok, leased}, 7},
        {{lease_lost, ok}, 7},
        {{leased, incomplete}, 4},
        {{leased, person}, 5},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(series_exit_status(cases[i].rows), cases[i].status) << "case " << i;
    EXPECT_EQ(result_text(incomplete), "采集不完整");
    EXPECT_FALSE(succeeded(incomplete));
    EXPECT_EQ(result_text(leased), "未采集");
    EXPECT_FALSE(succeeded(leased));
    EXPECT_FALSE(succeeded(lease_lost));
    // Three records and no upload report would read as not uploaded, but for the exit status 0,
    // which marks the run as a success.
    AccountRun before;
    before.end = RunEnd::completed;
    before.records = 3;
    before.exit_status = 0; // every record taken by an earlier run: nothing uploaded
    EXPECT_TRUE(succeeded({"z", before}));
    EXPECT_EQ(result_text({"z", before}), "完成（此前均已上传）");
}

TEST(ChildStop, ParentReachesChildrenNotTheOtherWay)
{
    stop::StopSource parent;
    // Two children of one parent, to show that a stop of one reaches neither the parent nor its
    // sibling.
    stop::StopSource a(parent.token()), b(parent.token());
    a.request_stop();
    EXPECT_FALSE(parent.stop_requested());
    EXPECT_FALSE(b.stop_requested());
    b.token().note_stopped();
    EXPECT_FALSE(parent.run_stopped());
    parent.request_stop();
    EXPECT_TRUE(b.stop_requested());
    // wait returns false when a stop ends it. The parent's stop is already there, so the full time
    // is not spent.
    EXPECT_FALSE(b.token().wait(1000)) << "a waiting child wakes at the parent's stop";
    stop::StopSource late(parent.token());
    EXPECT_TRUE(late.stop_requested()) << "made after the parent's stop";
}

TEST(ThreadConsole, TakesTheThreadsLinesOnly)
{
    std::string mine, other;
    {
        const censhuo::ThreadConsole console([&](std::string_view t) { mine += t; });
        censhuo::console_line("one");
        censhuo::console_write("two");
        // The inner thread has its own console while the outer one is still in place; its line
        // must land in other alone. The join makes both strings safe to compare afterwards.
        std::thread([&] {
            const censhuo::ThreadConsole second([&](std::string_view t) { other += t; });
            censhuo::console_line("elsewhere");
        }).join();
    }
    // console_line adds the line feed and console_write does not, hence none after "two".
    EXPECT_EQ(mine, "one\ntwo");
    EXPECT_EQ(other, "elsewhere\n");
}
