#pragma once
// "全部采集": every saved account of a window. By default one after another on
// the calling thread; with "同时采集店铺数" K > 1, up to K accounts at once,
// each on a thread of its own with its own browser profile, visible browser,
// run context, uploader state and console (its lines marked with its account),
// their uploads taking turns on the one service browser in the order their
// collections finish. Each account runs as a single collection does; a failed
// account does not end the series; a stop request ends it (every account in
// progress stops at its next safe point, the rest are not started). The series
// ends with a summary table in the log.

#include "base/run/collect_steps.h"
#include "base/run/collection_run.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::platform_windows {

struct SeriesAccount {
    std::string name;
    std::string password;
};

struct SeriesRow {
    std::string account;
    std::optional<AccountRun> run; // absent: not started (the series was stopped before it)
};

// The most accounts a series collects at once ("同时采集店铺数").
inline constexpr int kMaxParallel = 6;

struct SeriesOptions {
    // Accounts collected at once, 1 to kMaxParallel (clamped); 1 is one after
    // another, exactly as a series always ran.
    int parallel = 1;
    // A series nobody watches (started by the schedule or the command): a login
    // that waits for a person gives up after these minutes and the account is
    // listed as "需要人工登录". Absent (by hand): the logins wait as always.
    std::optional<double> unattended_login_minutes;
    // Also write the series' own lines ("第 i/n 个账号", the summary) to the
    // console (a command-line tool, whose log function shows nothing).
    bool echo_to_console = false;
    // Accounts side by side leave the one service browser open for each other;
    // the series closes it with this when they have all ended.
    std::function<void()> close_service_browser = &collect::close_vorn_browser_by_name;
};

// Runs the accounts with the platform's run, the vorn account and the stop
// token of `base` (its account and password are not used). Logs
// "第 {i}/{n} 个账号: {name}" before each account and the summary last. Returns
// once every account it started has ended; the rows follow the accounts' order.
std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log, const SeriesOptions& options);
// The same, one account after another, waiting for a person as long as it takes.
std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log);

// The command-line tools' exit status of a series: 0 when every account ended
// complete (its records confirmed by the back office, or none to send), else the
// first that applies of 5 an account needs a person (unattended login gave up),
// 1 a login failed, 3 an upload is uncertain, 2 an upload failed, 4 a run was
// incomplete or failed otherwise, 7 a shop was not collected (another workstation
// holds its lease, or the shared database did not answer), 130 the series was stopped.
int series_exit_status(const std::vector<SeriesRow>& rows);

// What one account came to, as the summary says it.
std::string result_text(const SeriesRow& row);
// True for an account whose records reached the back office (or that had none).
bool succeeded(const SeriesRow& row);

// The summary as one log entry: a headline with the counts, then a table of
// account, records collected, the back office's success and failure counts,
// and the result. The headline says "全部采集已停止" when an account was stopped
// or not started.
std::string summary_table(const std::vector<SeriesRow>& rows);

} // namespace censhuo::platform_windows
