#pragma once
// Which upload lines of a batch the back office already took in an earlier run, so a
// run can leave them out. Only reads the history; nothing is written.

#include "base/backoffice/return_batch.h"
#include "base/history/run_history.h"

#include <cstddef>
#include <string>
#include <vector>

namespace censhuo::history {

struct SkipDecision {
    std::vector<bool> accepted; // parallel to the lines asked about
    std::size_t count = 0;      // how many of them are true

    bool all() const { return count == accepted.size(); }
    // "已跳过 {k} 条已上传记录"
    std::string log_line() const;
};

// A line counts as taken when a finished run that uploaded with the same vorn
// account submitted exactly this line and its import took every line it submitted
// (accepts_all_lines). Anything less certain is sent again.
SkipDecision decide_skip(const RunHistory& history, const std::vector<std::string>& lines,
                         const std::string& vorn_account);

// The upload lines of a batch for a shop name, in order.
std::vector<std::string> batch_lines(const ReturnBatch& batch, const std::string& shop_name);

// The records whose line was not taken, in their order.
ReturnBatch remaining_records(const ReturnBatch& batch, const SkipDecision& decision);

} // namespace censhuo::history
