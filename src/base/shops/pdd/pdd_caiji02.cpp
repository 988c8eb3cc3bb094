/*
 * Reads two Pinduoduo back-office lists, after-sales returns and intercepted packages, and merges
 * them into one batch for the shared service run. Each list gets its own tab: a network listener
 * captures the JSON replies, a per-list Kind maps every record, and one paging loop serves both
 * lists. Listening has to begin before the first page is brought up, or that page's reply could be
 * missed. A failure in one list is noted in the collection outcome and does not keep the other
 * from being tried, while a stop request ends the run early with the lists marked as stopped.
 */
#include "base/shops/pdd/pdd_caiji02.h"

#include "base/run/collect_steps.h"
#include "base/run/paging.h"
#include "base/run/run_record.h"
#include "base/util/console.h"
#include "base/util/json_read.h"
#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"
#include "base/shops/pdd/pdd_login.h"
#include "base/backoffice/dataup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace censhuo::pdd_caiji02 {

using nlohmann::json;

// ---- Collectors ------------------------------------------------------------

namespace {

// Either the class fragment or the test id is enough for a match.
constexpr const char* kNextButton =
    "//li[contains(@class, \"PGT_next\") or @data-testid=\"beast-core-pagination-next\"]";

// All that differs between the two lists once a tab is open: the reply path to listen for, the two
// labels used in the console preview, and the mapper from one JSON record to a batch entry.
struct Kind {
    const char* path;
    const char* preview_time;
    const char* preview_reason;
    std::function<Record(const json&)> map;
};

// The path is joined to the host as it stands, so it must begin with a slash. Throws when the
// origin setting is absent, before any listener is started.
std::string listener_filter(const char* path)
{
    auto origin = require_endpoint("pdd_origin");
    if (!origin)
        throw std::runtime_error("未设置 pdd_origin");
    return origin_host(*origin) + path;
}

// Both lists page alike: one captured list response per page, then the
// next-page button until it is missing or disabled, or until a stop request
// (between two pages).
ReturnBatch paging_loop(BrowserPage& tab, const std::string& name, const std::string& filter,
                        const Kind& kind, collection::ListTally& tally)
{
    // Grows across pages: the read callback below holds it by reference, so it has to live until
    // page_through has returned.
    ReturnBatch totals;
    run::ListPaging list;
    list.title = [&](int p) { return "========== 采集" + name + " - 第 " + std::to_string(p) + " 页 =========="; };
    // A page without a reply is raised as an error, so it cannot pass for the end of the list.
    list.no_reply = [](int p) -> run::PageStep {
        throw std::runtime_error("第 " + std::to_string(p) + " 页在 10 秒内没有收到数据响应");
    };
    list.read = [&](const json& body, int p) {
        if (!body.is_object())
            throw std::runtime_error("响应不是JSON对象: " + json_excerpt(body));
        // An unsuccessful reply is reported as a failed step instead of being thrown, and nothing
        // from it reaches the totals.
        if (!is_set(read(body, "success"))) {
            console_line("请求失败或数据无效");
            return run::PageStep::failed;
        }
        // A missing key falls back to an empty object here and to an empty array below, so a
        // successful reply without either counts as a page of 0 records. A value of another type
        // is refused.
        auto result = read_or(body, "result", json::object());
        if (!result || !result->is_object())
            throw std::runtime_error("响应的 result 不是对象: " +
                                     (result ? json_excerpt(*result) : std::string("null")));
        auto records = read_or(*result, "list", json::array());
        if (!records || !records->is_array())
            throw std::runtime_error("响应的 result.list 不是列表");

        // Kept apart from the totals because the preview below indexes from 0 within this page,
        // while the totals already hold the earlier pages.
        ReturnBatch page_batch;
        for (const json& record : *records) {
            // Records go into the totals one at a time: if the mapper throws on the third, the
            // first two of this page remain collected.
            Record r = kind.map(record);
            totals.add(r);
            page_batch.add(r);
        }
        const std::size_t n = records->size();
        console_line("第 " + std::to_string(p) + " 页采集到 " + std::to_string(n) + " 条记录");
        for (std::size_t i = 0; i < std::min<std::size_t>(5, page_batch.size()); ++i) {
            console_line("  订单号: " + field_text(page_batch.dingno[i]) + ", " + kind.preview_time +
                         field_text(page_batch.tuitime[i]) + ", 快递单号: " + field_text(page_batch.kuaidino[i]) +
                         ", " + kind.preview_reason + field_text(page_batch.tuireason[i]));
        }
        // The test also protects the unsigned subtraction: 12 records give "7 more", but 3 would
        // wrap around to a huge number.
        if (n > 5)
            console_line("  ... 还有 " + std::to_string(n - 5) + " 条记录");
        console_line("当前累计采集: " + std::to_string(totals.size()) + " 条数据");
        // Returned even for a page of 0 records; whether another page follows is left to the
        // button, not to the record count.
        return run::PageStep::next;
    };
    list.turn = run::turn_by_button({xpath(kNextButton), false, filter, "未找到下一页按钮，停止采集",
                                     "已到达最后一页，采集完成", "正在跳转到第 "});
    list.failure_line = "处理过程中出现异常: ";

    const run::PagingEnd end = run::page_through(tab, list, tally);
    console_line("");
    // Records read before a stop are still returned; it is collect_lists that marks the run as
    // stopped.
    if (end.stopped)
        console_line("停止采集" + name + "：已采集 " + std::to_string(end.pages) + " 页，" +
                     std::to_string(totals.size()) + " 条数据，不会上传");
    else
        console_line(name + "采集完成！共采集 " + std::to_string(end.pages) + " 页，总计 " +
                     std::to_string(totals.size()) + " 条数据");
    return totals;
}

const Kind& after_sales_kind()
{
    // Static, so the returned reference stays valid for as long as the paging callbacks use it.
    static const Kind kind{"/mercury/mms/afterSales/queryList", "申请时间: ", "售后原因: ",
                           [](const json& r) { return map_after_sales_record(r); }};
    return kind;
}

const Kind& intercept_kind()
{
    static const Kind kind{"/cambridge/api/express/intercept/queryInterceptOrderList", "时间: ",
                           "原因: ", [](const json& r) { return map_intercept_record(r); }};
    return kind;
}

// One list: listen for its replies, bring its first page up (open_first), then page through it.
ReturnBatch collect_list(BrowserPage& tab, const std::string& collect_type_name, const Kind& kind,
                         collection::ListTally* tally, const std::function<void()>& open_first)
{
    // Stands in when the caller passes no tally, so the paging loop can take a reference without
    // testing for null.
    collection::ListTally own;
    collect::print_banner_block(60, "开始采集" + collect_type_name + "...");
    const std::string filter = listener_filter(kind.path);
    // Must come before open_first, whose click or reload brings up the page whose reply is the
    // first one to be read.
    tab.listen_start(filter);
    open_first();
    return paging_loop(tab, collect_type_name, filter, kind, tally ? *tally : own);
}

} // namespace

