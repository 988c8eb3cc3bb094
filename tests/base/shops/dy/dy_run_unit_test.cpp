// The Douyin collection run with its outside calls replaced (login page, uploader,
// collectors, service browser): the merge and its filter, the statistics, the
// preview and the reason counts, and what happens around a failed login, a failed
// upload and failed clean-up steps. No browser.
#include "base/run/run_context.h"
#include "base/shops/dy/dy_caiji02.h"

#include "base/run/run_options.h"
#include "base/util/console.h"
#include "base/util/pause.h"
#include "base/history/run_history.h"
#include "base/history/skip_uploaded.h"
#include "base/util/stop_request.h"
#include "tests/support/fake_page.h"
#include "sim/core/simulator.h"
#include "tests/support/home_fixture.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace fakepage;
namespace dy = censhuo::dy_caiji02;
using censhuo::field_text;
using censhuo::ReturnBatch;
using censhuo::collection::ListTally;
using censhuo::collection::UploadReport;
using censhuo::collection::UploadState;

namespace {

// The tests script the shop-name element under this exact text, and ShopName looks up the recorded
// finds by it. It therefore has to match the locator the run uses character for character, or the
// run sees a page without a shop name.
const std::string kShopXpath = "xpath://div[@class=\"index_userName__16Isl\"]";

using censhuo::testing::ConsoleCapture;

// Parses the file again at each call, so each caller owns its own document.
json default_douyin_data()
{
    std::ifstream in(censhuo::sim::default_data_folder() / "douyin.json");
    return json::parse(in);
}

// The default data set's lists as the collectors map them, the intercept time
// that is "now" fixed.
ReturnBatch default_after_sales()
{
    ReturnBatch b;
    // The document needs a name here: indexing gives references into it, and before C++23 a
    // temporary in the loop header would be destroyed before the first record is read.
    const json data = default_douyin_data();
    for (const json& r : data["after_sales"]["records"])
        b.add(dy::map_after_sales_record(r));
    return b;
}
dy::InterceptBatch default_intercepts()
{
    dy::InterceptBatch b;
    // Kept in a local for the same lifetime reason as in default_after_sales.
    const json data = default_douyin_data();
    for (const json& r : data["intercept"]["records"])
        b.add(dy::map_intercept_record(r, [] { return std::string("2025-06-01 12:00:00"); }));
    return b;
}

// What the replaced calls received. The account and shop lists keep one entry per call, so
// comparing with a one-element vector also proves that the call was made exactly once. The
// collected counter is shared by both collectors.
struct Calls {
    std::vector<std::string> vorn;
    std::vector<std::string> shop;
    std::vector<ReturnBatch> uploads;
    int collected = 0;
    int closes = 0;
};

// One scripted run. By default the login succeeds, both lists are empty and the uploader accepts
// what it gets; a test changes only the fields its case is about. The functions from deps() point
// back at this object, so it must stay in place and outlive them.
struct RunSetup {
    // Shared, so that the test still holds the page after the run has let go of it and can read
    // how often it was quit.
    std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
    Calls calls;
    ReturnBatch after_sales;
    dy::InterceptBatch intercepts;
    // What each collector's paging met.
    ListTally after_sales_pages;
    ListTally intercept_pages;
    // A test replaces this to refuse, to throw or to answer with an unclear result. The wrapper in
    // deps() has recorded the batch by then.
    std::function<UploadReport(const ReturnBatch&)> upload = [](const ReturnBatch&) { return UploadReport(true); };
    std::function<void()> close = [] {};
    bool login_fails = false;

    // Each function reads the fields when it is called, not when it is built, so a test may still
    // change records, tallies or failures after calling deps(). A test may also overwrite single
    // functions in the returned object.
    dy::RunDeps deps()
    {
        dy::RunDeps d;
        d.set_vorn_account = [this](const std::string& u, const std::string&) { calls.vorn.push_back(u); };
        // A null page is how a failed login is reported to the run; nothing is thrown.
        d.login_dy = [this](const std::string&, const std::string&) {
            return login_fails ? nullptr : std::static_pointer_cast<censhuo::BrowserPage>(page);
        };
        d.set_shop_name = [this](const std::string& n) { calls.shop.push_back(n); };
        // The records and the page tally are set separately, so a test can combine them freely,
        // for example one record with every page failed.
        d.collect_after_sales = [this](censhuo::BrowserPage& tab, ListTally& tally) {
            // EXPECT and not ASSERT: the fatal form returns without a value, which does not
            // compile in a function that has to return a batch.
            EXPECT_EQ(&tab, page.get()) << "the login tab";
            ++calls.collected;
            tally = after_sales_pages;
            return after_sales;
        };
        d.collect_intercept = [this](censhuo::BrowserPage& tab, ListTally& tally) {
            EXPECT_EQ(&tab, page.get()) << "the same tab";
            ++calls.collected;
            tally = intercept_pages;
            return intercepts;
        };
        // The batch is recorded before the scripted answer is asked for, so an upload that throws
        // still counts as an attempt.
        d.process_page_data = [this](const ReturnBatch& b) {
            calls.uploads.push_back(b);
            return upload(b);
        };
        // Counted before the scripted close runs, so a close that throws is still seen as tried;
        // UploadAndCleanUpFailures expects one close in that case too.
        d.close_vorn_browser = [this] {
            ++calls.closes;
            close();
        };
        return d;
    }
};

// Every run writes the run history in the per-user folder: the test's own home.
class DyRunUnit : public TempHome {
protected:
    // The base class goes first, so that the test's own home is set up before anything else
    // happens.
    void SetUp() override
    {
        TempHome::SetUp();
        censhuo::set_time_scale(1e-6);
        // In this POSIX form the sign is reversed: CST-8 means eight hours ahead of UTC. Fixing it
        // keeps the times printed from the data set the same on every machine, and tzset makes the
        // C library take the new value.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
};

} // namespace

// Runs the default data set through the whole path. Eight after-sales records and nine intercepts
// go in; four intercepts (202, 204, 207 and 209) count as not picked up and are dropped, which
// leaves 8 + 5 = 13 records.
TEST_F(DyRunUnit, DefaultDataSetStatisticsPreviewAndReasons)
{
    RunSetup run;
    run.after_sales = default_after_sales();
    run.intercepts = default_intercepts();
    auto shop = run.page->element("shop");
    shop->text_value = "示例抖店";
    run.page->always(kShopXpath, shop);
    ConsoleCapture out;
    censhuo::RunResult result = dy::load_accounts_with(run.deps(), "dy_demo_shop", "pw", "demo", "demo123");
    SCOPED_TRACE(out.text());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 13u);

