// The two Douyin collectors' paging loops on a scripted page: which lines they
// print, when they stop, what they keep when a page or a record cannot be read.
// No browser; the same loops against the simulator in Chromium are in
// dy_browser_test.
#include "base/shops/dy/dy_caiji02.h"

#include "base/util/console.h"
#include "base/util/pause.h"
#include "tests/support/fake_page.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace fakepage;
namespace dy = censhuo::dy_caiji02;
using censhuo::field_text;

namespace {

// SetUp exports this origin through the environment, and the tests build each expected address by
// appending a path to it, so the two sides must share this one constant.
const std::string kOrigin = "http://douyin.localhost:1";
// These four locators stand in the order in which the intercept collector is expected to try them.
// The after-sales tests script and count kAuxo only. On the scripted page a locator is just a
// look-up key, so its text must match the collector's exactly, and its :not(...) part filters
// nothing there.
const std::string kAuxo = "css:li.auxo-pagination-next:not(.auxo-pagination-disabled) button";
const std::string kPlain = "css:.pagination-next button:not(.disabled)";
const std::string kXpath = "xpath://li[contains(@class, \"pagination-next\")]//button";
const std::string kText = "text:下一页";
// Both filters are compared as the tail of a "listen_start ..." entry in the page log, so they
// have to equal the collectors' own filter strings character for character.
const std::string kAfterSalesFilter = "after_sale/pc/list?appid=1";
const std::string kInterceptFilter = "api/ls/pageServiceOrder?hitGray=true";

using censhuo::testing::ConsoleCapture;

// Record i carries its number in every field. Its time is 1735689600 + i, and 1735689600 is
// 2025-01-01 08:00:00 in China, so record 1 must come out as 08:00:01.
json after_sales_record(int i)
{
    return {{"after_sale_info", {{"apply_time", 1735689600 + i}, {"return_logistics_code", "YT" + std::to_string(i)}}},
            {"order_info", {{"shop_order_id", "A" + std::to_string(i)}}},
            {"text_part", {{"reason_text", "原因" + std::to_string(i)}}}};
}

// Builds records first to first + n - 1. Giving each page its own range, such as (1, 10) and then
// (11, 2), keeps order numbers distinct, so a lost or repeated page shows in the printed lines.
json after_sales_items(int first, int n)
{
    json items = json::array();
    for (int i = first; i < first + n; ++i)
        items.push_back(after_sales_record(i));
    return items;
}

// The doubled braces matter: {{"items", items}} builds an object with one key, while {"items",
// items} alone would become a two-element array.
json after_sales_page(const json& items) { return {{"code", 0}, {"msg", "success"}, {"data", {{"items", items}}}}; }

// The time base is one day after the after-sales one, so record 1 reads 2025-01-02 08:00:01. The
// description holds two clauses because the collector is expected to keep only the part before the
// comma as the reason.
json intercept_record(int i)
{
    return {{"orderNo", "I" + std::to_string(i)},
            {"waybillNo", "W" + std::to_string(i)},
            {"interceptedTime", 1735776000 + i},
            {"strategyDesc", "买家申请拦截，已联系快递"},
            {"packageStatus", "已揽收"}};
}

json intercept_list(int first, int n)
{
    json list = json::array();
    for (int i = first; i < first + n; ++i)
        list.push_back(intercept_record(i));
    return list;
}

// An intercept page; total / pageSize left out when null.
json intercept_page(const json& list, const json& total, const json& page_size)
{
    json data = {{"list", list}};
    // Leaving the key out is not the same as sending null: the collector accepts a missing total
    // but stops on a null one. Tests that need an explicit null build their body by hand.
    if (!total.is_null())
        data["total"] = total;
    // With the key missing the collector is expected to fall back to 10 per page, which is where
    // the 10 in the stop line of the empty-list case comes from.
    if (!page_size.is_null())
        data["pageSize"] = page_size;
    return {{"code", 0}, {"msg", "success"}, {"data", data}};
}

// What the page holds for one next-button look-up.
struct Button {
    std::string key;    // the locator that finds it
    std::string cls;    // its class attribute
    // When set, the collector gets the element but its click throws, and the message names the
    // element, as in "元素不可点击: next1".
    bool click_fails = false;
};

// Fixes the surroundings on which the expected texts depend (origin, time zone, time scale) before
// each test, and turns a list of buttons into look-up answers for the scripted page.
class DyCollectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        censhuo::set_time_scale(1e-6);
        // The final 1 overwrites a value already present, so an origin set in the developer's
        // shell cannot change the addresses the tests expect.
        setenv("CENSHUO_DOUYIN_ORIGIN", kOrigin.c_str(), 1);
        // POSIX zone strings count westward, so "CST-8" means eight hours ahead of UTC. With the
        // sign reversed, each expected clock text would be off by sixteen hours.
        setenv("TZ", "CST-8", 1);
        // Makes the C library reread TZ. Without it, local-time conversion could go on using a
        // zone loaded earlier in the process.
        tzset();
    }

    // Each look-up of a next-button locator takes the next scripted button of
    // that locator (none left: nothing found).
    static void script_buttons(ScriptedPage& page, const std::vector<std::optional<Button>>& buttons)
    {
        // The buttons are grouped by locator first because in_turn takes a locator's whole
        // sequence in one call. Within a group the script order is kept.
        std::map<std::string, std::vector<std::shared_ptr<FakeElement>>> by_key;
        int n = 0;
        for (const auto& b : buttons) {
            // An empty entry is dropped, not queued: it takes no number and no look-up turn. A
            // look-up that finds nothing is therefore scripted by having no button left for that
            // locator.
            if (!b)
                continue;
            // Names run next1, next2 and so on over all locators together. Tests rely on them in
            // the log ("click next1") and in the error text of a failed click.
            auto e = page.element("next" + std::to_string(++n));
            // The loops decide whether a button is disabled from this attribute, so a class such
            // as "x" counts as enabled even though no real pager uses it.
            e->attributes["class"] = b->cls;
            e->click_fails = b->click_fails;
            by_key[b->key].push_back(e);
        }
        for (auto& [key, elements] : by_key)
            page.in_turn(key, elements);
    }
};

