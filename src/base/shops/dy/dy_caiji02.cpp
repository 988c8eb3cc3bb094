#include "base/shops/dy/dy_caiji02.h"

#include "base/run/collect_steps.h"
#include "base/run/paging.h"
#include "base/run/run_record.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"
#include "base/shops/dy/dy_login.h"
#include "base/backoffice/dataup.h"

#include <nlohmann/json.hpp>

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
constexpr const char* kAuxoNext = "li.auxo-pagination-next:not(.auxo-pagination-disabled) button";
constexpr const char* kShopName = "//div[@class=\"index_userName__16Isl\"]";

std::string n_text(std::size_t n) { return std::to_string(n); }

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
    const std::array<Locator, 3> locators = {
        css(kAuxoNext),
        css(".pagination-next button:not(.disabled)"),
        xpath("//li[contains(@class, \"pagination-next\")]//button"),
    };
    for (const Locator& locator : locators) {
        if (Element button = tab.find(locator))
            return button;
    }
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
            console_line("未找到下一页按钮，拦截件采集完成");
            return false;
        }
        if (collect::button_disabled(next, collect::DisabledTest::AnyCase)) {
            console_line("下一页按钮已禁用，拦截件采集完成");
            return false;
        }
        console_line("跳转到第 " + std::to_string(p + 1) + " 页...");
        ++p;
        collect::turn_page(tab, kInterceptFilter, next);
        return true;
    } catch (const std::exception& e) {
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
    if (const auto* text = std::get_if<std::string>(&*reason))
        return !text->empty();
    return std::get<std::int64_t>(*reason) != 0;
}

} // namespace

// ---- Collectors ------------------------------------------------------------

ReturnBatch collect_after_sales_data(BrowserPage& tab, collection::ListTally* tally)
{
    collection::ListTally own;
    collection::ListTally& pages = tally ? *tally : own;
    collect::print_banner_block(50, "开始采集退回件（售后）数据...");
    collect::open_list(tab, douyin_origin() + kAfterSalesPage, "开始监听售后API接口...", kAfterSalesFilter);
    collect::click_list_tab(tab, "全部待收货/发货");
    pause(3);
    tab.scroll_to_bottom();

    ReturnBatch totals;
    run::ListPaging list;
    list.title = [](int p) { return "--- 退回件第 " + std::to_string(p) + " 页 ---"; };
    list.no_reply = [](int p) -> run::PageStep {
        throw std::runtime_error("第 " + std::to_string(p) + " 页在 10 秒内没有收到售后列表响应");
    };
    list.read = [&](const json& reply, int) {
        const json body = page_body(reply);
        if (!after_sales_page_ok(body)) {
            console_line("请求失败: " + page_msg(body));
            return run::PageStep::end_failed;
        }
        const json items = after_sales_items(body);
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
        return run::PageStep::next;
    };
    list.turn = run::turn_by_button({css(kAuxoNext), false, kAfterSalesFilter, "未找到下一页按钮，退回件采集完成",
                                     "已到达最后一页，退回件采集完成", "跳转到第 "});
    list.failure_line = "退回件采集异常: ";

    if (run::page_through(tab, list, pages).stopped)
        console_line("停止采集退回件：已采集 " + n_text(totals.size()) + " 条数据，不会上传");
    else
        console_line("退回件采集完成！共采集 " + n_text(totals.size()) + " 条数据");
    return totals;
}

namespace {

// The intercept list's page, opened and then reloaded so that its first reply is captured.
void open_intercept_list(BrowserPage& tab)
{
    collect::print_banner_block(50, "开始采集拦截件数据...");
    collect::open_list(tab, douyin_origin() + kInterceptPage, "开始监听拦截件API接口...", kInterceptFilter);
    collect::reload_list(tab, "页面刷新完成，开始采集拦截件数据...");
}

} // namespace

