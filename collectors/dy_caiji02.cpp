/*
 * Collects one Douyin shop's returned and intercepted parcels from the merchant back office and
 * uploads them. A run checks the login texts, logs in, reads the shop name, reads two lists one
 * after the other in the same tab, merges them and uploads the result. The lists are read from the
 * captured JSON responses of the page's own requests, while the page's buttons serve to move on.
 * Failed pages are counted in a tally and do not discard the records already read. A stop request
 * takes effect between steps, up to the start of the upload, and RunDeps carries the login,
 * collecting and upload steps so that they can be replaced.
 */
#include "collectors/dy_caiji02.h"

#include "collectors/collect_steps.h"
#include "collectors/run_record.h"
#include "common/console.h"
#include "common/login_text.h"
#include "common/module_registry.h"
#include "common/pause.h"
#include "common/settings.h"
#include "common/stop_request.h"
#include "logins/dy_login.h"
#include "service/dataup.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace censhuo::dy_caiji02 {

using nlohmann::json;

namespace {

constexpr const char* kAfterSalesPage = "/ffa/merchant-aftersale-workbench/aftersale/list";
constexpr const char* kAfterSalesFilter = "after_sale/pc/list?appid=1";
constexpr const char* kInterceptPage = "/ffa/logistics/logistics/interceptModule";
constexpr const char* kInterceptFilter = "api/ls/pageServiceOrder?hitGray=true";
// The selector leaves out a disabled pager, so on a last page marked that way the look-up finds
// nothing and the loop ends as if there were no button.
constexpr const char* kAuxoNext = "li.auxo-pagination-next:not(.auxo-pagination-disabled) button";
// Compares the entire class attribute, so a further class on the element would already stop the
// match.
constexpr const char* kShopName = "//div[@class=\"index_userName__16Isl\"]";

std::string n_text(std::size_t n) { return std::to_string(n); }

// The collectors call this outside their try blocks, so a missing setting ends the run with an
// exception instead of being counted as a failed page.
std::string douyin_origin()
{
    auto origin = require_endpoint("douyin_origin");
    if (!origin)
        throw std::runtime_error("未设置 douyin_origin");
    return *origin;
}

// The intercept list's next-page button: the first of four locators that finds one.
Element find_intercept_next(BrowserPage& tab)
{
    // The first two selectors skip a disabled pager, the third does not, so the button returned
    // here must still be tested for being disabled.
    const std::array<Locator, 3> locators = {
        css(kAuxoNext),
        css(".pagination-next button:not(.disabled)"),
        xpath("//li[contains(@class, \"pagination-next\")]//button"),
    };
    for (const Locator& locator : locators) {
        if (Element button = tab.find(locator))
            return button;
    }
    // Finds the element that directly holds the text, which may be a label inside the button and
    // not the button itself.
    return tab.find(text_contains("下一页"), 2);
}

// Steps 5 to 7 of an intercept page: find the button, stop when it is disabled,
// else turn the page. False ends the loop; a failure here has its own line and
// costs the next page, which could not be reached.
bool next_intercept_page(BrowserPage& tab, int& p, collection::ListTally& pages)
{
    try {
        Element next = find_intercept_next(tab);
        if (!next) {
            // An ordinary end of the list: no failed page is counted here or for a disabled
            // button.
            console_line("未找到下一页按钮，拦截件采集完成");
            return false;
        }
        if (collect::button_disabled(next, collect::DisabledTest::AnyCase)) {
            console_line("下一页按钮已禁用，拦截件采集完成");
            return false;
        }
        console_line("跳转到第 " + std::to_string(p + 1) + " 页...");
        // Raised before the page is turned, so after a failure p already names the page that was
        // not reached.
        ++p;
        collect::turn_page(tab, kInterceptFilter, next);
        return true;
    } catch (const std::exception& e) {
        // The error stays here and becomes false, so the caller's own catch does not run and the
        // missing page is counted once.
        console_line(std::string("查找或点击下一页按钮时出错: ") + e.what());
        pages.page_failed();
        return false;
    }
}

// A reason counts when it is set: a text that is not empty, a number that is not 0.
bool reason_is_set(const Field& reason)
{
    if (!reason)
        return false;
    // The text "0" counts as set, the number 0 does not.
    if (const auto* text = std::get_if<std::string>(&*reason))
        return !text->empty();
    return std::get<std::int64_t>(*reason) != 0;
}

} // namespace