ReturnBatch collect_after_sales_data(BrowserPage& tab, const std::string& collect_type_name,
                                     collection::ListTally* tally)
{
    return collect_list(tab, collect_type_name, after_sales_kind(), tally, [&tab] {
        collect::click_list_tab(tab, "退货待处理");
        tab.scroll_to_bottom();
        pause(3);
    });
}

ReturnBatch collect_intercept_data(BrowserPage& tab, const std::string& collect_type_name,
                                   collection::ListTally* tally)
{
    // The tab already shows this list, loaded before the listener started, so a reload is needed
    // to get page 1 sent again.
    return collect_list(tab, collect_type_name, intercept_kind(), tally,
                        [&tab] { collect::reload_list(tab, "页面刷新完成，开始采集数据..."); });
}

// ---- Collection run --------------------------------------------------------

namespace {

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
    // Separates a list that was never delivered from trouble afterwards: an exception with this
    // still false marks the list as lost, a later one is only printed and traced.
    bool returned = false;
    try {
        auto tab = open_tab(page, path);
        pause(3);
        collection::ListTally tally;
        ReturnBatch got = collect(*tab, tally);
        returned = true;
        outcome.list_collected(list_name, tally);
        // Taken from this list alone, since the merged batch may already hold the other: with 40
        // after-sales records and 5 intercepts, the second count is 5, not 45.
        count = got.size();
        merged.append(got);
        tab->close();
        console_line(closed_line);
    } catch (const std::exception& e) {
        console_line(std::string(error_prefix) + e.what());
        // std::current_exception yields the exception only while it is being handled, so this call
        // has to stay inside the catch block.
        write_trace(error_prefix, std::current_exception());
        if (!returned)
            outcome.list_lost(list_name);
    }
}

} // namespace

RunDeps default_deps()
{
    RunDeps d;
    // Assigns only the shared base part; the login and the two collectors are specific to this
    // platform and are filled in below.
    static_cast<run::ServiceDeps&>(d) = run::default_service_deps();
    d.login_pdd = [](const std::string& u, const std::string& p) { return pdd_login::login_pdd(u, p); };
    d.collect_after_sales = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_after_sales_data(tab, "售后数据", &tally);
    };
    d.collect_intercept = [](BrowserPage& tab, collection::ListTally& tally) {
        return collect_intercept_data(tab, "拦截件数据", &tally);
    };
    return d;
}

