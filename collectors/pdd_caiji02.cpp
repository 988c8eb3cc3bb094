/*
 * Reads two order lists of a shop, after-sales and intercepted parcels, from the JSON responses
 * its web pages receive, and passes the merged rows to an upload step. run_collection drives it:
 * log in, give each list its own tab, then upload and close the browsers. Each collector starts
 * the listener before the action that makes the page ask for data, then leaves the paging to a
 * shared loop. Rows travel back as a ReturnBatch, while a tally and the run's outcome keep what
 * was read, failed or lost. Login, collecting and upload are reached through RunDeps, so a caller
 * can substitute them.
 */
#include "collectors/pdd_caiji02.h"

#include "collectors/collect_steps.h"
#include "collectors/run_record.h"
#include "common/console.h"
#include "common/json_read.h"
#include "common/login_text.h"
#include "common/module_registry.h"
#include "common/module_entries.h"
#include "common/pause.h"
#include "common/settings.h"
#include "common/stop_request.h"
#include "logins/pdd_login.h"
#include "service/dataup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Collectors ------------------------------------------------------------

namespace {

// Covers two markups of the button. contains() is a substring test, so a class such as
// "PGT_next_1" matches too, while the data-testid must be equal.
constexpr const char* kNextButton =
    "//li[contains(@class, \"PGT_next\") or @data-testid=\"beast-core-pagination-next\"]";

// What paging_loop needs to know about one list. The two preview labels only go to the console and
// do not change the records.
struct Kind {
    const char* path;
    const char* preview_time;
    const char* preview_reason;
    // Runs once per element of result.list. If it throws, paging stops, but the rows added before
    // it are still returned.
    std::function<Record(const json&)> map;
};

// Joins the configured origin's host and the response path. The collectors call it before
// paging_loop, outside its try, so a missing setting leaves the collector as an exception and
// collect_tab reports the list as lost.
std::string listener_filter(const char* path)
{
    auto origin = require_endpoint("pdd_origin");
    if (!origin)
        throw std::runtime_error("未设置 pdd_origin");
    return origin_host(*origin) + path;
}

// The paging loop shared by both collectors: one captured list response per
// page, then the next-page button until it is missing or disabled, or until a
// stop request (between two pages).
ReturnBatch paging_loop(BrowserPage& tab, const std::string& name, const std::string& filter,
                        const Kind& kind, collection::ListTally& tally)
{
    // Declared outside the try, so the rows of earlier pages survive an exception on a later one.
    ReturnBatch totals;
    int p = 1;
    bool stopped = false;
    try {
        for (;;) {
            console_line("");
            console_line("========== 采集" + name + " - 第 " + std::to_string(p) + " 页 ==========");

            // Waits for the response set off by the previous step: the collector's entry action
            // for page 1, turn_page for the others. A timeout throws and so ends the paging.
            auto item = tab.listen_wait(10);
            if (!item)
                throw std::runtime_error("第 " + std::to_string(p) + " 页在 10 秒内没有收到数据响应");
            const json& body = item->response.body;
            if (!body.is_object())
                throw std::runtime_error("响应不是JSON对象: " + body.dump().substr(0, 200));

            // An unset "success" costs only this page: it is tallied as failed and the loop still
            // looks for the next button. A body of the wrong shape throws instead and ends the
            // list.
            if (is_set(read(body, "success"))) {
                auto result = read_or(body, "result", json::object());
                if (!result || !result->is_object())
                    throw std::runtime_error("响应的 result 不是对象: " +
                                             (result ? result->dump().substr(0, 200) : std::string("null")));
                // An empty list is a valid page: n is 0, no preview is printed and the page is
                // still tallied as read.
                auto list = read_or(*result, "list", json::array());
                if (!list || !list->is_array())
                    throw std::runtime_error("响应的 result.list 不是列表");

                // Holds this page's rows alone, so the preview can index from 0. If page 1 gave 20
                // rows, the first row of page 2 is at index 20 in totals but at index 0 here.
                ReturnBatch page_batch;
                for (const json& record : *list) {
                    Record r = kind.map(record);
                    totals.add(r);
                    page_batch.add(r);
                }
                const std::size_t n = list->size();
                console_line("第 " + std::to_string(p) + " 页采集到 " + std::to_string(n) + " 条记录");
                // With 7 rows this prints five and the line below reports 2 more. The n > 5 test
                // there also keeps the unsigned n - 5 from wrapping on a short page.
                for (std::size_t i = 0; i < std::min<std::size_t>(5, page_batch.size()); ++i) {
                    console_line("  订单号: " + field_text(page_batch.dingno[i]) + ", " +
                                 kind.preview_time + field_text(page_batch.tuitime[i]) +
                                 ", 快递单号: " + field_text(page_batch.kuaidino[i]) + ", " +
                                 kind.preview_reason + field_text(page_batch.tuireason[i]));
                }
                if (n > 5)
                    console_line("  ... 还有 " + std::to_string(n - 5) + " 条记录");
                console_line("当前累计采集: " + std::to_string(totals.size()) + " 条数据");
                tally.page_read();
            } else {
                console_line("请求失败或数据无效");
                tally.page_failed();
            }

            // Between two pages: a stop takes effect here.
            if (!stop::wait(2)) {
                // Only selects the closing message. The rows read so far are returned as after a
                // normal end, and run_collection decides that they are not uploaded.
                stopped = true;
                break;
            }
            // No button is an ordinary end, as for a list that fits on one page, and is not
            // tallied as a failure.
            Element next = tab.find(xpath(kNextButton));
            if (!next) {
                console_line("未找到下一页按钮，停止采集");
                break;
            }
            // This has to come before the click: on the last page the button can be present but
            // disabled, and waiting for a response that never comes would tally a failed page.
            if (collect::button_disabled(next, collect::DisabledTest::CaseSensitive)) {
                console_line("已到达最后一页，采集完成");
                break;
            }
            console_line("正在跳转到第 " + std::to_string(p + 1) + " 页...");
            ++p;
            collect::turn_page(tab, filter, next);
        }
    } catch (const std::exception& e) {
        // The exception stops here, so the collector returns normally. collect_tab then records
        // the list with its tally, including the failed page, and not as lost.
        console_line(std::string("处理过程中出现异常: ") + e.what());
        // The page in hand, or the next one that could not be reached, was not
        // read, and the pages after it were never asked for.
        tally.page_failed();
    }
    console_line("");
    if (stopped)
        console_line("停止采集" + name + "：已采集 " + std::to_string(p) + " 页，" + std::to_string(totals.size()) +
                     " 条数据，不会上传");
    else
        console_line(name + "采集完成！共采集 " + std::to_string(p) + " 页，总计 " +
                     std::to_string(totals.size()) + " 条数据");
    return totals;
}

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid for the whole paging.
const Kind& after_sales_kind()
{
    static const Kind kind{"/mercury/mms/afterSales/queryList", "申请时间: ", "售后原因: ",
                           [](const json& r) { return map_after_sales_record(r); }};
    return kind;
}

// Same lifetime as after_sales_kind; only the response path, labels and mapping differ.
const Kind& intercept_kind()
{
    static const Kind kind{"/cambridge/api/express/intercept/queryInterceptOrderList", "时间: ",
                           "原因: ", [](const json& r) { return map_intercept_record(r); }};
    return kind;
}

} // namespace