// ---- Collectors ------------------------------------------------------------

ReturnBatch collect_after_sales_data(BrowserPage& tab, collection::ListTally* tally)
{
    // A caller such as the module entry passes no tally; the local one then takes the counts, so
    // the code below needs no null checks.
    collection::ListTally own;
    collection::ListTally& pages = tally ? *tally : own;
    collect::print_banner_block(50, "开始采集退回件（售后）数据...");
    tab.get(douyin_origin() + kAfterSalesPage);
    pause(3);
    console_line("开始监听售后API接口...");
    // Listening starts before the label is clicked, so that a list request set off by the click is
    // captured.
    tab.listen_start(kAfterSalesFilter);
    // The label is optional: a missing one is thrown into the same catch as a failed click, and
    // the run goes on with whatever list the page shows.
    try {
        Element label = tab.find(text_contains("全部待收货/发货"), 3);
        if (!label)
            throw std::runtime_error("未找到标签");
        label.click();
        console_line("已点击'全部待收货/发货'标签");
    } catch (const std::exception&) {
        console_line("无法找到'全部待收货/发货'标签，尝试继续...");
    }
    pause(3);
    tab.scroll_to_bottom();

    ReturnBatch totals;
    int p = 1;
    bool stopped = false;
    // From here on an exception ends the list but keeps the records in totals. The steps above the
    // loop, such as opening the page, are not covered and leave the function.
    try {
        for (;;) {
            console_line("");
            console_line("--- 退回件第 " + std::to_string(p) + " 页 ---");
            auto item = tab.listen_wait(10);
            // Thrown so that the catch below both prints the reason and counts the page as failed.
            if (!item)
                throw std::runtime_error("第 " + std::to_string(p) + " 页在 10 秒内没有收到售后列表响应");
            const json body = page_body(item->response.body);
            // A refused answer ends the whole list, since the next page is reached only after a
            // good one; the earlier pages' records are kept.
            if (!after_sales_page_ok(body)) {
                console_line("请求失败: " + page_msg(body));
                pages.page_failed();
                break;
            }
            const json items = after_sales_items(body);
            // page holds this response's records for the short preview, while totals grows over
            // the run.
            ReturnBatch page;
            for (const json& record : items) {
                const Record r = map_after_sales_record(record);
                totals.add(r);
                page.add(r);
            }
            console_line("采集到 " + n_text(items.size()) + " 条售后记录");
            for (std::size_t i = 0; i < std::min<std::size_t>(3, page.size()); ++i)
                console_line("  订单号: " + field_text(page.dingno[i]) + ", 快递单号: " + field_text(page.kuaidino[i]));
            console_line("累计采集退回件: " + n_text(totals.size()) + " 条");
            // Counted only once the page's records are all mapped. If one of them throws, the page
            // counts as failed although the records before it are already in totals.
            pages.page_read();

            // Between two pages: a stop takes effect here.
            if (!stop::wait(2)) {
                // The flag only selects the closing line; run_collection asks stop::requested()
                // itself before it goes on.
                stopped = true;
                break;
            }
            Element next = tab.find(css(kAuxoNext));
            if (!next) {
                console_line("未找到下一页按钮，退回件采集完成");
                break;
            }
            // The selector already skips a pager disabled by its class; this catches a button that
            // is disabled in another way.
            if (collect::button_disabled(next, collect::DisabledTest::CaseSensitive)) {
                console_line("已到达最后一页，退回件采集完成");
                break;
            }
            console_line("跳转到第 " + std::to_string(p + 1) + " 页...");
            ++p;
            // An exception while turning the page reaches the catch below, which counts the next
            // page as failed.
            collect::turn_page(tab, kAfterSalesFilter, next);
        }
    } catch (const std::exception& e) {
        console_line(std::string("退回件采集异常: ") + e.what());
        // The page in hand, or the next one that could not be reached, was not read.
        pages.page_failed();
    }
    if (stopped)
        console_line("停止采集退回件：已采集 " + n_text(totals.size()) + " 条数据，不会上传");
    else
        console_line("退回件采集完成！共采集 " + n_text(totals.size()) + " 条数据");
    // Returned after a stop or a failure too, so the batch may be only part of the list; the tally
    // tells about failed pages.
    return totals;
}

