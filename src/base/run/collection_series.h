#pragma once
// "全部采集": every saved account of a window, one after another on one worker
// thread (never two at once, since the runs share the uploader, the service
// browser and the console tee). Each account runs as a single collection does;
// a failed account does not end the series; a stop request ends it (the account
// in progress stops at its next safe point, the rest are not started). The
// series ends with a summary table in the log.

#include "base/run/collection_run.h"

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

// Runs the accounts with the platform's run, the vorn account and the stop
// token of `base` (its account and password are not used). Logs
// "第 {i}/{n} 个账号: {name}" before each account and the summary last.
std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log);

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
