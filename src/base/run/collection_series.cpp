#include "base/run/collection_series.h"

#include "base/run/run_context.h"

#include <algorithm>
#include <cstdint>

namespace censhuo::platform_windows {

namespace {

// Columns a text takes in a console or a fixed-pitch font: two for the wide
// (East Asian) characters, one for the others.
std::size_t display_width(const std::string& text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = byte;
        std::size_t len = 1;
        if (byte >= 0xF0) {
            len = 4;
            cp = byte & 0x07;
        } else if (byte >= 0xE0) {
            len = 3;
            cp = byte & 0x0F;
        } else if (byte >= 0xC0) {
            len = 2;
            cp = byte & 0x1F;
        }
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

std::string pad(const std::string& text, std::size_t width)
{
    const std::size_t w = display_width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string count_or_dash(const std::optional<std::string>& count) { return count ? *count : "-"; }

} // namespace

std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log)
{
    // The logins read this: a refused password fails its account, a failed
    // login leaves no browser for the next account to meet.
    run::RunContext context = run::current();
    context.in_series = true;
    const run::Scope scope(std::move(context));
    std::vector<SeriesRow> rows;
    const std::size_t n = accounts.size();
    bool stopped = false;
    for (std::size_t i = 0; i < n; ++i) {
        SeriesRow row{accounts[i].name, std::nullopt};
        if (!stopped && !base.stop.stop_requested()) {
            log("第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 个账号: " + accounts[i].name);
            CollectionRequest request = base;
            request.account = accounts[i].name;
            request.password = accounts[i].password;
            row.run = run_collection(request, log);
        }
        stopped = stopped || base.stop.stop_requested();
        rows.push_back(std::move(row));
    }
    log(summary_table(rows));
    return rows;
}

bool succeeded(const SeriesRow& row)
{
    if (!row.run || row.run->end != RunEnd::completed)
        return false;
    // A run that uploaded must have been confirmed; one with no records had nothing to send.
    return row.run->upload ? row.run->upload->confirmed : row.run->records == 0;
}

std::string result_text(const SeriesRow& row)
{
    if (!row.run)
        return "未开始";
    const AccountRun& run = *row.run;
    switch (run.end) {
    case RunEnd::login_failed:
        return "登录失败";
    case RunEnd::stopped:
        return "已停止";
    case RunEnd::failed:
        return "采集异常";
    case RunEnd::not_loaded:
        return "无法加载采集模块";
    case RunEnd::completed:
        break;
    }
    if (!run.upload)
        return run.records == 0 ? "完成（无数据）" : "未上传";
    if (run.upload->confirmed)
        return "完成";
    return run.upload->maybe_imported ? "上传结果待核对" : "上传失败";
}

std::string summary_table(const std::vector<SeriesRow>& rows)
{
    std::size_t ok = 0, not_ok = 0, halted = 0, not_started = 0;
    for (const SeriesRow& row : rows) {
        if (!row.run)
            ++not_started;
        else if (row.run->end == RunEnd::stopped)
            ++halted;
        else if (succeeded(row))
            ++ok;
        else
            ++not_ok;
    }
    const bool stopped = halted > 0 || not_started > 0;
    std::string text = std::string(stopped ? "全部采集已停止" : "全部采集结束") + "：共 " + std::to_string(rows.size()) +
                       " 个账号，成功 " + std::to_string(ok) + " 个，失败 " + std::to_string(not_ok) + " 个";
    if (halted)
        text += "，已停止 " + std::to_string(halted) + " 个";
    if (not_started)
        text += "，未开始 " + std::to_string(not_started) + " 个";

    const std::vector<std::string> header = {"账号", "采集条数", "上传成功", "上传失败", "结果"};
    std::vector<std::vector<std::string>> table = {header};
    for (const SeriesRow& row : rows) {
        std::optional<std::string> success, failure;
        if (row.run && row.run->upload) {
            success = row.run->upload->success;
            failure = row.run->upload->failure;
        }
        table.push_back({row.account, row.run ? std::to_string(row.run->records) : "-", count_or_dash(success),
                         count_or_dash(failure), result_text(row)});
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& cells : table)
        for (std::size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], display_width(cells[c]));
    for (const auto& cells : table) {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c)
                line += " | ";
            line += c + 1 < cells.size() ? pad(cells[c], widths[c]) : cells[c];
        }
        text += "\n" + line;
    }
    return text;
}

} // namespace censhuo::platform_windows
