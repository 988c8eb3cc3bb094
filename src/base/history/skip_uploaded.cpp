/*
 * Sorts out which records of a batch still have to be sent. batch_lines renders the records as
 * upload lines, decide_skip asks the history about those lines, and remaining_records drops the
 * records flagged as accepted. Flags and records are matched by index alone, so the three steps
 * must see the same batch in the same order.
 */
#include "base/history/skip_uploaded.h"

#include <stdexcept>
#include <unordered_map>

namespace censhuo::history {

std::string SkipDecision::log_line() const { return "已跳过 " + std::to_string(count) + " 条已上传记录"; }

SkipDecision decide_skip(const RunHistory& history, const std::vector<std::string>& lines,
                         const std::string& vorn_account)
{
    SkipDecision d;
    d.accepted.reserve(lines.size());
    std::unordered_map<std::string, bool> seen; // a line repeated in the batch is asked once
    for (const std::string& line : lines) {
        auto it = seen.find(line);
        if (it == seen.end())
            it = seen.emplace(line, history.line_accepted(line, vorn_account)).first;
        d.accepted.push_back(it->second);
        // Counted per line, not per distinct text: for lines A, A, B with only A accepted, the
        // flags are true, true, false and count is 2.
        if (it->second)
            ++d.count;
    }
    return d;
}

std::vector<std::string> batch_lines(const ReturnBatch& batch, const std::string& shop_name)
{
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i)
        lines.push_back(upload_line(batch, i, shop_name));
    return lines;
}

ReturnBatch remaining_records(const ReturnBatch& batch, const SkipDecision& decision)
{
    if (decision.accepted.size() != batch.size())
        throw std::invalid_argument("跳过判断与记录数量不一致");
    ReturnBatch out;
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (!decision.accepted.at(i))
            out.add(batch.dingno.at(i), batch.tuitime.at(i), batch.kuaidino.at(i), batch.tuireason.at(i));
    return out;
}

} // namespace censhuo::history