InterceptBatch collect_intercept_data(BrowserPage& tab, collection::ListTally* tally)
{
    collection::ListTally own;
    collection::ListTally& pages = tally ? *tally : own;
    collect::print_banner_block(50, "开始采集拦截件数据...");
    tab.get(douyin_origin() + kInterceptPage);
    pause(3);
    console_line("开始监听拦截件API接口...");
    tab.listen_start(kInterceptFilter);
    console_line("正在刷新页面...");
    // The first load happened before listening began, so its response may have been missed.
    // Loading again with the listener on brings the first page's response.
    tab.reload();
    pause(5);
    console_line("页面刷新完成，开始采集拦截件数据...");
    tab.scroll_to_bottom();
    pause(3);

    InterceptBatch totals;
    // Set by the first page that reports a positive total; kept by later pages.
    std::optional<std::int64_t> page_count;
    int p = 1;
    bool stopped = false;
    try {
        for (;;) {
            console_line("");
            console_line("--- 拦截件第 " + std::to_string(p) + " 页 ---");
            auto item = tab.listen_wait(10);
            // Unlike in the after-sales list, silence is handled without an exception, so no trace
            // is written for it.
            if (!item) {
                console_line("未获取到有效响应，停止采集");
                pages.page_failed();
                break;
            }
            const json body = page_body(item->response.body);
            if (!intercept_page_ok(body)) {
                console_line("请求失败: " + page_msg(body));
                pages.page_failed();
                break;
            }
            const InterceptPage page = intercept_page(body);
            // A positive total with no usable page size fails here, before any record is taken.
            if (auto count = intercept_page_count(page.total, page.page_size)) {
                // Each page that yields a count replaces the former one, so the end test follows a
                // list that changes during the run; a page without a count leaves the last one in
                // force.
                page_count = count;
                console_line("总记录数: " + std::to_string(page.total) + ", 总页数: " + std::to_string(*count));
            }
            // Keeps the package status beside the batch under the same index, which the preview
            // here and the later filter both depend on.
            InterceptBatch this_page;
            for (const json& record : page.list) {
                const InterceptRecord r = map_intercept_record(record);
                totals.add(r);
                this_page.add(r);
            }
            const std::size_t n = page.list.size();
            console_line("采集到 " + n_text(n) + " 条拦截记录");
            for (std::size_t i = 0; i < std::min<std::size_t>(3, this_page.size()); ++i)
                console_line("  订单号: " + field_text(this_page.batch.dingno[i]) +
                             ", 包裹状态: " + field_text(this_page.package_status[i]));
            console_line("累计采集拦截件: " + n_text(totals.size()) + " 条");
            pages.page_read();

            // With a count of 3, the loop ends after page 3 is read, without looking for a button.
            if (page_count && p >= *page_count) {
                console_line("已完成所有 " + std::to_string(*page_count) + " 页拦截件采集");
                break;
            }
            // Second end test, for lists without a usable count: 13 records at a page size of 20
            // mean the last page. A page size of 0 never ends the loop here, and an exactly full
            // last page is left to the button test. Both tests come before the stop check, so a
            // list read to its end is not reported as stopped.
            if (static_cast<std::int64_t>(n) < page.page_size) {
                console_line("当前页数据量(" + n_text(n) + ")少于每页数量(" + std::to_string(page.page_size) +
                             ")，已到达最后一页");
                break;
            }
            // Between two pages: a stop takes effect here.
            if (!stop::wait(2)) {
                stopped = true;
                break;
            }
            // On false the helper has printed its line and counted a failure if there was one, so
            // nothing is added here.
            if (!next_intercept_page(tab, p, pages))
                break;
        }
    } catch (const std::exception& e) {
        console_line(std::string("拦截件采集异常: ") + e.what());
        // Must stay inside the catch block: outside it std::current_exception() is null.
        write_trace("collect_intercept_data", std::current_exception());
        pages.page_failed();
    }
    if (stopped)
        console_line("停止采集拦截件：已采集 " + n_text(totals.size()) + " 条数据，不会上传");
    else
        console_line("拦截件采集完成！共采集 " + n_text(totals.size()) + " 条数据");
    return totals;
}