    // The complete output in order, blank lines and rules included. The comparison is for
    // equality, so a line added, reworded or moved anywhere in the run has to be changed here as
    // well.
    const std::vector<std::string> expected = {
        "接收到的抖音账号: dy_demo_shop",
        "接收到的vorn账号: demo",
        "已设置vorn账号密码到dataup模块",
        "正在登录抖音商家后台...",
        "登录成功，开始采集数据...",
        "店铺名称: dy示例抖店",
        "",
        std::string(50, '='),
        "数据合并与过滤...",
        std::string(50, '='),
        "退回件数据: 8 条",
        "",
        "开始过滤拦截件中的已揽收订单...",
        "✓ 订单 6921000000000000201 包裹状态为'已揽收'，已揽收",
        "  订单 6921000000000000202 包裹状态为空，判定为未揽收",
        "✓ 订单 6921000000000000203 包裹状态为'揽件中'，已揽收",
        "✗ 订单 6921000000000000204 包裹状态为'未发货'，未揽收",
        "✓ 订单 6921000000000000205 包裹状态为'待揽收'，已揽收",
        "✓ 订单 6921000000000000206 包裹状态为'快递员已揽件'，已揽收",
        "  订单 6921000000000000207 包裹状态为空，判定为未揽收",
        "✓ 订单 6921000000000000208 包裹状态为'运输中（已揽收）'，已揽收",
        "✗ 订单 6921000000000000209 包裹状态为'已拦截'，未揽收",
        "拦截件中已揽收订单: 5 条",
        "拦截件中未揽收订单（已过滤）: 4 条",
        "",
        std::string(50, '='),
        "数据采集统计：",
        "  退回件（售后）数据: 8 条",
        "  拦截件数据: 9 条",
        "  拦截件中已揽收: 5 条",
        "  最终上传数据: 13 条",
        std::string(50, '='),
        "",
        "最终数据预览（前10条）：",
        "  1. [退回件] 订单号: 6921000000000000101, 快递单号: YT8800000101, 时间: 2025-01-01 08:00:00",
        "  2. [退回件] 订单号: 6921000000000000102, 快递单号: JT5500000102, 时间: None",
        "  3. [退回件] 订单号: 6921000000000000103, 快递单号: ZTO3300000103, 时间: None",
        "  4. [退回件] 订单号: None, 快递单号: SF1100000104, 时间: 2025-01-01 19:59:59",
        "  5. [退回件] 订单号: 6921000000000000105, 快递单号: None, 时间: None",
        "  6. [退回件] 订单号: , 快递单号: YD6600000106, 时间: 2025-01-03 08:00:00",
        "  7. [退回件] 订单号: 6921000000000000107, 快递单号: , 时间: None",
        "  8. [退回件] 订单号: 6921000000000000108, 快递单号: EMS9900000108, 时间: 2025-01-04 09:20:00",
        "  9. [拦截件] 订单号: 6921000000000000201, 快递单号: YT9900000201, 时间: 2025-01-02 08:00:00",
        "  10. [拦截件] 订单号: 6921000000000000203, 快递单号: JT7700000203, 时间: 2025-01-02 16:00:00",
        "",
        "原因统计：",
        "  不想要了: 2 条",
        "  尺码不合适: 1 条",
        "  质量问题: 1 条",
        "  发错货: 1 条",
        "  七天无理由退货: 1 条",
        "  商品与描述不符: 1 条",
        "  少件/漏发: 1 条",
        "  包装破损: 1 条",
        "  买家申请拦截: 1 条",
        "  地址变更: 1 条",
        "",
        "开始上传 13 条数据到 vorn 系统...",
        "正在处理数据...",
        "✅ 所有数据上传完成",
        "",
        "正在关闭浏览器...",
        "✅ 抖音浏览器已关闭",
        "正在关闭 vorn 浏览器...",
        "✅ 采集结果：数据完整，已全部上传",
        "",
        std::string(50, '='),
        "所有操作完成，程序退出",
        std::string(50, '='),
    };
    EXPECT_EQ(out.lines(), expected);

    // The upload got every after-sales record, then the picked-up intercepts, in order.
    ASSERT_EQ(run.calls.uploads.size(), 1u);
    // A reference is enough because no further run is made in this test; another upload could move
    // the vector's elements.
    const ReturnBatch& up = run.calls.uploads[0];
    EXPECT_TRUE(up.consistent());
    std::vector<std::string> orders;
    for (const auto& f : up.dingno)
        orders.push_back(field_text(f));
    // An absent order number reads None (index 3) and an empty one reads as empty text (index 5),
    // so neither kind of gap drops a record. The kept intercepts follow from index 8: 201, 203,
    // 205, 206 and 208.
    EXPECT_EQ(orders, (std::vector<std::string>{
                          "6921000000000000101", "6921000000000000102", "6921000000000000103", "None",
                          "6921000000000000105", "", "6921000000000000107", "6921000000000000108",
                          "6921000000000000201", "6921000000000000203", "6921000000000000205",
                          "6921000000000000206", "6921000000000000208"}));
    // This reason (order 205) and the one at index 12 (order 208) are uploaded but have no line in
    // the printed counts. Those show ten reasons covering 2 + 9 = 11 records, the other two
    // records being these.
    EXPECT_EQ(field_text(up.tuireason[10]), "价格异常,暂停发货");
    EXPECT_EQ(field_text(up.tuireason[12]), "拦截");
    // Index 11 is order 206, and its time is the fixed "now" that default_intercepts hands to the
    // mapping, so this checks that the supplied clock is used.
    EXPECT_EQ(field_text(up.tuitime[11]), "2025-06-01 12:00:00");
    EXPECT_EQ(run.calls.vorn, std::vector<std::string>{"demo"});
    EXPECT_EQ(run.calls.shop, std::vector<std::string>{"dy示例抖店"});
    EXPECT_EQ(run.page->quits, 1);
    EXPECT_EQ(run.calls.closes, 1);
}