int count_page_headers(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    // rfind with start position 0 can match only at the beginning of the line, so this is a prefix
    // test that does not scan the rest. The comparison adds 1 or 0.
    for (const auto& l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

} // namespace

// ---- After-sales -------------------------------------------------------------

TEST_F(DyCollectors, AfterSalesEntryStep)
{
    // Runs the entry step with and without the tab. A missing tab must cost only a different
    // message, and the collection goes on either way.
    for (bool tab_there : {true, false}) {
        ScriptedPage page;
        // The element is created in both rounds but bound to its locator only in the first, so in
        // the second the look-up finds nothing.
        auto label = page.element("tab");
        if (tab_there)
            page.always("text:全部待收货/发货", label);
        // One page and no next button: the loop ends after a single wait, which lets the test
        // expect exactly one entry in wait_timeouts.
        page.responses = {json_item(after_sales_page(after_sales_items(1, 1)))};
        ConsoleCapture out;
        dy::collect_after_sales_data(page);
        const auto lines = out.lines();
        // An ASSERT, not an EXPECT, because the fixed indexes below would read past the end of a
        // shorter output.
        ASSERT_GE(lines.size(), 7u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], std::string(50, '='));
        EXPECT_EQ(lines[2], "开始采集退回件（售后）数据...");
        EXPECT_EQ(lines[3], std::string(50, '='));
        EXPECT_EQ(lines[4], "开始监听售后API接口...");
        EXPECT_EQ(lines[5], tab_there ? "已点击'全部待收货/发货'标签" : "无法找到'全部待收货/发货'标签，尝试继续...");
        EXPECT_EQ(page.visited, std::vector<std::string>{kOrigin + "/ffa/merchant-aftersale-workbench/aftersale/list"});
        // The listener starts after the navigation and before the click that makes the page ask.
        const auto& log = *page.log;
        // Gives the index of the first matching log entry. A text that never occurred gets the
        // log's size, which sorts after every real entry, so a missing left-hand step fails the
        // comparison.
        auto pos = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
        EXPECT_LT(pos("get " + kOrigin + "/ffa/merchant-aftersale-workbench/aftersale/list"),
                  pos("listen_start " + kAfterSalesFilter));
        // Only the round with the tab has a click to put in order. A listener started after it
        // could miss the request that the click sets off.
        if (tab_there) {
            EXPECT_LT(pos("listen_start " + kAfterSalesFilter), pos("click tab"));
        }
        auto label_find = page.calls_of("text:全部待收货/发货");
        ASSERT_EQ(label_find.size(), 1u);
        EXPECT_EQ(label_find[0].timeout, 3.0);
        // The one wait lasts 10 seconds, the same figure the collector quotes in its line about a
        // missing response.
        EXPECT_EQ(page.wait_timeouts, std::vector<double>{10});
    }
}