// ---- Collection run --------------------------------------------------------

RunDeps default_deps()
{
    RunDeps d;
    d.set_vorn_account = [](const std::string& u, const std::string& p) { dataup::set_vorn_account(u, p); };
    d.login_dy = [](const std::string& u, const std::string& p) { return dy_login::login_dy(u, p); };
    d.set_shop_name = [](const std::string& n) { dataup::set_shop_name(n); };
    // The hook takes the tally by reference, so a run always has one to report from; the collector
    // takes a pointer because other callers leave it out.
    d.collect_after_sales = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_after_sales_data(tab, &tally);
    };
    d.collect_intercept = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_intercept_data(tab, &tally);
    };
    d.process_page_data = &collect::dataup_upload;
    d.close_vorn_browser = &collect::close_vorn_browser_by_name;
    return d;
}

// The result is the after-sales records, then the intercepts that were picked up, in their order.
// With 3 returns and 5 intercepts of which 2 were picked up, it has 5 records and reports 3
// filtered out. outcome may be null.
ReturnBatch merge_and_report(const ReturnBatch& after_sales, const InterceptBatch& intercepts,
                             collection::CollectionOutcome* outcome)
{
    collect::print_banner_block(50, "数据合并与过滤...");
    ReturnBatch result = after_sales;
    console_line("退回件数据: " + n_text(after_sales.size()) + " 条");

    console_line("");
    console_line("开始过滤拦截件中的已揽收订单...");
    std::size_t picked = 0;
    for (std::size_t i = 0; i < intercepts.size(); ++i) {
        // Status and order number at index i belong to the same record; only a picked-up parcel is
        // taken over.
        if (check_package_picked(intercepts.package_status[i], intercepts.batch.dingno[i])) {
            result.add(intercepts.batch.entry(i));
            ++picked;
        }
    }
    console_line("拦截件中已揽收订单: " + n_text(picked) + " 条");
    console_line("拦截件中未揽收订单（已过滤）: " + n_text(intercepts.size() - picked) + " 条");

    console_line("");
    console_line(banner('=', 50));
    console_line("数据采集统计：");
    console_line("  退回件（售后）数据: " + n_text(after_sales.size()) + " 条");
    console_line("  拦截件数据: " + n_text(intercepts.size()) + " 条");
    console_line("  拦截件中已揽收: " + n_text(picked) + " 条");
    console_line("  最终上传数据: " + n_text(result.size()) + " 条");
    if (outcome) {
        // The kept number is handed over before the statistics lines are asked for, so that they
        // can take it into account.
        outcome->records_kept(result.size());
        for (const auto& line : outcome->statistics_lines())
            console_line(line);
    }
    console_line(banner('=', 50));

    if (result.empty()) {
        console_line("");
        console_line("没有需要上传的数据");
        return result;
    }

    console_line("");
    console_line("最终数据预览（前10条）：");
    for (std::size_t i = 0; i < std::min<std::size_t>(10, result.size()); ++i) {
        // The label follows from the position alone, so the after-sales records must stay in
        // front: with 3 of them, the fourth line is the first intercept.
        const char* kind = i < after_sales.size() ? "退回件" : "拦截件";
        console_line("  " + n_text(i + 1) + ". [" + kind + "] 订单号: " + field_text(result.dingno[i]) +
                     ", 快递单号: " + field_text(result.kuaidino[i]) + ", 时间: " + field_text(result.tuitime[i]));
    }

    // Every record counts, not only the ten previewed; reasons keep the order
    // in which each was first met.
    std::vector<std::pair<Value, std::size_t>> counts;
    for (const Field& reason : result.tuireason) {
        if (!reason_is_set(reason))
            continue;
        // A linear search keeps the order of first appearance, which a map would lose. Values of
        // different kinds are never equal, so the text "1" and the number 1 are counted apart.
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *reason; });
        if (it == counts.end())
            counts.emplace_back(*reason, 1);
        else
            ++it->second;
    }
    if (!counts.empty()) {
        console_line("");
        console_line("原因统计：");
        // Shows the first ten reasons met, not the ten most frequent.
        for (std::size_t i = 0; i < std::min<std::size_t>(10, counts.size()); ++i)
            console_line("  " + field_text(counts[i].first) + ": " + n_text(counts[i].second) + " 条");
    }
    return result;
}