// Of the twelve records, the empty, the absent and the zero reason are left out, while the number
// 7 is counted as text. The nine others give seven lines: 2 + 2 + 1 + 1 + 1 + 1 + 1. The second 甲
// lies beyond the ten previewed records, so its count of 2 shows that the whole batch is counted.
// Equal counts keep the order in which the reasons first appear.
TEST_F(DyRunUnit, ReasonCountsSkipUnsetReasonsAndCoverEveryRecord)
{
    RunSetup run;
    // Twelve after-sales records; reasons "", None, a number, and "甲" at 1 and 12.
    const std::vector<censhuo::Field> reasons = {
        censhuo::Value("甲"), censhuo::Value(""), std::nullopt,      censhuo::Value(std::int64_t{0}),
        censhuo::Value("乙"), censhuo::Value("丙"), censhuo::Value(std::int64_t{7}), censhuo::Value("丁"),
        censhuo::Value("戊"), censhuo::Value("己"), censhuo::Value("乙"), censhuo::Value("甲")};
    for (std::size_t i = 0; i < reasons.size(); ++i)
        run.after_sales.add(censhuo::Value("O" + std::to_string(i)), std::nullopt, censhuo::Value("K"), reasons[i]);
    ConsoleCapture out;
    // No vorn account is passed at all, and the run still collects and uploads.
    auto result = dy::load_accounts_with(run.deps(), "shop", "");
    ASSERT_TRUE(result);
    const long at = out.index_of("原因统计：");
    ASSERT_GE(at, 0) << out.text();
    const auto lines = out.lines();
    // The range covers exactly seven lines, from the one after the heading; both iterators have to
    // come from the same vector.
    const std::vector<std::string> counts(lines.begin() + at + 1, lines.begin() + at + 8);
    EXPECT_EQ(counts, (std::vector<std::string>{"  甲: 2 条", "  乙: 2 条", "  丙: 1 条", "  7: 1 条", "  丁: 1 条",
                                                "  戊: 1 条", "  己: 1 条"}));
    // The blank line right after the seventh count proves that there is no eighth line for one of
    // the skipped reasons.
    EXPECT_EQ(lines[at + 8], "");
    // Left out of the counts, still uploaded.
    ASSERT_EQ(run.calls.uploads.size(), 1u);
    EXPECT_EQ(run.calls.uploads[0].size(), 12u);
    // Every record in the preview is an after-sales one.
    EXPECT_GE(out.index_of("  10. [退回件] 订单号: O9, 快递单号: K, 时间: None"), 0);
    // A negative index means that the line was not printed: the eleventh record is past the
    // preview's limit of ten.
    EXPECT_LT(out.index_of("  11. [退回件] 订单号: O10, 快递单号: K, 时间: None"), 0);
}

// Both intercepts are filtered out, one by its status text and one because it has no status, so
// the merged batch is empty. The run must then skip the preview and the upload but still close
// both browsers.
TEST_F(DyRunUnit, NothingToUpload)
{
    RunSetup run;
    // Intercepted packages, none picked up.
    run.intercepts.add({{censhuo::Value("I1"), censhuo::Value("t"), censhuo::Value("W1"), censhuo::Value("拦截")},
                        censhuo::Value("未发货")});
    // An absent status is treated like an empty one: the message checked below is the one for an
    // empty status.
    run.intercepts.add({{censhuo::Value("I2"), censhuo::Value("t"), censhuo::Value("W2"), censhuo::Value("拦截")},
                        std::nullopt});
    ConsoleCapture out;
    auto result = dy::load_accounts_with(run.deps(), "shop", "", "demo", "");
    SCOPED_TRACE(out.text());
    ASSERT_TRUE(result) << "four empty lists, not absent values";
    // An empty batch is a result that was reached; a failed login returns no batch at all. Callers
    // can tell the two apart by this.
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(result->consistent());
    const long none = out.index_of("没有需要上传的数据");
    ASSERT_GE(none, 0);
    EXPECT_EQ(out.lines()[none - 1], "");
    EXPECT_GT(out.index_of("没有需要上传的数据，跳过上传"), none);
    EXPECT_LT(out.index_of("最终数据预览（前10条）："), 0);
    EXPECT_GE(out.index_of("  订单 I2 包裹状态为空，判定为未揽收"), 0);
    EXPECT_TRUE(run.calls.uploads.empty());
    // A vorn account without its password reaches nobody.
    EXPECT_GE(out.index_of("接收到的vorn账号: demo"), 0);
    EXPECT_TRUE(run.calls.vorn.empty());
    EXPECT_EQ(run.page->quits, 1);
    EXPECT_EQ(run.calls.closes, 1);
}

// Pins the order of the first steps. The vorn account is handed over before the login, so it is
// recorded even here, while the shop name, the collectors, the upload and the closing of the vorn
// browser come later and are never reached.
TEST_F(DyRunUnit, FailedLoginStopsAtOnce)
{
    RunSetup run;
    run.login_fails = true;
    ConsoleCapture out;
    const dy::RunReport report = dy::run_collection(run.deps(), "shop", "pw", "demo", "demo123");
    EXPECT_FALSE(report.batch);
    EXPECT_EQ(out.lines().back(), "登录失败，程序退出") << "no summary after a failed login";
    EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitLoginFailed);
    EXPECT_EQ(run.calls.vorn, std::vector<std::string>{"demo"});
    EXPECT_TRUE(run.calls.shop.empty());
    EXPECT_EQ(run.calls.collected, 0);
    EXPECT_TRUE(run.calls.uploads.empty());
    EXPECT_EQ(run.calls.closes, 0);
}