// Expects a tab already opened on the after-sales page and leaves it open; closing it is the
// caller's job. A null tally is allowed.
ReturnBatch collect_after_sales_data(BrowserPage& tab, const std::string& collect_type_name,
                                     collection::ListTally* tally)
{
    // Takes the counts when the caller passes no tally; they are dropped on return.
    collection::ListTally own;
    const Kind& kind = after_sales_kind();
    collect::print_banner_block(60, "开始采集" + collect_type_name + "...");
    const std::string filter = listener_filter(kind.path);
    // Must precede the click below, or the response to that click could arrive before anyone
    // listens.
    tab.listen_start(filter);
    try {
        // A missing label is thrown into the same catch as a failed click, because neither ends
        // the collection. If no response follows, paging_loop times out and tallies the failed
        // page.
        Element tab_label = tab.find(text_contains("退货待处理"), 3);
        if (!tab_label)
            throw std::runtime_error("not found");
        tab_label.click();
        console_line("已点击'退货待处理'标签");
    } catch (const std::exception&) {
        console_line("无法找到'退货待处理'标签，尝试继续...");
    }
    tab.scroll_to_bottom();
    pause(3);
    return paging_loop(tab, collect_type_name, filter, kind, tally ? *tally : own);
}

// Unlike the after-sales collector, it gets its first response by reloading the tab. As there, the
// tab stays open and tally may be null.
ReturnBatch collect_intercept_data(BrowserPage& tab, const std::string& collect_type_name,
                                   collection::ListTally* tally)
{
    collection::ListTally own;
    const Kind& kind = intercept_kind();
    collect::print_banner_block(60, "开始采集" + collect_type_name + "...");
    const std::string filter = listener_filter(kind.path);
    // The page may have fetched its list while the tab was opening, before this listener existed.
    // The reload makes it ask again, so the order of these two steps matters.
    tab.listen_start(filter);
    console_line("正在刷新页面...");
    tab.reload();
    pause(5);
    console_line("页面刷新完成，开始采集数据...");
    tab.scroll_to_bottom();
    pause(3);
    return paging_loop(tab, collect_type_name, filter, kind, tally ? *tally : own);
}