namespace {

// The two lists, each in its own tab, and the statistics block.
run::CollectedLists collect_lists(const RunDeps& deps, BrowserPage& page, collection::CollectionOutcome& outcome)
{
    run::CollectedLists lists;
    std::size_t after_count = 0;
    std::size_t intercept_count = 0;
    // Errors derived from std::exception are handled inside collect_tab, so a lost after-sales
    // list leaves its count at 0 and the run goes on to the intercepts.
    collect_tab(page, "/aftersales/aftersale_list", "售后数据", deps.collect_after_sales, lists.collected,
                after_count, outcome, "售后数据采集标签页已关闭", "采集售后数据时出错: ");
    // Between the two lists.
    if (!stop::wait(3)) {
        // Returns before batch is filled: the records read so far are found in collected only.
        lists.stopped = true;
        return lists;
    }
    collect_tab(page, "/orders/interceptExpress?msfrom=mms_sidenav&activeKey=-1", "拦截件数据",
                deps.collect_intercept, lists.collected, intercept_count, outcome, "拦截件数据采集标签页已关闭",
                "采集拦截件数据时出错: ");
    // Asked again because a stop during the second list ends its paging normally, without an
    // exception that would show it here.
    if (stop::requested()) {
        lists.stopped = true;
        return lists;
    }

    console_line("");
    console_line(banner('=', 60));
    console_line("所有数据采集完成！");
    console_line("售后数据: " + std::to_string(after_count) + " 条");
    console_line("拦截件数据: " + std::to_string(intercept_count) + " 条");
    console_line("总计: " + std::to_string(lists.collected.size()) + " 条数据");
    for (const auto& line : outcome.statistics_lines())
        console_line(line);
    console_line(banner('=', 60));
    // Reached only when no stop was requested, which makes a filled batch the sign of a run that
    // got through both tabs.
    lists.batch = lists.collected;
    // The after-sales list is merged first, so the two counts also tell where one list ends: with
    // 40 and 5, the first 40 entries are after-sales records.
    lists.first_list = after_count;
    lists.second_list = intercept_count;
    return lists;
}

} // namespace

RunReport run_collection(const RunDeps& deps, const std::string& username, const std::string& password,
                         const std::string& vorn_username, const std::string& vorn_password)
{
    static const run::ServicePlatform pdd{history::Platform::pdd, "pdd", "拼多多",
                                         "//div[@class=\"user-name-name\"]/span[@class=\"user-name-text\"]", "pdd",
                                         "没有采集到任何数据，跳过上传"};
    // Holds deps by reference, which is fine because the run below finishes before this function
    // returns.
    const auto lists = [&deps](BrowserPage& page, collection::CollectionOutcome& o) { return collect_lists(deps, page, o); };
    return run::run_collection(run::service_platform_run(pdd, deps, deps.login_pdd, lists),
                               {username, password, vorn_username, vorn_password});
}

// Keeps only the batch of the report; callers that need to know how the run went have to use
// run_collection.
RunResult load_accounts(const std::string& username, const std::string& password,
                        const std::string& vorn_username, const std::string& vorn_password)
{
    return run_collection(default_deps(), username, password, vorn_username, vorn_password).batch;
}

RunResult pddopen(const std::string& account, const std::string& password,
                  const std::string& vorn_username, const std::string& vorn_password)
{
    return load_accounts(account, password, vorn_username, vorn_password);
}

// Hands back the whole report instead of the bare batch, as the exit status depends on how the run
// went.
int main_entry(int argc, char** argv)
{
    const std::vector<std::string> notes = {"说明：程序会自动采集普通售后和拦截件两种数据，并一起上传到vorn系统", ""};
    return run::run_from_command_line(argc, argv, "pdd_caiji02", notes, [](const run::RunAccounts& a) {
        return run_collection(default_deps(), a.username, a.password, a.vorn_username, a.vorn_password);
    });
}

} // namespace censhuo::pdd_caiji02

namespace censhuo::modules {
void register_pdd_caiji02(censhuo::Module& module)
{
    using namespace censhuo::pdd_caiji02;
    // Through lambdas: the functions have default arguments.
    module.add(entries::pdd_run, [](const std::string& a, const std::string& p, const std::string& vu,
                                    const std::string& vp) { return pddopen(a, p, vu, vp); });
    module.add(entries::pdd_load_accounts, [](const std::string& a, const std::string& p, const std::string& vu,
                                              const std::string& vp) { return load_accounts(a, p, vu, vp); });
    // Called without a tally, so collect_list falls back to its own and the caller receives the
    // records but no account of failed pages.
    module.add(entries::pdd_collect_after_sales,
               [](BrowserPage& tab, const std::string& name) { return collect_after_sales_data(tab, name); });
    module.add(entries::pdd_collect_intercept,
               [](BrowserPage& tab, const std::string& name) { return collect_intercept_data(tab, name); });
}
} // namespace censhuo::modules