// A name that was read gets the prefix dy. Empty text therefore leaves just "dy", and a missing or
// unreadable element gives the fixed name 生意好. The last three cases are announced as placeholders,
// yet the batch is uploaded and the exit status stays 0.
TEST_F(DyRunUnit, ShopName)
{
    struct Case {
        const char* name;
        std::optional<std::string> text; // the element's text; absent: no element
        bool read_fails;
        std::string shop;
        std::string line;
        bool stand_in; // the records go out under a placeholder, and the run says so
    };
    const Case cases[] = {
        {"normal", "示例抖店", false, "dy示例抖店", "店铺名称: dy示例抖店", false},
        {"empty", "", false, "dy", "店铺名称: dy", true},
        {"missing", std::nullopt, false, "生意好", "无法获取店铺名称，继续执行...", true},
        {"unreadable", "示例抖店", true, "生意好", "无法获取店铺名称，继续执行...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup run;
        // Without a text no element is scripted, so the lookup itself finds nothing; with
        // read_fails the element is found but reading its text fails. Both have to end in the same
        // fallback name.
        if (c.text) {
            auto e = run.page->element("shop");
            e->text_value = *c.text;
            e->text_fails = c.read_fails;
            run.page->always(kShopXpath, e);
        }
        run.after_sales.add(censhuo::Value("A1"), std::nullopt, censhuo::Value("K1"), censhuo::Value("r"));
        ConsoleCapture out;
        const dy::RunReport report = dy::run_collection(run.deps(), "shop", "");
        EXPECT_EQ(run.calls.shop, std::vector<std::string>{c.shop});
        EXPECT_GE(out.index_of(c.line), 0) << out.text();
        const std::string placeholder = "⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“" + c.shop + "”";
        const long stats_end = out.index_of("  最终上传数据: 1 条");
        ASSERT_GE(stats_end, 0) << out.text();
        const auto lines = out.lines();
        // The placeholder warning sits between the final count and the closing rule of the
        // statistics; with a real name the rule follows at once.
        EXPECT_EQ(lines[stats_end + 1], c.stand_in ? placeholder : std::string(50, '='));
        // A full run ends with the summary, a blank line, a rule, the closing message and a rule,
        // so the summary is the fifth line from the end.
        EXPECT_EQ(lines[lines.size() - 5], c.stand_in ? "⚠️ 采集结果：数据完整，已全部上传；使用占位店铺名称“" + c.shop + "”"
                                                      : "✅ 采集结果：数据完整，已全部上传");
        EXPECT_EQ(report.outcome.exit_status(), 0) << "a stand-in name is said, not a failure";
        // One lookup only: the fallback must not come from repeated attempts, each of which would
        // wait for its time-out.
        const auto finds = run.page->calls_of(kShopXpath);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].timeout, std::nullopt) << "the default time-out";
    }
}

