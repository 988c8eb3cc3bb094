#pragma once
// The scheduled series: at each time of the schedule, every saved account of the
// chosen platforms, one platform after the other, each through the same series
// of accounts "全部采集" runs (base/run/collection_series.h), then the summary to
// the webhook. ScheduleRunner decides when, with the clock handed in, and never
// has two series going at once.
//
// The series is reached through SeriesEntry, a plain function of the request, the
// accounts and the log: the program hands run_series (default_series_entry()),
// tests hand their own.

#include "base/modules/module_entries.h"
#include "base/run/collection_series.h"
#include "base/schedule/series_notice.h"
#include "base/schedule/series_scheduler.h"
#include "base/util/stop_request.h"

#include <QDateTime>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::schedule {

struct ScheduleSettings;

using SeriesEntry = std::function<std::vector<platform_windows::SeriesRow>(
    const platform_windows::CollectionRequest&, const std::vector<platform_windows::SeriesAccount>&,
    const platform_windows::LogFunc&)>;
SeriesEntry default_series_entry();

// One platform a scheduled series covers: its name in the summary, its run, its
// account window's title and remembered options, its account store.
struct ScheduledPlatform {
    std::string name;               // "拼多多"
    Entry<entries::RunEntry> run;   // pdd_caiji02.pddopen
    std::string window;             // "pdd_caiji01": where "跳过已上传记录" is remembered
    std::string window_title;       // "pdd退货管理"
    std::filesystem::path store;    // <store folder>/pddaccounts.pkl
};

// The chosen platforms in the order the series runs them (Pinduoduo, Douyin).
std::vector<ScheduledPlatform> scheduled_platforms(const ScheduleSettings& settings,
                                                   const std::filesystem::path& store_folder);

struct ScheduledRun {
    std::vector<ScheduledPlatform> platforms;
    std::string vorn_username;
    std::string vorn_password;
    std::string webhook; // "" for none
    std::string time;    // the schedule's time it runs for ("2026-12-16 08:00"), named in the summary
};

struct ScheduledOutcome {
    std::vector<PlatformSeries> series;
    std::string summary; // the webhook's and the log's text
    bool stopped = false;
};

// Runs the series (never throws): each platform's saved accounts as one series
// under `stop`, the summary in the log and to the webhook when one is set. A
// failing webhook costs one log line.
ScheduledOutcome run_scheduled_series(const ScheduledRun& run, const stop::StopToken& stop,
                                      const platform_windows::LogFunc& log,
                                      const SeriesEntry& entry = default_series_entry());

// Starts the scheduled series when its time comes; tick() is called by a timer.
class ScheduleRunner {
public:
    struct Hooks {
        // What the series would run now; none (with the reason) when it cannot start.
        std::function<std::optional<ScheduledRun>(std::string& why_not)> prepare;
        // Another collection goes (an account window's run): the time is not stacked.
        std::function<bool()> other_run_going;
        // Runs the body on a worker thread (the collection workers in the program).
        std::function<void(std::function<void()>)> start_worker;
        SeriesEntry entry = default_series_entry();
        // The runner's own lines (a time not stacked, a series that cannot start) and the series' lines.
        platform_windows::LogFunc log;
        // Called on the worker when a series has ended.
        std::function<void(const ScheduledOutcome&)> finished;
    };

    ScheduleRunner(std::vector<QTime> times, Clock clock, Hooks hooks);
    ~ScheduleRunner();
    ScheduleRunner(const ScheduleRunner&) = delete;
    ScheduleRunner& operator=(const ScheduleRunner&) = delete;

    // Checks the clock; true when this tick started a series.
    bool tick();
    bool running() const;
    std::optional<QDateTime> next_due() const { return scheduler_.next_due(); }
    // Asks the running series to stop at its next safe point.
    void request_stop();

private:
    struct Shared {
        std::atomic<bool> running{false};
        std::shared_ptr<stop::StopSource> stop;
    };
    SeriesScheduler scheduler_;
    Hooks hooks_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace censhuo::schedule
