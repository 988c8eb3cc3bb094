/*
 * Gathers what happened in one collection run and turns it into console text and an exit status.
 * Each list goes in with its tally through list_collected or list_lost; page sums and short-read
 * checks are worked out from those tallies on each call, so no totals have to be kept in step.
 * exit_status picks one problem by a fixed order, and result_text and summary_line build on its
 * answer.
 */
#include "base/run/collection_outcome.h"

namespace censhuo::collection {

namespace {

// The separator is added only once out holds text, so "a" and "b" with "，" give "a，b", and an
// empty list gives "".
std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

std::string quoted(const std::string& name)
{
    return "“" + name + "”";
}

} // namespace

// A confirmed result wins over maybe_imported. An absent result and a false one are treated alike.
UploadState UploadReport::state() const
{
    if (result && *result)
        return UploadState::done;
    return maybe_imported ? UploadState::uncertain : UploadState::failed;
}

void CollectionOutcome::list_collected(const std::string& name, const ListTally& tally)
{
    lists_.push_back({name, tally});
}

// One failed page stands for the whole list, so a lost list shows up as a failure instead of being
// left out.
void CollectionOutcome::list_lost(const std::string& name)
{
    ListTally lost;
    lost.page_failed();
    lists_.push_back({name, lost});
}

int CollectionOutcome::pages_tried() const
{
    int n = 0;
    for (const auto& l : lists_)
        n += l.tally.pages_tried;
    return n;
}

int CollectionOutcome::pages_failed() const
{
    int n = 0;
    for (const auto& l : lists_)
        n += l.tally.pages_failed;
    return n;
}

bool CollectionOutcome::short_read() const
{
    for (const auto& l : lists_)
        if (l.tally.short_read())
            return true;
    return false;
}

// Reading reported_total relies on short_read() being true only when a total is present. For a
// list "X" with a total of 120 and 100 records read, the text is "X列表共 120 条，只采集到 100 条".
std::vector<std::string> CollectionOutcome::short_read_details() const
{
    std::vector<std::string> details;
    for (const auto& l : lists_)
        if (l.tally.short_read())
            details.push_back(l.name + "列表共 " + std::to_string(*l.tally.reported_total) + " 条，只采集到 " +
                              std::to_string(l.tally.records_read) + " 条");
    return details;
}

std::string CollectionOutcome::failed_pages_detail() const
{
    std::vector<std::string> parts;
    for (const auto& l : lists_)
        if (l.tally.pages_failed > 0)
            parts.push_back(l.name + " " + std::to_string(l.tally.pages_failed) + " 页");
    return join(parts, "，");
}

std::vector<std::string> CollectionOutcome::statistics_lines() const
{
    std::vector<std::string> lines;
    const std::string failed = std::to_string(pages_failed());
    // The two page messages exclude each other, but the short-read lines can follow either.
    if (nothing_came_back())
        lines.push_back("❌ 本批数据不完整：尝试采集的 " + failed + " 页全部失败（" + failed_pages_detail() +
                        "），并不是店铺没有数据");
    else if (pages_failed() > 0)
        lines.push_back("⚠️ 本批数据不完整：" + failed + " 页采集失败（" + failed_pages_detail() + "）");
    for (const auto& detail : short_read_details())
        lines.push_back("⚠️ 本批数据不完整：" + detail);
    if (placeholder_)
        lines.push_back("⚠️ 未能读取店铺名称，本批数据使用占位店铺名称" + quoted(*placeholder_));
    return lines;
}

std::string CollectionOutcome::result_text() const
{
    if (not_collected_)
        return *not_collected_;
    // An ok status rules out a failed or uncertain upload. The default text stays when there are
    // no records or they were uploaded before.
    if (exit_status() == kExitOk) {
        std::string line = "没有需要上传的数据";
        if (upload_ == UploadState::done)
            line = "数据完整，已全部上传";
        else if (records_.value_or(0) > 0 && !uploaded_before_)
            line = "数据完整，共 " + std::to_string(*records_) + " 条，未上传到 vorn 系统";
        if (placeholder_)
            return line + "；使用占位店铺名称" + quoted(*placeholder_);
        return line;
    }
    // Lists each problem found, though exit_status reports just one. A status other than ok means
    // a login, upload or completeness part applies, so the placeholder note never stands alone.
    std::vector<std::string> parts;
    if (login_failed_)
        parts.push_back("商家后台登录失败");
    if (nothing_came_back()) {
        parts.push_back("本批数据不完整（尝试采集的 " + std::to_string(pages_failed()) + " 页全部失败）");
    } else if (incomplete()) {
        std::vector<std::string> details;
        if (pages_failed() > 0)
            details.push_back(std::to_string(pages_failed()) + " 页采集失败");
        for (const auto& detail : short_read_details())
            details.push_back(detail);
        parts.push_back("本批数据不完整（" + join(details, "，") + "）");
    }
    if (upload_ == UploadState::failed)
        parts.push_back("数据上传失败");
    if (upload_ == UploadState::uncertain)
        parts.push_back("上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传");
    if (placeholder_)
        parts.push_back("使用占位店铺名称" + quoted(*placeholder_));
    return join(parts, "；");
}

std::string CollectionOutcome::summary_line() const
{
    const char* mark = exit_status() != kExitOk ? "❌" : placeholder_ ? "⚠️" : "✅";
    return std::string(mark) + " 采集结果：" + result_text();
}

// The first match wins: a failed login with an uncertain upload gives kExitLoginFailed, and
// missing pages with a failed upload give kExitUploadFailed. A placeholder shop name leaves the
// status at ok and only changes the mark in summary_line.
int CollectionOutcome::exit_status() const
{
    if (not_collected_)
        return kExitNotCollected;
    if (login_failed_)
        return kExitLoginFailed;
    if (upload_ == UploadState::uncertain)
        return kExitUploadUncertain;
    if (upload_ == UploadState::failed)
        return kExitUploadFailed;
    if (incomplete())
        return kExitIncomplete;
    return kExitOk;
}

} // namespace censhuo::collection