// A failure after the collection must not cost the collected records or the remaining clean-up. In
// each case the batch is still returned, and both browsers are still asked to close once.
TEST_F(DyRunUnit, UploadAndCleanUpFailures)
{
    struct Case {
        const char* name;
        std::function<UploadReport(const ReturnBatch&)> upload;
        bool quit_fails;
        bool close_fails;
        std::vector<std::string> lines;
    };
    // A refused upload and a report with no result print the same line; only a thrown error adds
    // its own text after it. The last two cases upload successfully and fail in one clean-up step
    // each, after which the run goes on to its end.
    const Case cases[] = {
        {"refused upload", [](const ReturnBatch&) { return UploadReport(false); }, false, false, {"❌ 数据上传失败"}},
        {"no vorn account", [](const ReturnBatch&) { return UploadReport(); }, false, false, {"❌ 数据上传失败"}},
        {"upload throws", [](const ReturnBatch&) -> UploadReport { throw std::runtime_error("网络中断"); },
         false, false, {"❌ 数据上传失败: 网络中断"}},
        {"quitting fails, the vorn browser still closes", [](const ReturnBatch&) { return UploadReport(true); }, true,
         false, {"✅ 所有数据上传完成", "关闭抖音浏览器时出错: 浏览器已经退出", "正在关闭 vorn 浏览器..."}},
        {"closing the vorn browser fails", [](const ReturnBatch&) { return UploadReport(true); }, false, true,
         {"✅ 抖音浏览器已关闭", "关闭 vorn 浏览器时出错: 未找到模块"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup run;
        run.after_sales.add(censhuo::Value("A1"), std::nullopt, censhuo::Value("K1"), censhuo::Value("r"));
        run.upload = c.upload;
        run.page->quit_fails = c.quit_fails;
        if (c.close_fails)
            run.close = [] { throw std::runtime_error("未找到模块"); };
        ConsoleCapture out;
        auto result = dy::load_accounts_with(run.deps(), "shop", "");
        SCOPED_TRACE(out.text());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->size(), 1u);
        long at = 0;
        for (const auto& l : c.lines) {
            // The search starts from the previous hit, so the lines have to appear in the listed
            // order, with others allowed between them.
            at = out.index_of(l, at);
            EXPECT_GE(at, 0) << l;
        }
        EXPECT_EQ(run.page->quits, 1);
        EXPECT_EQ(run.calls.closes, 1);
        // The closing rule as last line shows that the run reached its normal end in spite of the
        // failure.
        EXPECT_EQ(out.lines().back(), std::string(50, '='));
    }
}

// Failed pages, the upload's result and an empty shop, as the statistics, the
// summary and the exit status tell them. Every described line stays.
TEST_F(DyRunUnit, OutcomeOfEachKindOfRun)
{
    namespace c11n = censhuo::collection;
    // The inputs are the two tallies, the number of records and the uploader's answer; the rest is
    // what the run has to say about them. An empty statistics list means that no warning may be
    // printed.
    struct Case {
        const char* name;
        ListTally after_sales_pages, intercept_pages;
        int after_sales_records;
        std::optional<UploadReport> upload; // absent: nothing to upload
        std::vector<std::string> statistics; // the lines that close the statistics block
        std::string summary;
        int exit_status;
    };
    // Builds a tally from pages read and pages failed, without any reported total.
    auto pages = [](int read, int failed) {
        ListTally t;
        for (int i = 0; i < read; ++i)
            t.page_read();
        for (int i = 0; i < failed; ++i)
            t.page_failed();
        return t;
    };
    // One page read, with a total reported by the list and the number of records actually read; 9
    // and 4 leave the list five records short although no page failed.
    auto short_list = [&](std::int64_t total, std::size_t read) {
        ListTally t = pages(1, 0);
        t.records_counted(total, read);
        return t;
    };
    // Total and records read are equal, so the tally must not count as short.
    auto read_all = [&](std::int64_t total) { return short_list(total, static_cast<std::size_t>(total)); };
    // Failed pages and short lists add up in one summary. With two failed pages, a single record
    // makes the batch incomplete, while no records at all gives the stronger message that the shop
    // is not empty. An upload whose result is unclear decides the exit status even when a page
    // failed as well, because uploading again could send the records twice.
    const std::vector<Case> cases = {
        {"complete and uploaded", pages(3, 0), pages(3, 0), 2, UploadReport(true), {},
         "✅ 采集结果：数据完整，已全部上传", c11n::kExitOk},
        {"an empty shop: every page read, nothing to upload", pages(1, 0), pages(1, 0), 0, std::nullopt, {},
         "✅ 采集结果：没有需要上传的数据", c11n::kExitOk},
        {"a failed after-sales page, the rest uploaded", pages(1, 1), pages(3, 0), 2, UploadReport(true),
         {"⚠️ 本批数据不完整：1 页采集失败（退回件 1 页）"}, "❌ 采集结果：本批数据不完整（1 页采集失败）",
         c11n::kExitIncomplete},
        {"every page failed after the first record of one", pages(0, 1), pages(0, 1), 1, UploadReport(true),
         {"⚠️ 本批数据不完整：2 页采集失败（退回件 1 页，拦截件 1 页）"}, "❌ 采集结果：本批数据不完整（2 页采集失败）",
         c11n::kExitIncomplete},
        {"every page failed: not an empty shop", pages(0, 1), pages(0, 1), 0, std::nullopt,
         {"❌ 本批数据不完整：尝试采集的 2 页全部失败（退回件 1 页，拦截件 1 页），并不是店铺没有数据"},
         "❌ 采集结果：本批数据不完整（尝试采集的 2 页全部失败）", c11n::kExitIncomplete},
        {"refused upload", pages(1, 0), pages(1, 0), 2, UploadReport(false), {}, "❌ 采集结果：数据上传失败",
         c11n::kExitUploadFailed},
        {"intercepts read short of their reported total", pages(1, 0), short_list(9, 4), 2, UploadReport(true),
         {"⚠️ 本批数据不完整：拦截件列表共 9 条，只采集到 4 条"}, "❌ 采集结果：本批数据不完整（拦截件列表共 9 条，只采集到 4 条）",
         c11n::kExitIncomplete},
        {"a failed after-sales page and a short intercept list", pages(1, 1), short_list(9, 4), 2, UploadReport(true),
         {"⚠️ 本批数据不完整：1 页采集失败（退回件 1 页）", "⚠️ 本批数据不完整：拦截件列表共 9 条，只采集到 4 条"},
         "❌ 采集结果：本批数据不完整（1 页采集失败，拦截件列表共 9 条，只采集到 4 条）", c11n::kExitIncomplete},
        {"every record of the reported total read", pages(1, 0), read_all(9), 2, UploadReport(true), {},
         "✅ 采集结果：数据完整，已全部上传", c11n::kExitOk},
        {"upload that may have gone in, beside a failed intercept page", pages(1, 0), pages(2, 1), 2,
         UploadReport(std::nullopt, true), {"⚠️ 本批数据不完整：1 页采集失败（拦截件 1 页）"},
         "❌ 采集结果：本批数据不完整（1 页采集失败）；上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传",
         c11n::kExitUploadUncertain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup run;
        auto shop = run.page->element("shop");
        shop->text_value = "示例抖店";
        run.page->always(kShopXpath, shop);
        run.after_sales_pages = c.after_sales_pages;
        run.intercept_pages = c.intercept_pages;
        for (int i = 0; i < c.after_sales_records; ++i)
            run.after_sales.add(censhuo::Value("A" + std::to_string(i)), std::nullopt, censhuo::Value("K"),
                                censhuo::Value("r"));
        if (c.upload)
            run.upload = [u = *c.upload](const ReturnBatch&) { return u; };
        ConsoleCapture out;
        const dy::RunReport report = dy::run_collection(run.deps(), "shop", "");
        SCOPED_TRACE(out.text());
        ASSERT_TRUE(report.batch);
        EXPECT_EQ(report.outcome.exit_status(), c.exit_status);
        // With nothing to upload, the outcome has to say that no upload was run, which is
        // different from a failed one.
        EXPECT_EQ(report.outcome.upload(),
                  c.upload ? c.upload->state() : UploadState::not_run);
        const auto lines = out.lines();
        // No intercepts are scripted here, so the final count equals the number of after-sales
        // records.
        const long last_count = out.index_of("  最终上传数据: " + std::to_string(c.after_sales_records) + " 条");
        ASSERT_GE(last_count, 0);
        const std::vector<std::string> closing(lines.begin() + last_count + 1,
                                               lines.begin() + last_count + 1 + static_cast<long>(c.statistics.size()));
        EXPECT_EQ(closing, c.statistics);
        // The slice above has exactly the expected length and would not notice an extra warning;
        // requiring the rule right after it does.
        EXPECT_EQ(lines[last_count + 1 + static_cast<long>(c.statistics.size())], std::string(50, '='));
        if (c.after_sales_records == 0) {
            EXPECT_GE(out.index_of("没有需要上传的数据"), 0);
            EXPECT_GE(out.index_of("没有需要上传的数据，跳过上传"), 0);
        }
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[lines.size() - 5], c.summary);
        // The summary comes after the closing of the vorn browser, so it is not buried under the
        // clean-up messages.
        EXPECT_EQ(lines[lines.size() - 6], "正在关闭 vorn 浏览器...");
        // Both browsers are closed whatever the outcome.
        EXPECT_EQ(run.page->quits, 1);
        EXPECT_EQ(run.calls.closes, 1);
    }
}

// The run history of Douyin runs: the first run keeps every record with the line
// sent; with skipping on, a second identical run sends nothing and says so; with
// skipping off everything goes again; a changed record alone is sent.
TEST_F(DyRunUnit, RunHistoryAndSkippingWhatWasUploaded)
{
    namespace history = censhuo::history;
    using censhuo::collection::UploadReport;
    // One setup serves all four runs, so the recorded uploads pile up: the indexes below count
    // uploads over the whole test, and a run that sends nothing adds none.
    RunSetup run;
    run.after_sales = default_after_sales();
    run.intercepts = default_intercepts();
    auto shop = run.page->element("shop");
    shop->text_value = "示例抖店";
    run.page->always(kShopXpath, shop);
    // The back office takes every line it gets.
    auto one_run = [&](bool skip) {
        dy::RunDeps deps = run.deps();
        // The uploader reports how many lines were accepted, as text and equal to the batch size,
        // with no failures. The history can then mark every record of the batch as accepted.
        deps.process_page_data = [&run](const ReturnBatch& b) {
            run.calls.uploads.push_back(b);
            UploadReport report(true);
            report.success_count = std::to_string(b.size());
            report.failure_count = "0";
            return report;
        };
        censhuo::run::RunContext context;
        context.options.skip_uploaded = skip;
        // The scope has to be a named object: it covers the run until the lambda returns, while an
        // unnamed one would end on the same line and the skip option would not apply.
        const censhuo::run::Scope scope(std::move(context));
        ConsoleCapture out;
        dy::load_accounts_with(deps, "dy_demo_shop", "pw", "demo", "demo123");
        return out.lines();
    };
    auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    // Skipping is already on, but the history is still empty, so all 13 records go out.
    one_run(true);
    ASSERT_EQ(run.calls.uploads.size(), 1u);
    // A copy, since later runs append to the same vector and could move its elements away from
    // under a reference.
    const ReturnBatch first = run.calls.uploads[0];
    const std::vector<std::string> lines = history::batch_lines(first, "dy示例抖店");

    const auto second = one_run(true);
    EXPECT_EQ(run.calls.uploads.size(), 1u) << "nothing sent again";
    EXPECT_TRUE(has(second, "已跳过 13 条已上传记录"));
    EXPECT_TRUE(has(second, "全部记录此前均已上传，本次没有需要上传的数据"));
    EXPECT_FALSE(has(second, "开始上传 13 条数据到 vorn 系统..."));
    // Not a batch kept back: the summary says there was nothing to upload.
    EXPECT_TRUE(has(second, "✅ 采集结果：没有需要上传的数据"));

    one_run(false);
    ASSERT_EQ(run.calls.uploads.size(), 2u);
    EXPECT_EQ(run.calls.uploads[1].size(), 13u) << "without skipping every record goes again";

    // A changed reason makes this record differ from what was uploaded before, so it counts as
    // new; the other 12 are skipped and the upload holds this one alone.
    run.after_sales.tuireason[0] = censhuo::Value("原因改了");
    const auto fourth = one_run(true);
    EXPECT_TRUE(has(fourth, "已跳过 12 条已上传记录"));
    ASSERT_EQ(run.calls.uploads.size(), 3u);
    ASSERT_EQ(run.calls.uploads[2].size(), 1u);
    EXPECT_EQ(field_text(run.calls.uploads[2].tuireason[0]), "原因改了");

    // Opened at the default path, which is where the runs above wrote, inside the test's own home.
    history::RunHistory h(history::RunHistory::default_path());
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 4u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.platform, history::Platform::dy);
        EXPECT_EQ(r.shop_account, "dy_demo_shop");
        EXPECT_EQ(r.vorn_account, "demo");
        EXPECT_EQ(r.shop_name, std::optional<std::string>("dy示例抖店"));
        EXPECT_TRUE(r.finished.has_value());
        // The three counts describe what was collected and merged, not what was sent, so they are
        // the same in all four runs: 8 after-sales records, 5 picked-up intercepts and 13
        // together, even where 13 or 12 were skipped.
        EXPECT_EQ(r.after_sales_count, std::optional<std::int64_t>(8));
        EXPECT_EQ(r.intercept_count, std::optional<std::int64_t>(5));
        EXPECT_EQ(r.record_count, 13);
    }
    // Newest first: the changed record, the run without skipping, the skipping run, the first.
    EXPECT_EQ(runs[3].lines_sent, std::optional<std::int64_t>(13));
    EXPECT_TRUE(runs[3].accepted_all);
    EXPECT_EQ(runs[3].result, "数据完整，已全部上传");
    EXPECT_EQ(runs[2].skipped_count, 13);
    // Absent and not zero, so that a run that submitted nothing can be told from one whose
    // submission held no lines.
    EXPECT_FALSE(runs[2].lines_sent.has_value()) << "nothing was submitted";
    EXPECT_EQ(runs[2].result, "没有需要上传的数据");
    EXPECT_EQ(runs[1].skipped_count, 0);
    EXPECT_EQ(runs[1].lines_sent, std::optional<std::int64_t>(13));
    EXPECT_EQ(runs[0].skipped_count, 12);
    EXPECT_EQ(runs[0].lines_sent, std::optional<std::int64_t>(1));
    EXPECT_TRUE(runs[0].accepted_all);

    // Each record with the line that went out for it.
    const auto records = h.records(runs[3].id);
    // The sizes are checked first because the loop uses the same index for the records and the
    // expected lines.
    ASSERT_EQ(records.size(), lines.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].upload_line, lines[i]);
        EXPECT_EQ(records[i].state, history::RecordState::accepted);
    }
    // Skipped records are kept in the history too, with a state of their own.
    for (const auto& r : h.records(runs[2].id))
        EXPECT_EQ(r.state, history::RecordState::skipped);
}