// A refused login text, a failed login and a stop return early with a report; the first two mark
// the outcome as a failed login. Exceptions from the collectors are not caught here and reach the
// caller.
RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    RunReport report;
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
    // Created only after the texts are accepted, so a refused call leaves no run behind in the
    // history. From here on, the returns below finish the record first.
    collect::RunRecord record(history::Platform::dy, username, vorn_username);
    console_line("接收到的抖音账号: " + username);
    if (!vorn_username.empty())
        console_line("接收到的vorn账号: " + vorn_username);
    // Both parts are needed: a name without a password is printed above but not set.
    if (!vorn_username.empty() && !vorn_password.empty()) {
        deps.set_vorn_account(vorn_username, vorn_password);
        console_line("已设置vorn账号密码到dataup模块");
    }

    console_line("正在登录抖音商家后台...");
    std::shared_ptr<BrowserPage> page;
    try {
        // A null page means a failed login, and stop::Stopped a stop during it; other exceptions
        // leave the function.
        page = deps.login_dy(username, password);
    } catch (const stop::Stopped&) {
        // The login has quit its browser; nothing was collected.
        collect::stopped_end(nullptr, "抖音", deps.close_vorn_browser);
        // The two empty values stand where a complete run gives its numbers of returns and
        // intercepts.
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
    // A stop at one of the run's safe points: what was collected stays with the
    // caller, nothing of it is uploaded.
    auto stop_here = [&](ReturnBatch collected) {
        collect::stopped_end(page.get(), "抖音", deps.close_vorn_browser);
        record.finish(std::nullopt, std::nullopt, "采集已停止");
        report.batch = std::move(collected);
        // Moves the report out of this function, and outcome refers into it, so a call must be
        // returned at once and neither may be used afterwards.
        return std::move(report);
    };
    // Catches a stop that came during the login without interrupting it.
    if (stop::requested())
        return stop_here({});
    // Read before the collectors run, because they take this same tab to other pages.
    const collect::ShopName shop = collect::read_shop_name(*page, kShopName, "dy", deps.set_shop_name);
    if (shop.stand_in)
        outcome.placeholder_shop_name(shop.name);
    record.shop_name(shop.name);

    // Not guarded: a failed entry step of a collector leaves the run here.
    collection::ListTally after_sales_pages;
    collection::ListTally intercept_pages;
    const ReturnBatch after_sales = deps.collect_after_sales(*page, after_sales_pages);
    // Handed over before the stop check, so failed pages of this list are known to the outcome of
    // a stopped run too.
    outcome.list_collected("退回件", after_sales_pages);
    // Between the two lists.
    if (stop::requested())
        return stop_here(after_sales);
    const InterceptBatch intercepts = deps.collect_intercept(*page, intercept_pages);
    outcome.list_collected("拦截件", intercept_pages);
    if (stop::requested()) {
        // The merge is skipped after a stop, so this batch holds the intercepts unfiltered,
        // including parcels not picked up.
        ReturnBatch collected = after_sales;
        collected.append(intercepts.batch);
        return stop_here(std::move(collected));
    }

    // The result starts with the whole after-sales batch, so it is never smaller than that batch
    // and the subtraction for the intercept count further down cannot wrap below zero.
    ReturnBatch result = merge_and_report(after_sales, intercepts, &outcome);
    if (!result.empty()) {
        // The last safe point: once the upload starts it runs to its end.
        if (stop::requested())
            return stop_here(result);
        // The upload goes through the run's record, which is asked only afterwards whether it
        // skipped everything.
        outcome.upload(record.upload(result, shop.name, deps.process_page_data));
        if (record.skipped_all())
            outcome.uploaded_before();
    } else {
        console_line("没有需要上传的数据，跳过上传");
    }

    // Reached with and without an upload, so an empty result closes the browsers as well.
    collect::quit_platform_browser(*page, "抖音");
    collect::close_vorn_browser(deps.close_vorn_browser);
    // The intercepts kept are the batch's records after the after-sales ones.
    record.finish(after_sales.size(), result.size() - after_sales.size(), outcome.result_text());
    console_line(outcome.summary_line());
    collect::print_run_end();
    // Moved last, since the record above still needs the size of result.
    report.batch = std::move(result);
    return report;
}