InterceptBatch collect_intercept_data(BrowserPage& tab, collection::ListTally* tally)
{
    collection::ListTally own;
    collection::ListTally& pages = tally ? *tally : own;
    open_intercept_list(tab);

    InterceptBatch totals;
    // Set by the first page that reports a positive total; kept by later pages.
    std::optional<std::int64_t> page_count;
    // The list's own count of its records, from the last page that reported one.
    std::optional<std::int64_t> reported_total;
    const int failed_before = pages.pages_failed;
    std::size_t page_records = 0; // the records of the page in hand
    run::ListPaging list;
    list.title = [](int p) { return "--- 拦截件第 " + std::to_string(p) + " 页 ---"; };
    list.no_reply = [](int) {
        console_line("未获取到有效响应，停止采集");
        return run::PageStep::end_failed;
    };
    list.read = [&](const json& reply, int) {
        const json body = page_body(reply);
        if (!intercept_page_ok(body)) {
            console_line("请求失败: " + page_msg(body));
            return run::PageStep::end_failed;
        }
        // Each part is read where it is used: the total, and the page size only
        // when a positive total needs it for the page count (a positive total with
        // no usable page size fails here, before any record is taken); then the
        // records; the page size again only for the short-page rule, so that a
        // page whose page size cannot be read still keeps its records.
        const json records = intercept_list(body);
        const std::int64_t total = intercept_total(body);
        if (total > 0) {
            page_count = intercept_page_count(total, intercept_page_size(body));
            reported_total = total;
            console_line("总记录数: " + std::to_string(total) + ", 总页数: " + std::to_string(*page_count));
        }
        InterceptBatch this_page;
        for (const json& record : records) {
            const InterceptRecord r = map_intercept_record(record);
            totals.add(r);
            this_page.add(r);
        }
        const std::size_t n = records.size();
        console_line("采集到 " + n_text(n) + " 条拦截记录");
        for (std::size_t i = 0; i < std::min<std::size_t>(3, this_page.size()); ++i)
            console_line("  订单号: " + field_text(this_page.batch.dingno[i]) +
                         ", 包裹状态: " + field_text(this_page.package_status[i]));
        console_line("累计采集拦截件: " + n_text(totals.size()) + " 条");
        page_records = n;
        return run::PageStep::next;
    };
    list.last_page = [&](const json& reply, int p) {
        if (page_count && p >= *page_count) {
            console_line("已完成所有 " + std::to_string(*page_count) + " 页拦截件采集");
            return run::PageStep::last;
        }
        const std::int64_t page_size = intercept_page_size(page_body(reply));
        if (static_cast<std::int64_t>(page_records) < page_size) {
            console_line("当前页数据量(" + n_text(page_records) + ")少于每页数量(" + std::to_string(page_size) +
                         ")，已到达最后一页");
            return run::PageStep::last;
        }
        return run::PageStep::next;
    };
    list.turn = &next_intercept_page;
    list.failure_line = "拦截件采集异常: ";
    list.trace_name = "collect_intercept_data";

    const bool stopped = run::page_through(tab, list, pages).stopped;
    // Paging that ended by its own rules with fewer records than the list reported
    // (a page count worked out from a page size the replies did not give, a
    // missing button) read only part of the list.
    if (!stopped && pages.pages_failed == failed_before && reported_total)
        pages.records_counted(*reported_total, totals.size());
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
    static_cast<run::ServiceDeps&>(d) = run::default_service_deps();
    d.login_dy = [](const std::string& u, const std::string& p) { return dy_login::login_dy(u, p); };
    d.collect_after_sales = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_after_sales_data(tab, &tally);
    };
    d.collect_intercept = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_intercept_data(tab, &tally);
    };
    return d;
}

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
        if (check_package_picked(intercepts.package_status[i], intercepts.batch.dingno[i], intercepts.status_set(i))) {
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
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *reason; });
        if (it == counts.end())
            counts.emplace_back(*reason, 1);
        else
            ++it->second;
    }
    if (!counts.empty()) {
        console_line("");
        console_line("原因统计：");
        for (std::size_t i = 0; i < std::min<std::size_t>(10, counts.size()); ++i)
            console_line("  " + field_text(counts[i].first) + ": " + n_text(counts[i].second) + " 条");
    }
    return result;
}

