/*
 * Starts a series of collections when a set time comes due and reports how it went. tick() asks
 * the scheduler what is due, gets the run from the prepare hook and hands a worker body to the
 * start_worker hook. That body calls run_scheduled_series(), which takes the platforms one after
 * another, reads their saved accounts, passes them to the series entry and sums the results up.
 * The runner and its worker share only the running flag and the stop source, which request_stop()
 * uses to reach a series under way.
 */
#include "base/schedule/scheduled_series.h"

#include "base/accounts/account_store.h"
#include "base/accounts/skip_uploaded_option.h"
#include "base/run/series_settings.h"
#include "base/schedule/schedule_settings.h"
#include "base/util/paths.h"

#include <QDateTime>

#include <exception>

namespace censhuo::schedule {

using platform_windows::CollectionRequest;
using platform_windows::LogFunc;
using platform_windows::SeriesAccount;

SeriesEntry default_series_entry()
{
    return [](const CollectionRequest& base, const std::vector<SeriesAccount>& accounts, const LogFunc& log) {
        // Read on each call, so a changed setting applies from the next platform's series on,
        // without a restart.
        const series::Settings settings = series::load_settings();
        platform_windows::SeriesOptions options;
        options.parallel = settings.parallel;
        // Nobody watches a scheduled series: a login that waits for a person gives up.
        options.unattended_login_minutes = settings.unattended_login_minutes;
        return platform_windows::run_series(base, accounts, log, options);
    };
}

std::vector<ScheduledPlatform> scheduled_platforms(const ScheduleSettings& settings,
                                                   const std::filesystem::path& store_folder)
{
    // The order here is the order in which run_scheduled_series() works: 拼多多 comes before 抖音 when
    // both are set.
    std::vector<ScheduledPlatform> out;
    if (settings.pdd)
        out.push_back({"拼多多", entries::pdd_run, "pdd_caiji01", "pdd退货管理", store_folder / "pddaccounts.pkl"});
    if (settings.dy)
        out.push_back({"抖音", entries::dy_run, "dy_caiji01", "dy退货管理", store_folder / "dyaccounts.pkl"});
    return out;
}

namespace {

// The saved accounts of a store; none (with its line) when it cannot be read.
std::vector<SeriesAccount> saved_accounts(const ScheduledPlatform& platform, const LogFunc& log)
{
    std::vector<SeriesAccount> accounts;
    try {
        const auto store = account_store::load_accounts(platform.store);
        for (const auto& name : store.names()) {
            const std::string* password = store.password(name);
            // An account whose password lookup gives null stays in the list with an empty
            // password, so it is still offered to the series.
            accounts.push_back({name, password ? *password : std::string()});
        }
    } catch (const std::exception& e) {
        log("❌ 无法读取" + platform.name + "账号文件 " + path_text(platform.store.filename()) + ": " + e.what());
    }
    return accounts;
}

} // namespace

ScheduledOutcome run_scheduled_series(const ScheduledRun& run, const stop::StopToken& stop, const LogFunc& log,
                                      const SeriesEntry& entry)
{
    ScheduledOutcome outcome;
    for (const ScheduledPlatform& platform : run.platforms) {
        // This only keeps further platforms from starting; a series already under way learns of
        // the stop through the token placed in its request.
        if (stop.stop_requested())
            break;
        const std::vector<SeriesAccount> accounts = saved_accounts(platform, log);
        // Added to the outcome even when its rows stay empty, so a platform without accounts, or
        // one whose entry threw, is still passed to the summary.
        PlatformSeries series{platform.name, {}};
        if (accounts.empty()) {
            log("定时采集: " + platform.name + "没有保存的账号");
        } else {
            log("定时采集: " + platform.name + " 共 " + std::to_string(accounts.size()) + " 个账号");
            CollectionRequest base{platform.run, platform.window_title, {}, {}, run.vorn_username,
                                   run.vorn_password, stop, load_skip_uploaded(platform.window)};
            // Caught per platform, so that a failure in one does not keep the next from running or
            // the summary from being made.
            try {
                series.rows = entry(base, accounts, log);
            } catch (const std::exception& e) {
                log("定时采集异常: " + std::string(e.what()));
            } catch (...) {
                log("定时采集异常: 未知错误");
            }
        }
        outcome.series.push_back(std::move(series));
    }
    const SeriesTotals all = totals(outcome.series);
    // Accounts counted as not finished mark the whole outcome as stopped even if nobody asked for
    // a stop, and the headline follows.
    outcome.stopped = stop.stop_requested() || all.not_finished > 0;
    std::string headline = outcome.stopped ? "岑朔电商管理：定时采集已停止" : "岑朔电商管理：定时采集结束";
    if (!run.time.empty())
        headline += "（定时 " + run.time + "）";
    outcome.summary = summary_text(headline, outcome.series);
    // Logged before the webhook is tried, so the summary is in the log whatever becomes of the
    // notification.
    log(outcome.summary);
    if (!run.webhook.empty())
        send_webhook(run.webhook, outcome.summary, log);
    return outcome;
}

ScheduleRunner::ScheduleRunner(std::vector<QTime> times, Clock clock, Hooks hooks)
    : scheduler_(std::move(times), std::move(clock)), hooks_(std::move(hooks))
{
}

ScheduleRunner::~ScheduleRunner() = default;

bool ScheduleRunner::running() const { return shared_->running.load(); }

void ScheduleRunner::request_stop()
{
    // Null until the first series starts, when there is nothing to stop. After a series has ended
    // this still finds its old source, which is harmless: tick() makes a new one for each start,
    // so a late request does not carry over.
    if (const auto stop = std::atomic_load(&shared_->stop))
        stop->request_stop();
}

bool ScheduleRunner::tick()
{
    const bool busy = running() || (hooks_.other_run_going && hooks_.other_run_going());
    // The scheduler is asked even while busy, because that is how a time that falls during another
    // run gets reported below instead of passing silently.
    const Check check = scheduler_.check(busy);
    const auto log = [this](const std::string& line) {
        if (hooks_.log)
            hooks_.log(line);
    };
    for (const QDateTime& t : check.not_stacked)
        log("定时采集: " + time_text(t.time()) + " 到时仍有采集在进行，本次不再另行开始");
    for (const QDateTime& t : check.missed)
        log("定时采集: " + time_text(t.time()) + " 的采集已错过，不再补采");
    if (!check.start)
        return false;

    std::string why_not;
    // Asked only once a time is due. Without a hook, or when it returns nothing, the start is
    // given up and logged with whatever reason the hook left.
    std::optional<ScheduledRun> run = hooks_.prepare ? hooks_.prepare(why_not) : std::nullopt;
    if (!run) {
        log("定时采集: " + time_text(check.start->time()) + " 未开始: " + why_not);
        return false;
    }
    run->time = check.start->toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    log("定时采集: " + time_text(check.start->time()) + " 开始");
    auto stop_source = std::make_shared<stop::StopSource>();
    // Stored before the worker starts, so a stop requested right after the start already reaches
    // this series.
    std::atomic_store(&shared_->stop, stop_source);
    // Set before start_worker: a body that finished very quickly would otherwise clear the flag
    // first, and setting it afterwards would leave the runner busy for good.
    shared_->running = true;
    // The worker keeps what it needs: the runner may be replaced (a new schedule)
    // while the series goes on.
    auto body = [shared = shared_, stop_source, run = std::move(*run), entry = hooks_.entry, log = hooks_.log,
                 finished = hooks_.finished] {
        const LogFunc series_log = [&log](const std::string& line) {
            if (log)
                log(line);
        };
        ScheduledOutcome outcome = run_scheduled_series(run, stop_source->token(), series_log, entry);
        // Cleared before the finished hook is called, so that a hook asking running() already sees
        // the series as over.
        shared->running = false;
        if (finished)
            finished(outcome);
    };
    try {
        hooks_.start_worker(std::move(body));
    } catch (const std::exception& e) {
        // No body will run to clear the flag, and left set it would make later ticks count as
        // busy.
        shared_->running = false;
        log("定时采集: 无法启动: " + std::string(e.what()));
        return false;
    }
    return true;
}

} // namespace censhuo::schedule