// Each row scripts responses and buttons, runs the collector once and checks how it stopped. The
// last line printed is the closing total whatever happened, so the reason is looked for in the
// line before it.
TEST_F(DyCollectors, AfterSalesStopRules)
{
    using Buttons = std::vector<std::optional<Button>>;
    struct Case {
        const char* name;
        std::vector<std::optional<censhuo::NetworkItem>> responses;
        Buttons buttons;
        // This can be lower than pages_tried. When the click to page 2 fails, page 2 counts as
        // tried and failed, but its header was never printed, giving 1 header against 2 tried.
        int pages;              // page headers printed
        std::size_t records;    // records returned
        std::string stop_line;  // the line before the closing one
        // Counts look-ups of kAuxo. A page that fails before its records are finished must not
        // look for a button, so such rows expect no look-up for that page.
        int next_lookups;
        int pages_tried, pages_failed; // what the tally learns
    };
    const json fail_msg = {{"code", 1}, {"msg", "系统繁忙，请稍后再试"}, {"data", nullptr}};
    // The first record is good and the second has a time that is no number. The row expects one
    // record, which shows that what was read before the failure is kept.
    const json bad_time = json::array({after_sales_record(1), {{"after_sale_info", {{"apply_time", "soon"}}}}});
    // Take the "Disabled" row: the capital D does not count as disabled, so the button is clicked,
    // page 2 brings 3 + 1 = 4 records, and the second look-up finds nothing. In the code 1 row a
    // third response stays queued, and the 3 records returned show it was not collected.
    const std::vector<Case> cases = {
        {"no next button", {json_item(after_sales_page(after_sales_items(1, 2)))}, {}, 1, 2,
         "未找到下一页按钮，退回件采集完成", 1, 1, 0},
        {"disabled button", {json_item(after_sales_page(after_sales_items(1, 3)))},
         {Button{kAuxo, "auxo-pagination-item-link disabled"}}, 1, 3, "已到达最后一页，退回件采集完成", 1, 1, 0},
        {"\"Disabled\" does not count (case-sensitive)",
         {json_item(after_sales_page(after_sales_items(1, 3))), json_item(after_sales_page(after_sales_items(4, 1)))},
         {Button{kAuxo, "auxo-pagination-item-link Disabled"}}, 2, 4, "未找到下一页按钮，退回件采集完成", 2, 2, 0},
        {"code 1 ends the loop on its page",
         {json_item(after_sales_page(after_sales_items(1, 3))), json_item(fail_msg),
          json_item(after_sales_page(after_sales_items(4, 3)))},
         {Button{kAuxo, "auxo-pagination-item-link"}, Button{kAuxo, "auxo-pagination-item-link"}}, 2, 3,
         "请求失败: 系统繁忙，请稍后再试", 1, 2, 1},
        {"code 1 without msg", {json_item({{"code", 1}})}, {}, 1, 0, "请求失败: 未知错误", 0, 1, 1},
        {"errno alone does not make an after-sales page valid",
         {json_item({{"errno", 0}, {"data", {{"items", after_sales_items(1, 1)}}}})}, {}, 1, 0, "请求失败: 未知错误", 0, 1, 1},
        {"missing response", {}, {}, 1, 0, "退回件采集异常: 第 1 页在 10 秒内没有收到售后列表响应", 0, 1, 1},
        {"missing response on page 2 keeps page 1",
         {json_item(after_sales_page(after_sales_items(1, 3)))}, {Button{kAuxo, "auxo-pagination-item-link"}}, 2, 3,
         "退回件采集异常: 第 2 页在 10 秒内没有收到售后列表响应", 1, 2, 1},
        {"a text body is parsed as JSON", {text_item(after_sales_page(after_sales_items(1, 2)).dump())}, {}, 1, 2,
         "未找到下一页按钮，退回件采集完成", 1, 1, 0},
        {"a text body that is no JSON", {text_item("服务暂时不可用")}, {}, 1, 0,
         "退回件采集异常: 响应不是JSON: 服务暂时不可用", 0, 1, 1},
        {"a record that is not an object: the records before it stay",
         {json_item(after_sales_page(json::array({after_sales_record(1), 5, after_sales_record(3)})))}, {}, 1, 1,
         "退回件采集异常: 记录不是对象: 5", 0, 1, 1},
        {"items that are not an array", {json_item({{"code", 0}, {"data", {{"items", {{"a", 1}}}}}})}, {}, 1, 0,
         "退回件采集异常: 响应的 data.items 不是数组: {\"a\":1}", 0, 1, 1},
        {"a time that cannot be converted ends the loop", {json_item(after_sales_page(bad_time))}, {}, 1, 1,
         "退回件采集异常: 无法转换时间: \"soon\"", 0, 1, 1},
        {"a failed click ends the loop", {json_item(after_sales_page(after_sales_items(1, 3)))},
         {Button{kAuxo, "auxo-pagination-item-link", true}}, 1, 3, "退回件采集异常: 元素不可点击: next1", 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPage page;
        page.responses.assign(c.responses.begin(), c.responses.end());
        script_buttons(page, c.buttons);
        ConsoleCapture out;
        // The tally is an optional out-parameter; the entry-step test calls the collector without
        // one. A new tally per row keeps counts from adding up across rows.
        censhuo::collection::ListTally tally;
        censhuo::ReturnBatch b = dy::collect_after_sales_data(page, &tally);
        const auto lines = out.lines();
        SCOPED_TRACE(out.text());
        EXPECT_EQ(b.size(), c.records);
        EXPECT_EQ(tally.pages_tried, c.pages_tried);
        EXPECT_EQ(tally.pages_failed, c.pages_failed);
        EXPECT_TRUE(b.consistent());
        EXPECT_EQ(count_page_headers(lines, "--- 退回件第 "), c.pages);
        // Needed before lines.size() - 2, which is unsigned and would wrap round to a huge index
        // if fewer than two lines were printed.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "退回件采集完成！共采集 " + std::to_string(c.records) + " 条数据");
        EXPECT_EQ(lines[lines.size() - 2], c.stop_line);
        EXPECT_EQ(page.calls_of(kAuxo).size(), static_cast<std::size_t>(c.next_lookups));
        // An empty timeout means that the collector passed none and left the wait to the page's
        // default.
        for (const auto& f : page.calls_of(kAuxo))
            EXPECT_EQ(f.timeout, std::nullopt) << "the default time-out";
    }
}

// Page 1 holds 10 records and page 2 holds 2, so the output shows that at most three records are
// listed per page while the running total counts them all: 10, then 12.
TEST_F(DyCollectors, AfterSalesPageLinesAndPageTurn)
{
    ScriptedPage page;
    page.responses = {json_item(after_sales_page(after_sales_items(1, 10))),
                      json_item(after_sales_page(after_sales_items(11, 2)))};
    // The second button is found but its class says disabled, so it must end the loop without
    // being clicked.
    script_buttons(page, {Button{kAuxo, "auxo-pagination-item-link"}, Button{kAuxo, "auxo-pagination-item-link disabled"}});
    ConsoleCapture out;
    censhuo::ReturnBatch b = dy::collect_after_sales_data(page);
    const auto lines = out.lines();
    ASSERT_EQ(b.size(), 12u) << out.text();
    const std::vector<std::string> expected = {
        "",
        "--- 退回件第 1 页 ---",
        "采集到 10 条售后记录",
        "  订单号: A1, 快递单号: YT1",
        "  订单号: A2, 快递单号: YT2",
        "  订单号: A3, 快递单号: YT3",
        "累计采集退回件: 10 条",
        "跳转到第 2 页...",
        "",
        "--- 退回件第 2 页 ---",
        "采集到 2 条售后记录",
        "  订单号: A11, 快递单号: YT11",
        "  订单号: A12, 快递单号: YT12",
        "累计采集退回件: 12 条",
        "已到达最后一页，退回件采集完成",
        "退回件采集完成！共采集 12 条数据",
    };
    // Guards the iterator arithmetic below, which would start before the first line if the output
    // were shorter. Only the tail is compared, as the entry step has its own test.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    EXPECT_EQ(field_text(b.tuitime[0]), "2025-01-01 08:00:01");
    // Index 11 is record 12, the second one on page 2, so this also proves that pages are appended
    // in order to one batch.
    EXPECT_EQ(field_text(b.tuireason[11]), "原因12");
    // The page turn: listener restarted before the click, then scroll, then the next wait.
    const auto& log = *page.log;
    auto click = std::find(log.begin(), log.end(), "click next1");
    // Stops here if there was no click, because the lines below dereference the neighbours of this
    // iterator.
    ASSERT_NE(click, log.end());
    EXPECT_EQ(*(click - 1), "listen_start " + kAfterSalesFilter);
    EXPECT_EQ(*(click + 1), "scroll");
    EXPECT_EQ(*(click + 2), "listen_wait");
}

// ---- Intercepts ----------------------------------------------------------------

TEST_F(DyCollectors, InterceptEntryStep)
{
    ScriptedPage page;
    // An empty list with 10 per page is a short page (0 < 10), so the loop ends at once and only
    // the entry step is left to look at.
    page.responses = {json_item(intercept_page(json::array(), 0, 10))};
    ConsoleCapture out;
    dy::collect_intercept_data(page);
    const auto lines = out.lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[2], "开始采集拦截件数据...");
    EXPECT_EQ(lines[4], "开始监听拦截件API接口...");
    EXPECT_EQ(lines[5], "正在刷新页面...");
    EXPECT_EQ(lines[6], "页面刷新完成，开始采集拦截件数据...");
    // Here the reload, not a tab click, makes the page ask for its list, so the listener has to be
    // running before it. Comparing the first four entries as a whole pins down the order and rules
    // out extra steps in between.
    const std::vector<std::string> start(page.log->begin(), page.log->begin() + 4);
    EXPECT_EQ(start, (std::vector<std::string>{"get " + kOrigin + "/ffa/logistics/logistics/interceptModule",
                                                "listen_start " + kInterceptFilter, "reload", "scroll"}));
}