// A login that fails, a run that a failure leaves, and a run whose list could
// not be collected are recorded as such.
TEST_F(DyRunUnit, FailedLoginAndFailedRunAreRecorded)
{
    namespace history = censhuo::history;
    {
        RunSetup run;
        run.login_fails = true;
        ConsoleCapture out;
        dy::load_accounts_with(run.deps(), "shop", "pw", "demo", "demo123");
    }
    {
        // A browser that cannot start: the failure leaves the run.
        RunSetup run;
        // The setup stays usable as a whole; only the login function in this copy is replaced,
        // here by one that throws instead of returning a null page.
        dy::RunDeps deps = run.deps();
        deps.login_dy = [](const std::string&, const std::string&) -> std::shared_ptr<censhuo::BrowserPage> {
            throw std::runtime_error("无法启动浏览器");
        };
        ConsoleCapture out;
        // The error still reaches the caller; writing the history must not swallow it. The checks
        // below show that this run was nevertheless marked as finished.
        EXPECT_THROW(dy::load_accounts_with(deps, "shop", "", "demo", "demo123"), std::runtime_error);
    }
    {
        // The browser gone before the intercept list: the after-sales records are kept.
        RunSetup run;
        run.after_sales = default_after_sales();
        auto shop = run.page->element("shop");
        shop->text_value = "示例抖店";
        run.page->always(kShopXpath, shop);
        dy::RunDeps deps = run.deps();
        // Throws before touching the tally, so the one failed page reported below has to be added
        // by the run itself.
        deps.collect_intercept = [](censhuo::BrowserPage&, ListTally&) -> dy::InterceptBatch {
            throw censhuo::TargetClosedError("标签页已关闭");
        };
        ConsoleCapture out;
        dy::load_accounts_with(deps, "shop", "", "demo", "demo123");
    }
    history::RunHistory h(history::RunHistory::default_path());
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 3u);
    // Runs are listed newest first, so index 2 is the failed login, 1 the browser that did not
    // start and 0 the lost intercept list.
    EXPECT_EQ(runs[2].result, "商家后台登录失败");
    // The name is read from the page after the login, so a failed login leaves it absent.
    EXPECT_FALSE(runs[2].shop_name.has_value());
    EXPECT_EQ(runs[1].result, "采集异常中止");
    EXPECT_TRUE(runs[1].finished.has_value());
    EXPECT_FALSE(runs[1].lines_sent.has_value());
    EXPECT_EQ(runs[0].result, "本批数据不完整（1 页采集失败）");
    EXPECT_TRUE(runs[0].finished.has_value());
    EXPECT_EQ(runs[0].after_sales_count, std::optional<std::int64_t>(8));
    // Zero and not absent: the run went on with an empty intercept list, and the eight after-sales
    // records were kept.
    EXPECT_EQ(runs[0].intercept_count, std::optional<std::int64_t>(0));
    EXPECT_EQ(runs[0].record_count, 8);
    EXPECT_EQ(h.records(runs[0].id).size(), 8u);
}