RunResult load_accounts_with(const RunDeps& deps, const std::string& username, const std::string& password,
                             const std::string& vorn_username, const std::string& vorn_password)
{
    // Passes on the batch alone. An empty one can mean a failed login as well as a shop without
    // records; a caller that must tell them apart needs run_collection.
    return run_collection(deps, username, password, vorn_username, vorn_password).batch;
}

RunResult load_accounts(const std::string& username, const std::string& password, const std::string& vorn_username,
                        const std::string& vorn_password)
{
    return load_accounts_with(default_deps(), username, password, vorn_username, vorn_password);
}

RunResult dyopen(const std::string& account, const std::string& password, const std::string& vorn_username,
                 const std::string& vorn_password)
{
    return load_accounts(account, password, vorn_username, vorn_password);
}

int main_entry(int argc, char** argv)
{
    // The two vorn arguments are optional. Left out, they are empty and run_collection sets no
    // vorn account.
    if (argc >= 3)
        return run_collection(default_deps(), argv[1], argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "")
            .outcome.exit_status();
    // argv[0] may be null or absent, so a fixed name stands in for it.
    const std::string command = argc > 0 && argv[0] ? argv[0] : "dy_caiji02";
    console_line("使用方法: " + command + " <用户名> <密码> [vorn用户名] [vorn密码]");
    console_line("测试模式...");
    // Too few arguments do not end the program: after the usage line a full run starts with the
    // accounts from the test settings, and a setting that is not there becomes an empty text.
    return run_collection(default_deps(), test_setting("TEST_USERNAME").value_or(""),
                          test_setting("TEST_PASSWORD").value_or(""), test_setting("TEST_VORN_USERNAME").value_or(""),
                          test_setting("TEST_VORN_PASSWORD").value_or(""))
        .outcome.exit_status();
}

} // namespace censhuo::dy_caiji02

namespace censhuo::modules {
void register_dy_caiji02(censhuo::Module& module)
{
    using namespace censhuo::dy_caiji02;
    using entries::Text;
    // The entries are wrapped in lambdas so that the module sees just the listed parameters and
    // the functions keep their own types.
    module.add(entries::dy_run,
               [](Text a, Text p, Text vu, Text vp) { return dyopen(a, p, vu, vp); });
    module.add(entries::dy_load_accounts,
               [](Text a, Text p, Text vu, Text vp) { return load_accounts(a, p, vu, vp); });
    // Called without a tally, so a caller of this entry gets the records but no count of failed
    // pages.
    module.add(entries::dy_collect_after_sales, [](BrowserPage& tab) { return collect_after_sales_data(tab); });
    module.add(entries::dy_extract_reason, [](Text text) { return extract_reason(text); });
    // The check works on Value, which can hold a number too; texts from the module are wrapped to
    // fit.
    module.add(entries::dy_check_package_picked,
               [](Text status, Text order_no) { return check_package_picked(Value(status), Value(order_no)); });
}
} // namespace censhuo::modules