// A list page that cannot be loaded costs its line; the collector then finds no
// response, as on a page without lists, and the page counts as failed.
TEST_F(DyCollectors, AListPageThatDoesNotLoadIsAFailedPage)
{
    for (bool intercepts : {false, true}) {
        SCOPED_TRACE(intercepts ? "intercepts" : "after-sales");
        ScriptedPage page;
        // Unlike get_fails in the next test, this error is caught by the collector: it prints one
        // warning and goes on to wait for a response that does not come.
        page.navigation_error = "net::ERR_CONNECTION_REFUSED";
        ConsoleCapture out;
        censhuo::collection::ListTally tally;
        // The conditional operator evaluates just one branch, so each round runs a single
        // collector on its new page. The batches have different types, hence only their sizes are
        // taken.
        const std::size_t records = intercepts ? dy::collect_intercept_data(page, &tally).size()
                                               : dy::collect_after_sales_data(page, &tally).size();
        const std::string url = kOrigin + (intercepts ? "/ffa/logistics/logistics/interceptModule"
                                                      : "/ffa/merchant-aftersale-workbench/aftersale/list");
        EXPECT_EQ(out.count("⚠️ 列表页面打开失败: 打开网址失败: " + url + " (net::ERR_CONNECTION_REFUSED)"), 1)
            << out.text();
        EXPECT_EQ(records, 0u);
        EXPECT_EQ(tally.pages_tried, 1);
        EXPECT_EQ(tally.pages_failed, 1);
    }
}