// ---- Collection run --------------------------------------------------------

namespace {

// The path is appended to the origin as it is, so it starts with a slash. Never returns null: each
// failure throws, and collect_tab catches it.
std::shared_ptr<BrowserPage> open_tab(BrowserPage& page, const char* path)
{
    auto origin = require_endpoint("pdd_origin");
    if (!origin)
        throw std::runtime_error("未设置 pdd_origin");
    auto tab = page.new_tab(*origin + path);
    if (!tab)
        throw std::runtime_error(std::string("无法打开标签页: ") + path);
    return tab;
}

// One list tab: open, collect, append, close. The count is set as soon as the
// collector returns, so a failed close does not hide the records; a collector
// that never returned read no page of its list.
void collect_tab(BrowserPage& page, const char* path, const char* list_name,
                 const std::function<ReturnBatch(BrowserPage&, collection::ListTally&)>& collect,
                 ReturnBatch& merged, std::size_t& count, collection::CollectionOutcome& outcome,
                 const char* closed_line, const char* error_prefix)
{
    // Tells a failure before or inside the collector from one after it. Without it, a tab that
    // failed to close would have its list recorded both as collected and as lost.
    bool returned = false;
    try {
        auto tab = open_tab(page, path);
        pause(3);
        collection::ListTally tally;
        ReturnBatch got = collect(*tab, tally);
        returned = true;
        outcome.list_collected(list_name, tally);
        count = got.size();
        merged.append(got);
        tab->close();
        console_line(closed_line);
    } catch (const std::exception& e) {
        console_line(std::string(error_prefix) + e.what());
        write_trace(error_prefix, std::current_exception());
        if (!returned)
            outcome.list_lost(list_name);
    }
}

} // namespace

// Binds the run to the real login, collectors and upload. The collector lambdas pass the tally's
// address on, so the page counts reach collect_tab.
RunDeps default_deps()
{
    RunDeps d;
    d.set_vorn_account = [](const std::string& u, const std::string& p) { dataup::set_vorn_account(u, p); };
    d.login_pdd = [](const std::string& u, const std::string& p) { return pdd_login::login_pdd(u, p); };
    d.set_shop_name = [](const std::string& n) { dataup::set_shop_name(n); };
    d.collect_after_sales = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_after_sales_data(tab, "售后数据", &tally);
    };
    d.collect_intercept = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_intercept_data(tab, "拦截件数据", &tally);
    };
    d.process_page_data = &collect::dataup_upload;
    d.close_vorn_browser = &collect::close_vorn_browser_by_name;
    return d;
}