// A stopped run is recorded as stopped wherever the stop landed, the login's
// watch included: not as a run that did not end normally.
TEST_F(DyRunUnit, AStoppedRunIsRecordedAsStopped)
{
    namespace history = censhuo::history;
    namespace stop = censhuo::stop;
    for (const bool in_login : {true, false}) {
        SCOPED_TRACE(in_login ? "during the login" : "during the after-sales list");
        stop::StopSource source;
        // The run learns of the stop through this context. The source is declared before it and so
        // outlives both the scope and the token in it.
        const censhuo::run::Scope scope(censhuo::run::RunContext{source.token()});
        RunSetup run;
        run.after_sales = default_after_sales();
        dy::RunDeps deps = run.deps();
        // Kept aside before the function is replaced; calling it through deps inside the new
        // function would call the new function again without end.
        const auto login = deps.login_dy;
        deps.login_dy = [&](const std::string& u, const std::string& p) -> std::shared_ptr<censhuo::BrowserPage> {
            if (in_login) {
                // The request alone is not enough here: the login has to leave by the exception,
                // as a wait that notices the stop would.
                source.request_stop();
                throw stop::Stopped{};
            }
            return login(u, p);
        };
        const auto collect = deps.collect_after_sales;
        deps.collect_after_sales = [&](censhuo::BrowserPage& tab, ListTally& tally) {
            // The collector asks for the stop but returns its records normally, so the run has to
            // notice the request itself before it uploads anything.
            source.request_stop();
            return collect(tab, tally);
        };
        ConsoleCapture out;
        dy::load_accounts_with(deps, "shop", "pw", "demo", "demo123");
        // Output goes back to the console before the checks, so that a failure message is not
        // captured; the captured lines can still be read.
        out.restore();
        ASSERT_FALSE(out.lines().empty());
        EXPECT_EQ(out.lines().back(), "采集已停止");
    }
    history::RunHistory h(history::RunHistory::default_path());
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.result, "采集已停止");
        EXPECT_TRUE(r.finished.has_value());
        EXPECT_FALSE(r.lines_sent.has_value()) << "nothing was uploaded";
    }
}

