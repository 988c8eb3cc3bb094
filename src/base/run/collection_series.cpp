#include "base/run/collection_series.h"

#include "base/history/history_settings.h"
#include "base/history/shop_lease.h"
#include "base/run/collect_steps.h"
#include "base/run/collection_outcome.h"
#include "base/run/run_context.h"
#include "base/util/console.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

namespace {

// Accounts side by side: up to K collections at once, the next account starting
// as soon as one has read its lists (its upload may still wait for its turn on
// the service browser), in the order given, until none is left or a stop is
// requested.
void run_side_by_side(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                      const LogFunc& log, const LogFunc& say, std::size_t k, const run::RunContext& context,
                      const std::function<void()>& close_service_browser, std::vector<SeriesRow>& rows)
{
    std::mutex mutex;
    std::condition_variable slot_freed;
    std::size_t free_slots = k;
    const std::size_t n = accounts.size();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
        {
            std::unique_lock lock(mutex);
            // Polled as well: a stop request does not notify this wait.
            while (free_slots == 0 && !base.stop.stop_requested())
                slot_freed.wait_for(lock, std::chrono::milliseconds(100));
            if (base.stop.stop_requested())
                break;
            --free_slots;
        }
        threads.emplace_back([&, i] {
            // Once, at the lists or at the run's end: the run's context (and its
            // copies) live no longer than this thread.
            std::once_flag given_back;
            const auto give_back = [&] {
                std::call_once(given_back, [&] {
                    {
                        std::lock_guard lock(mutex);
                        ++free_slots;
                    }
                    slot_freed.notify_all();
                });
            };
            run::RunContext own_context = context;
            own_context.lists_read = give_back;
            const run::Scope scope(std::move(own_context));
            say("第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 个账号: " + accounts[i].name);
            CollectionRequest request = base;
            request.account = accounts[i].name;
            request.password = accounts[i].password;
            request.among_others = true;
            // Its own stop, reached by the series' stop: the run notes its own
            // stop path, not its neighbours'.
            const stop::StopSource own(base.stop);
            request.stop = own.token();
            AccountRun run = run_collection(request, log);
            {
                std::lock_guard lock(mutex);
                rows[i].run = std::move(run);
            }
            give_back();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The runs left the shared service browser open for each other; every
    // upload has ended with its thread.
    {
        const run::Scope scope(context);
        collect::close_vorn_browser(close_service_browser);
    }
}

} // namespace

std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log)
{
    return run_series(base, accounts, log, SeriesOptions{});
}

std::vector<SeriesRow> run_series(const CollectionRequest& base, const std::vector<SeriesAccount>& accounts,
                                  const LogFunc& log, const SeriesOptions& options)
{
    // The series' own lines; the runs' lines reach the console on their own.
    const LogFunc say = options.echo_to_console ? LogFunc([&log](const std::string& line) {
        console_line(line);
        log(line);
    })
                                                : log;
    // The logins read this: a refused password fails its account, a failed
    // login leaves no browser for the next account to meet.
    run::RunContext context = run::current();
    context.in_series = true;
    context.series_began = history::ShopLease::series_start(history::history_database());
    context.unattended_login_minutes = options.unattended_login_minutes;
    std::vector<SeriesRow> rows;
    const std::size_t n = accounts.size();
    for (const SeriesAccount& account : accounts)
        rows.push_back({account.name, std::nullopt});
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::clamp(options.parallel, 1, kMaxParallel)), n);
    if (k > 1) {
        run_side_by_side(base, accounts, log, say, k, context, options.close_service_browser, rows);
    } else {
        const run::Scope scope(std::move(context));
        bool stopped = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!stopped && !base.stop.stop_requested()) {
                say("第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 个账号: " + accounts[i].name);
                CollectionRequest request = base;
                request.account = accounts[i].name;
                request.password = accounts[i].password;
                rows[i].run = run_collection(request, log);
            }
            stopped = stopped || base.stop.stop_requested();
        }
    }
    say(summary_table(rows));
    return rows;
}

int series_exit_status(const std::vector<SeriesRow>& rows)
{
    bool needs_person = false, login = false, uncertain = false, upload = false, other = false, stopped = false,
         not_collected = false;
    for (const SeriesRow& row : rows) {
        if (succeeded(row))
            continue;
        if (!row.run || row.run->end == RunEnd::stopped) {
            stopped = true;
            continue;
        }
        switch (row.run->end) {
        case RunEnd::needs_person:
            needs_person = true;
            break;
        case RunEnd::login_failed:
            login = true;
            break;
        case RunEnd::not_collected:
            not_collected = true;
            break;
        case RunEnd::completed:
            if (row.run->exit_status == collection::kExitNotCollected) {
                not_collected = true; // collected, but the lease was lost before the upload
            } else if (const std::optional<int> status = row.run->exit_status) {
                // The run's own status: 3 uncertain, 2 upload failed, 4 incomplete.
                (*status == 3 ? uncertain : *status == 2 ? upload : *status == 1 ? login : other) = true;
            } else if (row.run->upload && row.run->upload->maybe_imported) {
                uncertain = true;
            } else if (row.run->upload) {
                upload = true;
            } else {
                other = true; // records that were not uploaded
            }
            break;
        default:
            other = true;
        }
    }
    if (stopped)
        return 130;
    if (needs_person)
        return 5;
    if (login)
        return 1;
    if (uncertain)
        return 3;
    if (upload)
        return 2;
    if (other)
        return 4;
    return not_collected ? collection::kExitNotCollected : 0;
}

bool succeeded(const SeriesRow& row)
{
    if (!row.run || row.run->end != RunEnd::completed)
        return false;
    // The run's own word when it gave one: an incomplete list or an upload that
    // is not confirmed is no success, records the back office took before are.
    if (row.run->exit_status)
        return *row.run->exit_status == 0;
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
    case RunEnd::needs_person:
        return "需要人工登录";
    case RunEnd::not_collected:
        return "未采集";
    case RunEnd::stopped:
        return "已停止";
    case RunEnd::failed:
        return "采集异常";
    case RunEnd::not_loaded:
        return "无法加载采集模块";
    case RunEnd::completed:
        break;
    }
    if (run.exit_status == 4)
        return "采集不完整";
    if (run.exit_status == collection::kExitNotCollected)
        return "未上传（店铺租约已失效）";
    if (!run.upload) {
        if (run.records > 0 && run.exit_status == 0)
            return "完成（此前均已上传）";
        return run.records == 0 ? "完成（无数据）" : "未上传";
    }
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
