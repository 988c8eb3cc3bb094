#pragma once
// The summary of a series for people who are not watching: the text of the
// webhook message and of the tray message, and the webhook itself. The summary
// is made from the series' rows only (account names and counts), so no password,
// SMS code or cookie can reach it.

#include "base/run/collection_series.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace censhuo::schedule {

// One platform's series.
struct PlatformSeries {
    std::string platform; // "拼多多", "抖音"
    std::vector<platform_windows::SeriesRow> rows;
};

struct SeriesTotals {
    std::size_t accounts = 0;
    std::size_t records = 0;
    std::size_t succeeded = 0;
    std::size_t failed = 0;      // ran and did not succeed (needing a person included)
    std::size_t not_finished = 0; // stopped or not started
    std::vector<std::string> need_person; // "平台 账号" of accounts whose login needs the operator
};

// An account whose login needs the operator (a refused password, a code nobody typed).
bool needs_person(const platform_windows::SeriesRow& row);
SeriesTotals totals(const std::vector<PlatformSeries>& series);

// "{headline}\n账号: 3 个 ..." : the counts, each platform's line and the
// accounts that need a person.
std::string summary_text(const std::string& headline, const std::vector<PlatformSeries>& series);

// {"msgtype": "text", "text": {"content": content}}, the text message the group
// robots of the common work-chat services accept.
std::string webhook_body(const std::string& content);

using LogFunc = std::function<void(const std::string&)>;

// Posts the message to the address. Logs one line either way (the address's host
// only: the rest of a robot address is its key) and never throws; true when the
// receiver took it (a 2xx status and, when the reply says, errcode 0).
bool send_webhook(const std::string& address, const std::string& content, const LogFunc& log,
                  double timeout_seconds = 10);

// A series started by hand ("全部采集" in an account window): its summary goes to
// the saved webhook address, when one is set. Never throws.
void notify_series(const std::string& platform, const std::vector<platform_windows::SeriesRow>& rows,
                   const LogFunc& log);

} // namespace censhuo::schedule