// Errors inside the paging loop are printed and end the collection with what was read. A closed
// target during the entry step is different: it must reach the caller as an exception from both
// collectors.
TEST_F(DyCollectors, EntryStepFailuresPassToTheCaller)
{
    ScriptedPage page;
    page.get_fails = true;
    ConsoleCapture out;
    EXPECT_THROW(dy::collect_after_sales_data(page), censhuo::TargetClosedError);
    EXPECT_THROW(dy::collect_intercept_data(page), censhuo::TargetClosedError);
}

// The same scheme as for after-sales, with two more ways to stop: the page count worked out from
// the total, and a page with fewer records than the page size.
TEST_F(DyCollectors, InterceptStopRules)
{
    using Buttons = std::vector<std::optional<Button>>;
    struct Case {
        const char* name;
        std::vector<std::optional<censhuo::NetworkItem>> responses;
        Buttons buttons;
        int pages;
        std::size_t records;
        // Compared as a prefix, unlike in the after-sales test, because the row whose list is no
        // array quotes only the beginning of the JSON text.
        std::string stop_line;
        int next_lookups; // look-ups of the first next-button locator
        int pages_tried, pages_failed; // what the tally learns
    };
    const Button enabled{kAuxo, "auxo-pagination-item-link"};
    // In the first row 25 records at 10 per page make 3 pages. The loop stops after page 3 without
    // a look-up, so only 2 of the 3 scripted buttons are used. In the carry-over row page 1 gives
    // 8 / 4 = 2 pages, and the total of 0 on page 2 must not reset that count.
    const std::vector<Case> cases = {
        {"25 in pages of 10: after page 3 the count ends it without a button",
         {json_item(intercept_page(intercept_list(1, 10), 25, 10)), json_item(intercept_page(intercept_list(11, 10), 25, 10)),
          json_item(intercept_page(intercept_list(21, 5), 25, 10))},
         {enabled, enabled, enabled}, 3, 25, "已完成所有 3 页拦截件采集", 2, 3, 0},
        {"total 0, empty list, no pageSize: the short page ends it",
         {json_item(intercept_page(json::array(), 0, nullptr))}, {enabled}, 1, 0,
         "当前页数据量(0)少于每页数量(10)，已到达最后一页", 0, 1, 0},
        {"a short page ends it when the total says nothing",
         {json_item(intercept_page(intercept_list(1, 4), nullptr, 10))}, {enabled}, 1, 4,
         "当前页数据量(4)少于每页数量(10)，已到达最后一页", 0, 1, 0},
        {"errno 0 without code is valid",
         {json_item({{"errno", 0}, {"errmsg", "success"}, {"data", {{"list", intercept_list(1, 2)}, {"total", 2}, {"pageSize", 10}}}})},
         {}, 1, 2, "已完成所有 1 页拦截件采集", 0, 1, 0},
        {"code 1 ends it on its page",
         {json_item(intercept_page(intercept_list(1, 10), nullptr, 10)), json_item({{"code", 1}, {"msg", "系统繁忙"}})},
         {enabled}, 2, 10, "请求失败: 系统繁忙", 1, 2, 1},
        {"no response", {}, {}, 1, 0, "未获取到有效响应，停止采集", 0, 1, 1},
        {"disabled in any letter case ends it",
         {json_item(intercept_page(intercept_list(1, 10), nullptr, 10))},
         {Button{kAuxo, "auxo-pagination-item-link Is-DISABLED"}}, 1, 10, "下一页按钮已禁用，拦截件采集完成", 1, 1, 0},
        {"the page count carries over a page that reports no total",
         {json_item(intercept_page(intercept_list(1, 4), 8, 4)), json_item(intercept_page(intercept_list(5, 4), 0, 4))},
         {Button{kAuxo, "x"}, Button{kAuxo, "x"}}, 2, 8, "已完成所有 2 页拦截件采集", 1, 2, 0},
        {"no button anywhere", {json_item(intercept_page(intercept_list(1, 10), nullptr, 10))}, {}, 1, 10,
         "未找到下一页按钮，拦截件采集完成", 1, 1, 0},
        {"a failed click has its own line",
         {json_item(intercept_page(intercept_list(1, 10), nullptr, 10))}, {Button{kAuxo, "x", true}}, 1, 10,
         "查找或点击下一页按钮时出错: 元素不可点击: next1", 1, 2, 1},
        {"a positive total with pageSize 0 fails before the page's records are taken",
         {json_item(intercept_page(intercept_list(1, 10), nullptr, 10)), json_item(intercept_page(intercept_list(11, 3), 5, 0))},
         {enabled}, 2, 10, "拦截件采集异常: 每页数量为 0，无法计算总页数（总记录数 5）", 1, 2, 1},
        {"a record that is not an object: the records before it stay",
         {json_item(intercept_page(json::array({intercept_record(1), intercept_record(2), "x", intercept_record(4)}), 4, 10))},
         {}, 1, 2, "拦截件采集异常: 记录不是对象: \"x\"", 0, 1, 1},
        {"a list that is not an array", {json_item(intercept_page({{"0", intercept_record(1)}}, 1, 10))}, {}, 1, 0,
         "拦截件采集异常: 响应的 data.list 不是数组: {\"0\":", 0, 1, 1},
        {"a body that is text holding no JSON", {text_item("服务暂时不可用")}, {}, 1, 0,
         "拦截件采集异常: 响应不是JSON: 服务暂时不可用", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPage page;
        page.responses.assign(c.responses.begin(), c.responses.end());
        script_buttons(page, c.buttons);
        ConsoleCapture out;
        censhuo::collection::ListTally tally;
        dy::InterceptBatch b = dy::collect_intercept_data(page, &tally);
        const auto lines = out.lines();
        SCOPED_TRACE(out.text());
        EXPECT_EQ(b.size(), c.records);
        EXPECT_EQ(tally.pages_tried, c.pages_tried);
        EXPECT_EQ(tally.pages_failed, c.pages_failed);
        // The package status lives beside the batch and is matched to it by index, so it must have
        // one entry per record even when a bad record breaks the page off.
        EXPECT_EQ(b.package_status.size(), c.records);
        EXPECT_TRUE(b.batch.consistent());
        EXPECT_EQ(count_page_headers(lines, "--- 拦截件第 "), c.pages);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "拦截件采集完成！共采集 " + std::to_string(c.records) + " 条数据");
        EXPECT_EQ(lines[lines.size() - 2].rfind(c.stop_line, 0), 0u) << lines[lines.size() - 2];
        EXPECT_EQ(page.calls_of(kAuxo).size(), static_cast<std::size_t>(c.next_lookups));
    }
}