// A collector whose entry step fails (the browser gone while paging, a list page
// that does not load) costs its own list only: the run goes on with what the
// other list collected, uploads it, closes both browsers and reports an
// incomplete batch, the way the Pinduoduo run treats a tab that fails.
TEST_F(DyRunUnit, FailedCollectorEntryCostsOnlyItsList)
{
    namespace c11n = censhuo::collection;
    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit the collector's signature.
    auto fails = [](censhuo::BrowserPage&, ListTally&) -> dy::InterceptBatch {
        throw censhuo::TargetClosedError("标签页已关闭");
    };
    auto after_fails = [](censhuo::BrowserPage&, ListTally&) -> ReturnBatch {
        throw censhuo::TargetClosedError("浏览器已断开");
    };
    // The two flags choose which collector throws; the other one returns the default data set's
    // list.
    struct Case {
        const char* name;
        bool after_sales_fails, intercept_fails;
        std::size_t uploaded;               // records handed to the uploader (0: no upload)
        std::vector<std::string> lines;     // each printed, in this order
        std::string statistics, summary;
    };
    // Losing the intercepts leaves 8 records, and losing the after-sales list leaves the 5
    // picked-up ones. Each lost list counts as one failed page, so losing both gives two failed
    // pages and no records, which has to be told as a failure and not as an empty shop.
    const std::vector<Case> cases = {
        {"the intercept list", false, true, 8,
         {"采集拦截件数据时出错: 标签页已关闭", "  退回件（售后）数据: 8 条", "  拦截件数据: 0 条",
          "开始上传 8 条数据到 vorn 系统...", "✅ 所有数据上传完成"},
         "⚠️ 本批数据不完整：1 页采集失败（拦截件 1 页）", "❌ 采集结果：本批数据不完整（1 页采集失败）"},
        {"the after-sales list", true, false, 5,
         {"采集退回件数据时出错: 浏览器已断开", "  退回件（售后）数据: 0 条", "  拦截件中已揽收: 5 条",
          "开始上传 5 条数据到 vorn 系统..."},
         "⚠️ 本批数据不完整：1 页采集失败（退回件 1 页）", "❌ 采集结果：本批数据不完整（1 页采集失败）"},
        {"both lists", true, true, 0,
         {"采集退回件数据时出错: 浏览器已断开", "采集拦截件数据时出错: 标签页已关闭", "没有需要上传的数据，跳过上传"},
         "❌ 本批数据不完整：尝试采集的 2 页全部失败（退回件 1 页，拦截件 1 页），并不是店铺没有数据",
         "❌ 采集结果：本批数据不完整（尝试采集的 2 页全部失败）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSetup run;
        run.after_sales = default_after_sales();
        run.intercepts = default_intercepts();
        auto shop = run.page->element("shop");
        shop->text_value = "示例抖店";
        run.page->always(kShopXpath, shop);
        dy::RunDeps deps = run.deps();
        if (c.after_sales_fails)
            deps.collect_after_sales = after_fails;
        if (c.intercept_fails)
            deps.collect_intercept = fails;
        ConsoleCapture out;
        // The error stream is captured apart from the normal output, since the traceback goes
        // there while the short message goes to the console lines.
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        const dy::RunReport report = dy::run_collection(deps, "shop", "");
        const std::string errors = error_stream.take();
        SCOPED_TRACE(out.text());
        ASSERT_TRUE(report.batch);
        // The batch is present even when both lists failed; it is then empty, unlike after a
        // failed login.
        EXPECT_EQ(report.batch->size(), c.uploaded);
        EXPECT_EQ(report.outcome.exit_status(), c11n::kExitIncomplete);
        if (c.uploaded) {
            ASSERT_EQ(run.calls.uploads.size(), 1u);
            EXPECT_EQ(run.calls.uploads[0].size(), c.uploaded);
        } else {
            EXPECT_TRUE(run.calls.uploads.empty());
        }
        long from = 0;
        for (const auto& l : c.lines) {
            const long at = out.index_of(l, from);
            EXPECT_GE(at, 0) << "missing or out of order: " << l;
            // Moves past a line only when it was found, so after one missing line the others are
            // still searched from the last good place.
            if (at >= 0)
                from = at + 1;
        }
        EXPECT_GE(out.index_of(c.statistics), 0) << c.statistics;
        const auto lines = out.lines();
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[lines.size() - 5], c.summary);
        EXPECT_NE(errors.find("Traceback"), std::string::npos) << errors;
        // The clean-up runs as after any other run.
        EXPECT_EQ(run.page->quits, 1);
        EXPECT_EQ(run.calls.closes, 1);
    }
}

namespace censhuo::modules {
// Declared by hand, so the signatures must match the definitions exactly: a different parameter
// list would declare another overload and fail at link time.
void register_dy_caiji02(censhuo::Module& module);
void register_dy_login(censhuo::Module& module);
} // namespace censhuo::modules

// What other modules find by name: the window's run, and the two small
// functions with text in and out.
TEST(DyModules, EntriesFoundByName)
{
    namespace entries = censhuo::entries;
    // A module object of the test's own, filled by calling the registration directly, so the
    // lookups see just what that function registers.
    censhuo::Module caiji("dy_caiji02");
    censhuo::modules::register_dy_caiji02(caiji);
    EXPECT_TRUE(caiji.entry(entries::dy_run));
    EXPECT_TRUE(caiji.entry(entries::dy_load_accounts));
    EXPECT_TRUE(caiji.entry(entries::dy_collect_after_sales));
    // The account window looks its run up under this signature.
    EXPECT_TRUE((caiji.entry<censhuo::RunResult(const std::string&, const std::string&, const std::string&,
                                                const std::string&)>("dyopen")));

    auto extract = caiji.entry(entries::dy_extract_reason);
    ASSERT_TRUE(extract);
    // The leading full-width space is dropped and the text is cut at the full-width comma. The
    // plain comma inside the reason is not a separator and stays.
    EXPECT_EQ(extract("　价格异常,暂停发货，商家拦截"), "价格异常,暂停发货");
    EXPECT_EQ(extract(""), "");

    auto picked = caiji.entry(entries::dy_check_package_picked);
    ASSERT_TRUE(picked);
    // Covers the three answers of the check: empty status, picked up and not picked up. Each has
    // its own opening and wording, and the expected line includes the line break because the whole
    // captured text is compared.
    struct Case {
        const char* status;
        bool picked;
        const char* line;
    };
    const Case cases[] = {
        {"", false, "  订单 A1 包裹状态为空，判定为未揽收\n"},
        {"运输中（已揽收）", true, "✓ 订单 A1 包裹状态为'运输中（已揽收）'，已揽收\n"},
        {"已拦截", false, "✗ 订单 A1 包裹状态为'已拦截'，未揽收\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture text;
        const bool got = picked(c.status, "A1");
        // Restored before the checks so that their messages are not captured.
        text.restore();
        EXPECT_EQ(got, c.picked) << c.status;
        EXPECT_EQ(text.text(), c.line);
    }

    // The login entries are registered by a module of their own, separate from the collection's.
    censhuo::Module login("dy_login");
    censhuo::modules::register_dy_login(login);
    EXPECT_TRUE(login.entry(entries::login_dy));
    EXPECT_TRUE(login.entry(entries::dy_login_main));
}