// A refused account, a failed login and a stop all come back as a report. Login exceptions other
// than stop::Stopped pass through to the caller.
RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    RunReport report;
    // An alias into the report, so each note made on it is already part of what is returned.
    collection::CollectionOutcome& outcome = report.outcome;
    // Before anything starts (a browser, the run's history): such a text would be
    // typed key by key for many minutes.
    if (const auto refused = login_text::refusal({{"店铺账号", username}, {"店铺密码", password},
                                                  {"vorn账号", vorn_username}, {"vorn密码", vorn_password}})) {
        console_line("❌ " + *refused);
        console_line("登录失败，程序退出");
        outcome.login_failed();
        return report;
    }
    // Created only once the texts are accepted, so a refused run leaves no record. Each return
    // below finishes it first.
    collect::RunRecord record(history::Platform::pdd, username, vorn_username);
    console_line("接收到的pdd账号: " + username);
    if (!vorn_username.empty())
        console_line("接收到的vorn账号: " + vorn_username);
    // Both parts are needed: with a name but no password, the name is printed and the account is
    // not set.
    if (!vorn_username.empty() && !vorn_password.empty()) {
        deps.set_vorn_account(vorn_username, vorn_password);
        console_line("已设置vorn账号密码到dataup模块");
    }

    console_line("正在登录拼多多商家后台...");
    std::shared_ptr<BrowserPage> page;
    try {
        // Three results are handled: a page, null for a failed login, and stop::Stopped for a stop
        // during it.
        page = deps.login_pdd(username, password);
    } catch (const stop::Stopped&) {
        // The login has quit its browser; nothing was collected.
        collect::stopped_end(nullptr, "拼多多", deps.close_vorn_browser);
        // The counts are left empty instead of 0, which keeps a stopped run apart from one that
        // counted no rows.
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        return report;
    }
    if (!page) {
        console_line("登录失败，程序退出");
        outcome.login_failed();
        record.finish(std::nullopt, std::nullopt, outcome.result_text());
        return report;
    }
    console_line("登录成功，开始采集数据...");

    ReturnBatch merged;
    // A stop at one of the run's safe points: what was collected stays with the
    // caller, nothing of it is uploaded.
    auto stop_here = [&] {
        collect::stopped_end(page.get(), "拼多多", deps.close_vorn_browser);
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        // merged and report are captured by reference and both are moved from here, so the caller
        // has to return the result at once. The explicit move is needed because report is not a
        // local of the lambda.
        report.batch = std::move(merged);
        return std::move(report);
    };
    if (stop::requested())
        return stop_here();

    // Read from the page the login returned, before any list tab is opened.
    const collect::ShopName shop = collect::read_shop_name(
        *page, "//div[@class=\"user-name-name\"]/span[@class=\"user-name-text\"]", "pdd", deps.set_shop_name);
    if (shop.stand_in)
        outcome.placeholder_shop_name(shop.name);
    record.shop_name(shop.name);

    // A lost list leaves its count at 0. With 12 after-sales rows and a lost intercept list the
    // console shows 12, 0 and 12; only the outcome tells the lost list from an empty one.
    std::size_t after_count = 0;
    std::size_t intercept_count = 0;

    // Ordinary exceptions are caught inside, so a failure here does not keep the second list from
    // being collected.
    collect_tab(*page, "/aftersales/aftersale_list", "售后数据", deps.collect_after_sales, merged, after_count,
                outcome, "售后数据采集标签页已关闭", "采集售后数据时出错: ");
    // Between the two lists.
    if (!stop::wait(3))
        return stop_here();
    collect_tab(*page, "/orders/interceptExpress?msfrom=mms_sidenav&activeKey=-1", "拦截件数据",
                deps.collect_intercept, merged, intercept_count, outcome, "拦截件数据采集标签页已关闭",
                "采集拦截件数据时出错: ");
    if (stop::requested())
        return stop_here();

    const std::size_t total = merged.size();
    console_line("");
    console_line(banner('=', 60));
    console_line("所有数据采集完成！");
    console_line("售后数据: " + std::to_string(after_count) + " 条");
    console_line("拦截件数据: " + std::to_string(intercept_count) + " 条");
    console_line("总计: " + std::to_string(total) + " 条数据");
    for (const auto& line : outcome.statistics_lines())
        console_line(line);
    console_line(banner('=', 60));

    if (total > 0) {
        // The last safe point: once the upload starts it runs to its end.
        if (stop::requested())
            return stop_here();
        // Needs the rows still in merged, which is moved into the report only at the end.
        outcome.upload(record.upload(merged, shop.name, deps.process_page_data));
        if (record.skipped_all())
            outcome.uploaded_before();
    } else {
        console_line("没有采集到任何数据，跳过上传");
    }

    // Both browsers are closed only after the upload step has returned.
    collect::quit_platform_browser(*page, "拼多多");
    collect::close_vorn_browser(deps.close_vorn_browser);
    // Comes after the upload because result_text is built from an outcome that the upload still
    // changes.
    record.finish(after_count, intercept_count, outcome.result_text());
    console_line(outcome.summary_line());
    collect::print_run_end();
    report.batch = std::move(merged);
    return report;
}