// Each part of an intercept page is read where the loop uses it: the total
// first (with the page size only when a positive total needs the page count),
// then the records, then the page size for the short-page rule. And a paging
// that ended by its own rules with fewer records than the reported total tells
// the tally so: an incomplete list, not a complete one.
TEST_F(DyCollectors, InterceptPartsReadWhereUsedAndShortLists)
{
    // Takes the rest of data as it is, so an explicit null for total or pageSize reaches the
    // collector. intercept_page would leave such a key out.
    auto body = [](const json& list, const json& data_rest) {
        json data = data_rest;
        data["list"] = list;
        return json_item({{"code", 0}, {"msg", "success"}, {"data", data}});
    };
    const Button enabled{kAuxo, "auxo-pagination-item-link"};
    struct Case {
        const char* name;
        std::vector<std::optional<censhuo::NetworkItem>> responses;
        std::vector<std::optional<Button>> buttons;
        std::size_t records;
        std::vector<std::string> lines; // each printed, in this order
        int pages_tried, pages_failed;
        std::optional<std::int64_t> reported_total; // what the tally learns when the paging ended by its rules
        // True only when fewer records were read than reported: 4 of 9 is short, while 4 of 4 and
        // 5 of 4 are not.
        bool short_read;
    };
    // With a total of 9 and no pageSize, the fallback of 10 gives 1 page, so paging ends by its
    // own rule after 4 records and the list is short. With pageSize 4 the same total gives 3
    // pages. In the rows with an unreadable pageSize and no positive total, the records are
    // already taken when the reading fails, so the tally shows 2 tried and 1 failed.
    const std::vector<Case> cases = {
        {"pageSize null without a positive total: the page keeps its records",
         {body(intercept_list(1, 3), {{"total", 0}, {"pageSize", nullptr}})}, {}, 3,
         {"采集到 3 条拦截记录", "累计采集拦截件: 3 条", "拦截件采集异常: data.pageSize 不是整数: null",
          "拦截件采集完成！共采集 3 条数据"},
         2, 1, std::nullopt, false},
        {"pageSize null and no total: the page keeps its records",
         {body(intercept_list(1, 3), {{"pageSize", nullptr}})}, {}, 3,
         {"累计采集拦截件: 3 条", "拦截件采集异常: data.pageSize 不是整数: null"}, 2, 1, std::nullopt, false},
        {"pageSize as text without a positive total: the page keeps its records",
         {body(intercept_list(1, 2), {{"total", 0}, {"pageSize", "10"}})}, {}, 2,
         {"累计采集拦截件: 2 条", "拦截件采集异常: data.pageSize 不是整数: \"10\""}, 2, 1, std::nullopt, false},
        {"pageSize null with a positive total fails before the page's records",
         {body(intercept_list(1, 3), {{"total", 3}, {"pageSize", nullptr}})}, {}, 0,
         {"--- 拦截件第 1 页 ---", "拦截件采集异常: data.pageSize 不是整数: null", "拦截件采集完成！共采集 0 条数据"}, 1, 1,
         std::nullopt, false},
        {"total null fails before the page's records",
         {body(intercept_list(1, 3), {{"total", nullptr}, {"pageSize", 10}})}, {}, 0,
         {"拦截件采集异常: data.total 不是整数: null"}, 1, 1, std::nullopt, false},
        {"the page count ends it before an unreadable pageSize is needed",
         {body(intercept_list(1, 4), {{"total", 8}, {"pageSize", 4}}), body(intercept_list(5, 4), {{"pageSize", nullptr}})},
         {enabled}, 8, {"总记录数: 8, 总页数: 2", "跳转到第 2 页...", "已完成所有 2 页拦截件采集"}, 2, 0, 8, false},
        {"pageSize left out: the count from the fallback 10 stops after 4 of 9",
         {body(intercept_list(1, 4), {{"total", 9}})}, {enabled}, 4,
         {"总记录数: 9, 总页数: 1", "采集到 4 条拦截记录", "已完成所有 1 页拦截件采集", "拦截件采集完成！共采集 4 条数据"}, 1, 0,
         9, true},
        {"no next button before the total is reached",
         {body(intercept_list(1, 4), {{"total", 9}, {"pageSize", 4}})}, {}, 4,
         {"总记录数: 9, 总页数: 3", "未找到下一页按钮，拦截件采集完成"}, 1, 0, 9, true},
        {"a disabled button before the total is reached",
         {body(intercept_list(1, 4), {{"total", 9}, {"pageSize", 4}})}, {Button{kAuxo, "x disabled"}}, 4,
         {"下一页按钮已禁用，拦截件采集完成"}, 1, 0, 9, true},
        {"every record of the total read", {body(intercept_list(1, 4), {{"total", 4}, {"pageSize", 4}})}, {}, 4,
         {"总记录数: 4, 总页数: 1", "已完成所有 1 页拦截件采集"}, 1, 0, 4, false},
        {"more records than the total is no short list",
         {body(intercept_list(1, 5), {{"total", 4}, {"pageSize", 10}})}, {}, 5, {"已完成所有 1 页拦截件采集"}, 1, 0, 4,
         false},
        {"a failed page is counted as such, not as a short list",
         {body(intercept_list(1, 4), {{"total", 9}, {"pageSize", 4}}), json_item({{"code", 1}, {"msg", "系统繁忙"}})},
         {enabled}, 4, {"请求失败: 系统繁忙"}, 2, 1, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPage page;
        page.responses.assign(c.responses.begin(), c.responses.end());
        script_buttons(page, c.buttons);
        ConsoleCapture out;
        censhuo::collection::ListTally tally;
        // Captures the error stream for the collector's run only; it is given back before the
        // checks below report anything.
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        dy::InterceptBatch b = dy::collect_intercept_data(page, &tally);
        error_stream.restore();
        const auto lines = out.lines();
        SCOPED_TRACE(out.text());
        EXPECT_EQ(b.size(), c.records);
        EXPECT_TRUE(b.batch.consistent());
        EXPECT_EQ(b.package_status.size(), c.records);
        // The search for each line begins just after the previous hit. Other lines may stand
        // between the expected ones, but a wrong order is reported as missing.
        long from = 0;
        for (const auto& l : c.lines) {
            long at = -1;
            for (long i = from; i < static_cast<long>(lines.size()); ++i)
                if (lines[i] == l) {
                    at = i;
                    break;
                }
            EXPECT_GE(at, 0) << "missing or out of order: " << l;
            // After a miss the start stays where it was, so the remaining lines are still checked
            // and one missing line does not hide the others.
            if (at >= 0)
                from = at + 1;
        }
        EXPECT_EQ(tally.pages_tried, c.pages_tried);
        EXPECT_EQ(tally.pages_failed, c.pages_failed);
        // Compares two optionals: where a row expects none, a tally that was told a total after a
        // failed page fails the test.
        EXPECT_EQ(tally.reported_total, c.reported_total);
        if (c.reported_total) {
            EXPECT_EQ(tally.records_read, c.records);
        }
        EXPECT_EQ(tally.short_read(), c.short_read);
    }
}

// In each row at most one locator finds a button, and the list of locators tried must end with
// that one. This proves both the order and that the search stops at the first hit.
TEST_F(DyCollectors, InterceptNextButtonLocatorsInOrder)
{
    struct Case {
        const char* name;
        std::optional<std::string> found_by; // the one locator that finds a button
        std::vector<std::string> tried;
        std::string line;
    };
    const Case cases[] = {
        {"auxo", kAuxo, {kAuxo}, "跳转到第 2 页..."},
        {"plain pager", kPlain, {kAuxo, kPlain}, "跳转到第 2 页..."},
        {"any pagination-next list item", kXpath, {kAuxo, kPlain, kXpath}, "跳转到第 2 页..."},
        {"a text 下一页", kText, {kAuxo, kPlain, kXpath, kText}, "跳转到第 2 页..."},
        {"none", std::nullopt, {kAuxo, kPlain, kXpath, kText}, "未找到下一页按钮，拦截件采集完成"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPage page;
        // Page 1 is full (10 of 10) and reports no total, so neither counting rule can end it and
        // the button has to be looked for. Page 2 is short (1 < 10) and ends the loop without a
        // look-up, so the recorded tries all come from page 1.
        page.responses = {json_item(intercept_page(intercept_list(1, 10), nullptr, 10)),
                          json_item(intercept_page(intercept_list(11, 1), nullptr, 10))};
        if (c.found_by)
            script_buttons(page, {Button{*c.found_by, "next-btn"}});
        ConsoleCapture out;
        dy::InterceptBatch b = dy::collect_intercept_data(page);
        std::vector<std::string> tried;
        std::vector<std::optional<double>> timeouts;
        for (const auto& f : page.find_calls) {
            // Other look-ups are left out. Keys and timeouts are pushed together, so the same
            // index in both lists refers to the same call.
            if (f.key == kAuxo || f.key == kPlain || f.key == kXpath || f.key == kText) {
                tried.push_back(f.key);
                timeouts.push_back(f.timeout);
            }
        }
        EXPECT_EQ(tried, c.tried);
        // Only the text locator is given its own limit of 2 seconds; the three before it use the
        // default.
        for (std::size_t i = 0; i < timeouts.size(); ++i)
            EXPECT_EQ(timeouts[i], tried[i] == kText ? std::optional<double>(2) : std::nullopt) << tried[i];
        const auto lines = out.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << out.text();
        // A button that was found brings the one record of page 2, making 10 + 1 = 11. Without it
        // the 10 of page 1 remain.
        EXPECT_EQ(b.size(), c.found_by ? 11u : 10u);
    }
}

TEST_F(DyCollectors, InterceptPageLines)
{
    ScriptedPage page;
    json list = intercept_list(1, 2);
    // A null status is printed as "None" but stored as an empty optional, and both sides are
    // checked below.
    list[1]["packageStatus"] = nullptr;
    list[1]["interceptedTime"] = 1735689600000; // milliseconds: replaced by the current time
    page.responses = {json_item(intercept_page(list, 2, 10))};
    ConsoleCapture out;
    dy::InterceptBatch b = dy::collect_intercept_data(page);
    const auto lines = out.lines();
    const std::vector<std::string> expected = {
        "",
        "--- 拦截件第 1 页 ---",
        "总记录数: 2, 总页数: 1",
        "采集到 2 条拦截记录",
        "  订单号: I1, 包裹状态: 已揽收",
        "  订单号: I2, 包裹状态: None",
        "累计采集拦截件: 2 条",
        "已完成所有 1 页拦截件采集",
        "拦截件采集完成！共采集 2 条数据",
    };
    ASSERT_GE(lines.size(), expected.size());
    // The total of 2 at 10 per page gives 1 page, so the count ends the loop and no button line
    // appears among these.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()), expected);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(field_text(b.batch.tuitime[0]), "2025-01-02 08:00:01");
    EXPECT_EQ(field_text(b.batch.tuireason[0]), "买家申请拦截");
    // The replacement time depends on when the test runs, so only its form is checked: a text
    // other than "None" with the 19 characters of a full date and time.
    EXPECT_NE(field_text(b.batch.tuitime[1]), "None");
    EXPECT_EQ(field_text(b.batch.tuitime[1]).size(), 19u);
    EXPECT_FALSE(b.package_status[1].has_value());
}