namespace {

// Both lists on the login tab, then the merge that keeps the picked-up intercepts,
// with its statistics.
run::CollectedLists collect_lists(const RunDeps& deps, BrowserPage& page, collection::CollectionOutcome& outcome)
{
    run::CollectedLists lists;
    // A collector whose entry step fails (the browser gone, a list page that does
    // not load) costs its own list only, as a list of which no page was read, the
    // way the Pinduoduo run treats its tabs: what was collected before is still
    // merged, uploaded and recorded, and the run reports an incomplete batch
    // instead of leaving with nothing.
    auto guarded = [&](const char* list_name, const char* error_prefix, const char* where, auto collect) {
        collection::ListTally tally;
        try {
            auto got = collect(tally);
            outcome.list_collected(list_name, tally);
            return got;
        } catch (const std::exception& e) {
            console_line(std::string(error_prefix) + e.what());
            write_trace(where, std::current_exception());
            outcome.list_lost(list_name);
            return decltype(collect(tally)){};
        }
    };
    const ReturnBatch after_sales =
        guarded("退回件", "采集退回件数据时出错: ", "collect_after_sales_data",
                [&](collection::ListTally& tally) { return deps.collect_after_sales(page, tally); });
    lists.collected = after_sales;
    // Between the two lists.
    if (stop::requested()) {
        lists.stopped = true;
        return lists;
    }
    const InterceptBatch intercepts =
        guarded("拦截件", "采集拦截件数据时出错: ", "collect_intercept_data",
                [&](collection::ListTally& tally) { return deps.collect_intercept(page, tally); });
    lists.collected.append(intercepts.batch);
    if (stop::requested()) {
        lists.stopped = true;
        return lists;
    }
    lists.batch = merge_and_report(after_sales, intercepts, &outcome);
    // The intercepts kept are the batch's records after the after-sales ones.
    lists.first_list = after_sales.size();
    lists.second_list = lists.batch.size() - after_sales.size();
    return lists;
}

} // namespace

RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    static const run::ServicePlatform dy{history::Platform::dy, "抖音", "抖音", kShopName, "dy",
                                        "没有需要上传的数据，跳过上传"};
    const auto lists = [&deps](BrowserPage& page, collection::CollectionOutcome& o) { return collect_lists(deps, page, o); };
    return run::run_collection(run::service_platform_run(dy, deps, deps.login_dy, lists),
                               {username, password, vorn_username, vorn_password});
}

RunResult load_accounts_with(const RunDeps& deps, const std::string& username, const std::string& password,
                             const std::string& vorn_username, const std::string& vorn_password)
{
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
    return run::run_from_command_line(argc, argv, "dy_caiji02", {}, [](const run::RunAccounts& a) {
        return run_collection(default_deps(), a.username, a.password, a.vorn_username, a.vorn_password);
    });
}

} // namespace censhuo::dy_caiji02

namespace censhuo::modules {
void register_dy_caiji02(censhuo::Module& module)
{
    using namespace censhuo::dy_caiji02;
    using entries::Text;
    module.add(entries::dy_run,
               [](Text a, Text p, Text vu, Text vp) { return dyopen(a, p, vu, vp); });
    module.add(entries::dy_load_accounts,
               [](Text a, Text p, Text vu, Text vp) { return load_accounts(a, p, vu, vp); });
    module.add(entries::dy_collect_after_sales, [](BrowserPage& tab) { return collect_after_sales_data(tab); });
    module.add(entries::dy_extract_reason, [](Text text) { return extract_reason(text); });
    module.add(entries::dy_check_package_picked,
               [](Text status, Text order_no) { return check_package_picked(Value(status), Value(order_no)); });
}
} // namespace censhuo::modules