// Keeps the rows and drops the outcome. An empty result may therefore mean a refused account, a
// failed login, a stop or simply no rows.
RunResult load_accounts_with(const RunDeps& deps, const std::string& username,
                             const std::string& password, const std::string& vorn_username,
                             const std::string& vorn_password)
{
    return run_collection(deps, username, password, vorn_username, vorn_password).batch;
}

RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username, const std::string& vorn_password)
{
    return load_accounts_with(default_deps(), username, password, vorn_username, vorn_password);
}

// Another name for load_accounts, with the same arguments and result.
RunResult pddopen(const std::string& account, const std::string& password,
                  const std::string& vorn_username, const std::string& vorn_password)
{
    return load_accounts(account, password, vorn_username, vorn_password);
}

// argc counts the program name, so 3 means a user name and a password. With "tool user pass shop"
// argc is 4: the vorn name is set and its password is empty. The exit status comes from the run's
// outcome.
int main_entry(int argc, char** argv)
{
    if (argc >= 3)
        return run_collection(default_deps(), argv[1], argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "")
            .outcome.exit_status();
    // The language allows argc to be 0 and argv[0] to be null, hence both tests before the name is
    // used.
    const std::string command = argc > 0 && argv[0] ? argv[0] : "pdd_caiji02";
    console_line("使用方法: " + command + " <用户名> <密码> [vorn用户名] [vorn密码]");
    console_line("说明：程序会自动采集普通售后和拦截件两种数据，并一起上传到vorn系统");
    console_line("");
    console_line("测试模式...");
    // Reached with fewer than two arguments; a single one is ignored. The accounts come from the
    // test settings, and an unset one becomes an empty text.
    return run_collection(default_deps(), test_setting("TEST_USERNAME").value_or(""),
                          test_setting("TEST_PASSWORD").value_or(""), test_setting("TEST_VORN_USERNAME").value_or(""),
                          test_setting("TEST_VORN_PASSWORD").value_or(""))
        .outcome.exit_status();
}

} // namespace censhuo::pdd_caiji02

namespace censhuo::modules {
// Publishes the two run functions and the two collectors under their entry names.
void register_pdd_caiji02(censhuo::Module& module)
{
    using namespace censhuo::pdd_caiji02;
    // Through lambdas: the functions have default arguments.
    module.add(entries::pdd_run, [](const std::string& a, const std::string& p, const std::string& vu,
                                    const std::string& vp) { return pddopen(a, p, vu, vp); });
    module.add(entries::pdd_load_accounts, [](const std::string& a, const std::string& p, const std::string& vu,
                                              const std::string& vp) { return load_accounts(a, p, vu, vp); });
    // Called without a tally, so the page counts are dropped and only the rows come back. The tab
    // belongs to the caller.
    module.add(entries::pdd_collect_after_sales,
               [](BrowserPage& tab, const std::string& name) { return collect_after_sales_data(tab, name); });
    module.add(entries::pdd_collect_intercept,
               [](BrowserPage& tab, const std::string& name) { return collect_intercept_data(tab, name); });
}
} // namespace censhuo::modules
