// The Taobao run's decisions on a scripted page (no browser): what it does after
// the login, the shop name, the filter's locators in order, which captured item
// it takes, and the upload step with an uploader that offers a batch operation
// or none (looked up by name).
#include "base/shops/tb/tb_caiji02.h"

#include "base/modules/module_entries.h"
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/history/run_history.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_page.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

using namespace fakepage;
using censhuo::testing::ConsoleCapture;
using censhuo::Field;
using censhuo::ReturnBatch;
using censhuo::collection::UploadState;
namespace c11n = censhuo::collection;
using nlohmann::json;
namespace tb = censhuo::tb_caiji02;
namespace entries = censhuo::entries;

namespace {

// SetUp hands this origin to the run through an environment variable, and the expected "get" event
// in StepsInOrderOnTheLoginTab is built from the same constant, so the two can't drift apart.
const std::string kSeller = "http://tbseller.localhost:1";
const std::string kApiHost = "tbapi.localhost:1";
const std::string kApiPath = "/h5/mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2/";
// Contains kApiHost + kApiPath, the text the run gives to the listener, followed by a version and
// query. The listener's filter has neither scheme nor version, so keep this URL built from the two
// constants.
const std::string kApiUrl = "http://" + kApiHost + kApiPath + "1.0/?api=mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2";
// The look-ups, as the fake page keys them.
const std::string kShop = "css:div[class*=\"shopName\"]";
// The order is part of what is tested: the run tries these from index 0 upwards, and the tests
// refer to a locator by its index here.
const std::string kFilters[] = {
    "xpath://span[contains(@class, \"next-radio-label\") and text()=\"待商家收货\"]",
    "xpath://label[contains(text(), \"待商家收货\")]",
    "xpath://span[contains(text(), \"待商家收货\")]",
    "css:span:contains(\"待商家收货\")",
};

// A dispute with only an order number, a reason and a count. It has no time and no logistics,
// which is why UploadStep expects "" and "暂无退货物流信息" for those columns, and "不想要了 (件数: 2)" for the
// reason. The extra braces around the title/value pair matter: nlohmann::json reads a list of
// string-keyed pairs as an object, and the outer pair makes "numbers" an array holding that one
// object.
json dispute(const std::string& order)
{
    return {{"disputeHeaderVO", {{"numbers", {{{"title", "订单编号 "}, {"value", order}}}}}},
            {"disputeBodyVO", {{"reasonInfo", {{"refundReason", "不想要了"}, {"count", "2"}}}}}};
}

// Wraps the list at data.resultData.disputeGridInfoVO.disputeGridVOList. There is no "ret" member,
// and the run accepts the reply without one; a case that needs "ret" adds it itself.
json body_of(const json& list)
{
    return {{"data", {{"resultData", {{"disputeGridInfoVO", {{"disputeGridVOList", list}}}}}}}};
}

// The status is 200 for every item, so cases differ by URL and body alone. A string body is marked
// as not JSON; null, objects and arrays are marked as JSON.
censhuo::NetworkItem item(const std::string& url, const json& body)
{
    censhuo::NetworkItem i;
    i.url = url;
    i.response.status = 200;
    i.response.body = body;
    i.response.is_json = !body.is_string();
    return i;
}

std::vector<std::string> orders(const ReturnBatch& b)
{
    std::vector<std::string> out;
    for (const Field& f : b.dingno)
        out.push_back(censhuo::field_text(f));
    return out;
}

// Matches whole lines, not parts of them, so a line with extra text around the wanted words is not
// counted.
int count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool has(const std::vector<std::string>& lines, const std::string& line) { return count(lines, line) > 0; }

// What the run passed to its dependencies, filled by the lambdas in deps(). It builds up over
// several runs in one test, so a loop that compares it has to reset it for each case, as ShopName
// does.
struct Calls {
    std::vector<std::string> vorn;
    std::vector<std::string> shop;
    int lookups = 0;
};

class TbRunFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // The run writes its history below the home directory; a temporary one keeps the tests off
        // the user's real history. googletest builds a new fixture for each test, so each test
        // starts with an empty home, while the cases looped inside one test share it.
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        setenv("CENSHUO_TAOBAO_SELLER_ORIGIN", kSeller.c_str(), 1);
        setenv("CENSHUO_TAOBAO_API_HOST", kApiHost.c_str(), 1);
        // Shortens the run's waits to a hundredth. The gap the run passes to the page is not
        // scaled: the fake page still records it as 15.
        censhuo::set_time_scale(0.01);
        page = std::make_shared<ScriptedPage>();
    }

    // Deps around the fake page; the uploader offers `upload` (none when empty).
    tb::RunDeps deps(tb::UploadFn upload = {})
    {
        // The lambdas capture `this` and read `page` when they are called, so a test may replace
        // or script the page after building the deps. They must not be used after the fixture is
        // gone. `upload` is captured by copy.
        tb::RunDeps d;
        // Keeps the user name and drops the password, so a test can tell that the account was
        // handed on but not which password came with it.
        d.set_vorn_account = [this](const std::string& u, const std::string&) { calls.vorn.push_back(u); };
        d.login_tb = [this](const std::string&, const std::string&) { return page; };
        d.set_shop_name = [this](const std::string& n) { calls.shop.push_back(n); };
        d.find_upload = [this, upload] {
            ++calls.lookups;
            return upload;
        };
        return d;
    }

    // Runs the collection with a vorn password, so the account is handed on. The console capture
    // lives only for this call; the printed lines are copied to `lines` before it ends.
    tb::RunReport run(const tb::RunDeps& d, std::vector<std::string>& lines)
    {
        ConsoleCapture out;
        auto r = tb::run_collection(d, "tb_shop", "pw", "demo", "demo123");
        lines = out.lines();
        return r;
    }

    // Shared with the run through login_tb. Tests that loop over cases put a new page here for
    // each one, or events and scripted failures of the previous case would carry over.
    std::shared_ptr<ScriptedPage> page;
    Calls calls;

private:
    QTemporaryDir home_;
};

} // namespace

TEST_F(TbRunFake, NoPageFromTheLoginEndsTheRun)
{
    tb::RunDeps d = deps();
    // A null page stands for a failed login.
    d.login_tb = [](const std::string&, const std::string&) { return nullptr; };
    ConsoleCapture out;
    // Called directly and not through run(), because run() passes a vorn password and this case
    // needs an empty one. That also explains why the "已设置vorn账号密码" line is absent from the
    // expected output.
    const tb::RunReport r = tb::run_collection(d, "tb_shop", "pw", "demo", "");
    EXPECT_FALSE(r.batch.has_value());
    EXPECT_EQ(r.outcome.exit_status(), c11n::kExitLoginFailed);
    const std::vector<std::string> expected = {"接收到的淘宝账号: tb_shop", "接收到的vorn账号: demo",
                                               "正在登录淘宝商家后台...", "登录失败，程序退出"};
    EXPECT_EQ(out.lines(), expected);
    EXPECT_TRUE(calls.vorn.empty()); // no password: the account is not handed on
    EXPECT_TRUE(calls.shop.empty());
    EXPECT_EQ(calls.lookups, 0);
}

TEST_F(TbRunFake, StepsInOrderOnTheLoginTab)
{
    auto shop = page->add(kShop);
    shop->own = {"示例", "淘宝店"};
    // Only the second locator exists, so the run has to look up the first, miss it and go on to
    // this one. The event list below shows both look-ups and a single click.
    auto filter = page->add(kFilters[1]);
    page->captured = {item(kApiUrl, body_of(json::array({dispute("A1"), dispute("A2")})))};
    std::vector<std::string> lines;
    const tb::RunReport report = run(deps(), lines);
    const censhuo::RunResult& r = report.batch;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(orders(*r), (std::vector<std::string>{"A1", "A2"}));
    // Complete, and nothing to upload to by design: no failure.
    EXPECT_EQ(report.outcome.exit_status(), c11n::kExitOk);
    EXPECT_EQ(report.outcome.upload(), UploadState::not_run);
    EXPECT_EQ(report.outcome.summary_line(), "✅ 采集结果：数据完整，共 2 条，未上传到 vorn 系统");
    EXPECT_EQ(calls.vorn, std::vector<std::string>{"demo"});
    EXPECT_EQ(calls.shop, std::vector<std::string>{"示例淘宝店"});

    // Compared as a prefix, and the last line separately; what is printed between them is left
    // open here.
    const std::vector<std::string> head = {
        "接收到的淘宝账号: tb_shop", "接收到的vorn账号: demo", "已设置vorn账号密码到dataup模块", "正在登录淘宝商家后台...",
        "登录成功，开始采集售后数据...", "店铺名称: 示例淘宝店", "开始监听API请求...", "已点击'待商家收货'标签",
        "等待API响应...", "找到目标API响应", "API响应数据获取成功", "找到 2 条售后记录"};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(lines.back(), "未找到批量上传函数，请检查dataup模块");

    // The whole sequence is pinned, not just its members. Listening has to start before the filter
    // is clicked, since the click triggers the request whose reply is wanted; started later, the
    // listener could miss it.
    const std::vector<std::string> events = {
        "get " + kSeller + "/home.htm/trade-platform/refund-list",
        "find " + kShop,
        "listen_clear",
        "listen_start " + kApiHost + kApiPath,
        "find " + kFilters[0],
        "find " + kFilters[1],
        "click " + kFilters[1],
        "scroll",
        "listen_steps",
    };
    EXPECT_EQ(page->events(), events);
    // Each look-up with the facility's default time-out; the replies gathered until 15 s pass without one.
    for (const auto& f : page->find_calls)
        EXPECT_EQ(f.timeout, std::nullopt) << f.key;
    EXPECT_EQ(page->step_gaps, std::vector<double>{15});
    // The platform browser stays open.
    EXPECT_EQ(filter->actions, std::vector<std::string>{"click"});
    EXPECT_TRUE(page->alive());
}

TEST_F(TbRunFake, ShopName)
{
    struct Case {
        const char* name;
        bool element;
        bool fails; // reading its text fails
        std::vector<std::string> own;
        std::string line, shop;
        bool stand_in; // the run says the records carry a name that is not the shop's own
    };
    const std::vector<Case> cases = {
        {"own text nodes joined", true, false, {"示例", "淘宝店"}, "店铺名称: 示例淘宝店", "示例淘宝店", false},
        // Joined first, trimmed at the ends only: blanks next to a child element stay.
        {"blanks beside a child stay", true, false, {"\n  示例 ", " 淘宝店\n"}, "店铺名称: 示例  淘宝店", "示例  淘宝店",
         false},
        {"a blank node between two names", true, false, {"示例", "\u3000", "淘宝店"}, "店铺名称: 示例\u3000淘宝店",
         "示例\u3000淘宝店", false},
        {"blank nodes only: empty name used", true, false, {"\n  ", "  \n"}, "店铺名称: ", "", true},
        {"no own text: empty name used", true, false, {}, "店铺名称: ", "", true},
        {"no element", false, false, {}, "无法获取店铺名称，继续执行...", "生意好", true},
        {"look-up fails", true, true, {}, "无法获取店铺名称，继续执行...", "生意好", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_shared<ScriptedPage>();
        calls = {};
        // A failing look-up takes precedence over `element`, so the "look-up fails" case never
        // adds an element although its flag is true.
        if (c.fails)
            page->find_fails.insert(kShop);
        else if (c.element)
            page->add(kShop)->own = c.own;
        std::vector<std::string> lines;
        const tb::RunReport report = run(deps(), lines);
        EXPECT_TRUE(has(lines, c.line));
        EXPECT_EQ(calls.shop, std::vector<std::string>{c.shop});
        EXPECT_EQ(report.outcome.placeholder_shop_name(), c.stand_in ? std::optional<std::string>(c.shop) : std::nullopt);
        const auto statistics = report.outcome.statistics_lines();
        EXPECT_EQ(std::count(statistics.begin(), statistics.end(),
                             "⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“" + c.shop + "”"),
                  c.stand_in ? 1 : 0);
    }
}

TEST_F(TbRunFake, FilterLocatorsInOrder)
{
    // `looked_up` counts look-ups over all four locators. For {"click", "", "ok", ""} the run
    // finds the first but can't click it, misses the second and clicks the third: three look-ups,
    // clicked index 2, and the fourth is never tried.
    struct Case {
        const char* name;
        std::vector<std::string> setup; // per locator: "" absent, "ok", "fails" (look-up), "click" (click fails)
        int looked_up;
        int clicked; // index of the clicked locator, -1 for none
    };
    const std::vector<Case> cases = {
        {"radio label", {"ok", "ok", "ok", "ok"}, 1, 0},
        {"plain label", {"", "ok", "", ""}, 2, 1},
        {"first click fails", {"click", "", "ok", ""}, 3, 2},
        {"a failing look-up counts as not found", {"", "fails", "", "ok"}, 4, 3},
        {"none", {"", "", "", ""}, 4, -1},
        {"none clickable", {"click", "fails", "click", "fails"}, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_shared<ScriptedPage>();
        // Stays null for a locator that is absent or whose look-up fails, so the check further
        // down tests the pointer before reading the element's actions.
        std::shared_ptr<FakeElement> filters[4];
        for (int i = 0; i < 4; ++i) {
            const std::string& s = c.setup[i];
            if (s == "ok" || s == "click")
                filters[i] = page->add(kFilters[i]);
            if (s == "click")
                filters[i]->click_fails = true;
            else if (s == "fails")
                page->find_fails.insert(kFilters[i]);
        }
        std::vector<std::string> lines;
        run(deps(), lines);
        int looked = 0;
        for (const auto& f : kFilters)
            looked += page->count_of("find " + f);
        EXPECT_EQ(looked, c.looked_up);
        for (int i = 0; i < 4; ++i) {
            // Requires exactly one click and nothing else, so an element whose click failed must
            // not have a completed click on record.
            const bool clicked = filters[i] && filters[i]->actions == std::vector<std::string>{"click"};
            EXPECT_EQ(clicked, i == c.clicked) << i;
        }
        // The two messages exclude each other: one click prints the first, and running out of
        // locators prints the second. In both cases the run goes on to wait for the reply.
        EXPECT_EQ(has(lines, "已点击'待商家收货'标签"), c.clicked >= 0);
        EXPECT_EQ(has(lines, "未找到'待商家收货'标签，使用当前默认筛选"), c.clicked < 0);
        EXPECT_TRUE(has(lines, "等待API响应..."));
    }
}

TEST_F(TbRunFake, WhichCapturedItemCounts)
{
    // (The listener's filter already holds the API's name; the run checks it again.)
    const std::string other = "http://" + kApiHost + "/h5/mtop.taobao.other/1.0/";
    struct Case {
        const char* name;
        std::vector<censhuo::NetworkItem> items;
        bool listen_fails;
        // Counts the items with the API's URL that were looked at until one was taken. An item
        // with a null body is counted although it is passed over.
        int found_lines;             // "找到目标API响应"
        std::string verdict;         // the line after them
        std::vector<std::string> orders;
        bool page_failed;            // the batch is incomplete, and the tool says so
    };
    // Well-formed JSON with an empty "data": the reply arrives and is reported as fetched, yet it
    // must count as a failed page and not as an empty shop. The empty list below is its
    // counterpart, with a success code and an exit status of kExitOk.
    json refused = json::parse(R"({"ret":["FAIL_SYS_TRAFFIC_LIMIT::哎哟喂，被挤爆啦，请稍后重试"],"data":{}})");
    json empty_list = body_of(json::array());
    empty_list["ret"] = {"SUCCESS::调用成功"};
    // The second entry is a string where an object is needed, so parsing breaks off after A1 has
    // been stored.
    json broken_second = body_of(json::array({dispute("A1"), "dispute-unavailable"}));
    // In the first case the other URL prints nothing, the null body prints one "找到" line and is
    // passed over, and the third item prints another and is taken: two lines, order A1. In the
    // empty-text case the search ends at the first item, so B1 behind it is not collected.
    const std::vector<Case> cases = {
        {"other URL skipped, a null body passed over",
         {item(other, body_of(json::array({dispute("X")}))), item(kApiUrl, nullptr),
          item(kApiUrl, body_of(json::array({dispute("A1")})))},
         false, 2, "API响应数据获取成功", {"A1"}, false},
        {"only the first body is taken",
         {item(kApiUrl, body_of(json::array({dispute("A1")}))), item(kApiUrl, body_of(json::array({dispute("B1")})))},
         false, 1, "API响应数据获取成功", {"A1"}, false},
        {"an empty list: a shop with no disputes waiting", {item(kApiUrl, empty_list)}, false, 1,
         "API响应数据获取成功", {}, false},
        {"an empty text body is taken and is not set", {item(kApiUrl, ""), item(kApiUrl, body_of(json::array({dispute("B1")})))},
         false, 1, "未找到目标API响应", {}, true},
        {"an empty object is not set", {item(kApiUrl, json::object())}, false, 1, "未找到目标API响应", {}, true},
        {"nothing captured", {}, false, 0, "未找到目标API响应", {}, true},
        {"a text body is parsed and fails there", {item(kApiUrl, "<html>系统繁忙</html>")}, false, 1, "API响应数据获取成功",
         {}, true},
        {"a parse that fails after a record keeps it", {item(kApiUrl, broken_second)}, false, 1, "API响应数据获取成功",
         {"A1"}, true},
        {"the gateway refused the call", {item(kApiUrl, refused)}, false, 1, "API响应数据获取成功", {}, true},
        {"the listener fails", {}, true, 0, "获取API响应时出错: 监听失败", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_shared<ScriptedPage>();
        page->captured = c.items;
        page->listen_fails = c.listen_fails;
        page->add(kShop)->own = {"示例淘宝店"};
        std::vector<std::string> lines;
        // Keeps what failing cases write to stderr out of the test's output. It is restored before
        // the first check.
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        const tb::RunReport report = run(deps(), lines);
        const censhuo::RunResult& r = report.batch;
        error_stream.restore();
        // A failed page still yields a batch, possibly an empty one; only a failed login gives
        // none.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(report.outcome.pages_tried(), 1);
        EXPECT_EQ(report.outcome.pages_failed(), c.page_failed ? 1 : 0);
        EXPECT_EQ(report.outcome.exit_status(), c.page_failed ? c11n::kExitIncomplete : c11n::kExitOk);
        const auto statistics = report.outcome.statistics_lines();
        if (c.page_failed && c.orders.empty()) {
            // Nothing came back because the list was not read, not because the shop has none.
            EXPECT_EQ(statistics, std::vector<std::string>{
                                      "❌ 本批数据不完整：尝试采集的 1 页全部失败（售后数据 1 页），并不是店铺没有数据"});
        } else if (c.page_failed) {
            EXPECT_EQ(statistics, std::vector<std::string>{"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"});
        } else {
            EXPECT_TRUE(statistics.empty());
        }
        EXPECT_EQ(count(lines, "找到目标API响应"), c.found_lines);
        auto waiting = std::find(lines.begin(), lines.end(), "等待API响应...");
        ASSERT_NE(waiting, lines.end());
        ASSERT_LT(waiting + c.found_lines + 1, lines.end());
        // The verdict must follow directly after the "找到" lines. With two of them it is the third
        // line after "等待API响应...", so another message printed in between would fail here. The
        // assertion above keeps the position inside the output before it is read.
        EXPECT_EQ(*(waiting + c.found_lines + 1), c.verdict);
        EXPECT_EQ(orders(*r), c.orders);
        // The closing line is the same for an empty shop and for a list that could not be read;
        // the exit status and statistics are what tell them apart.
        if (c.orders.empty()) {
            EXPECT_EQ(lines.back(), "没有数据需要上传");
        }
    }
}

TEST_F(TbRunFake, UploadStep)
{
    // One entry per argument of the upload call, in argument order. Lists are appended, so a
    // second call in the same run would leave eight entries and fail the comparison with four.
    struct Uploaded {
        std::vector<std::vector<std::string>> lists;
    };
    // `result` is what the offered function returns. It plays no part when nothing is offered or
    // when the function throws.
    struct Case {
        const char* name;
        bool offered;
        std::optional<bool> result;
        bool throws;
        std::vector<std::string> tail;
        UploadState state;
        int exit_status;
        // What the run history keeps: the lines counted as submitted, and whether
        // the result it keeps is the run's failure.
        std::optional<std::int64_t> lines_sent;
    };
    const std::vector<Case> cases = {
        // Nothing to upload to is how the tool is built, not a failed upload.
        {"no batch operation", false, true, false, {"未找到批量上传函数，请检查dataup模块"}, UploadState::not_run,
         c11n::kExitOk, std::nullopt},
        {"uploaded", true, true, false, {"正在上传 2 条数据...", "成功上传 2 条数据"}, UploadState::done, c11n::kExitOk,
         2},
        // A refused upload is not announced as a success.
        {"refused", true, false, false, {"正在上传 2 条数据...", "上传数据到数据库时出错: 上传未成功"},
         UploadState::failed, c11n::kExitUploadFailed, std::nullopt},
        {"no answer", true, std::nullopt, false, {"正在上传 2 条数据...", "上传数据到数据库时出错: 上传未成功"},
         UploadState::failed, c11n::kExitUploadFailed, std::nullopt},
        {"fails", true, true, true, {"正在上传 2 条数据...", "上传数据到数据库时出错: 数据库不可用"},
         UploadState::failed, c11n::kExitUploadFailed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = std::make_shared<ScriptedPage>();
        page->captured = {item(kApiUrl, body_of(json::array({dispute("A1"), dispute("A2")})))};
        Uploaded got;
        tb::UploadFn fn;
        // `got` is captured by reference and outlives the run; the case is copied. Without an
        // offer `fn` stays empty, which is how deps() expresses that there is no batch operation.
        if (c.offered)
            fn = [&got, c](std::vector<Field> a, std::vector<Field> b, std::vector<Field> k, std::vector<Field> r)
                -> std::optional<bool> {
                for (const auto* list : {&a, &b, &k, &r}) {
                    got.lists.emplace_back();
                    for (const Field& f : *list)
                        got.lists.back().push_back(censhuo::field_text(f));
                }
                // Thrown only after the arguments were recorded, so the failing case also checks
                // which lists were passed.
                if (c.throws)
                    throw std::runtime_error("数据库不可用");
                // Both false and no value are treated as a failed upload; only true counts as
                // done.
                return c.result;
            };
        std::vector<std::string> lines;
        const tb::RunReport report = run(deps(fn), lines);
        EXPECT_EQ(report.outcome.upload(), c.state);
        EXPECT_EQ(report.outcome.exit_status(), c.exit_status);
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail);
        if (c.offered) {
            // Order numbers, times, logistics descriptions, reasons.
            const std::vector<std::vector<std::string>> expected = {
                {"A1", "A2"}, {"", ""}, {"暂无退货物流信息", "暂无退货物流信息"}, {"不想要了 (件数: 2)", "不想要了 (件数: 2)"}};
            EXPECT_EQ(got.lists, expected);
        }
        // Recorded with its records whether or not anything was uploaded, so the
        // operator can export them.
        censhuo::history::RunHistory h(censhuo::history::RunHistory::default_path());
        const auto runs = h.runs();
        ASSERT_FALSE(runs.empty());
        // All cases write to the same history, so it grows by a run per case. The check relies on
        // the newest run being at the front.
        EXPECT_EQ(runs.front().platform, censhuo::history::Platform::tb);
        // The history keeps the summary the run gives (the shop name was not read here).
        const std::string stand_in = "；使用占位店铺名称“生意好”";
        const std::map<UploadState, std::string> results = {
            {UploadState::not_run, "数据完整，共 2 条，未上传到 vorn 系统" + stand_in},
            {UploadState::done, "数据完整，已全部上传" + stand_in},
            {UploadState::failed, "数据上传失败" + stand_in},
        };
        EXPECT_EQ(runs.front().result, results.at(c.state));
        EXPECT_EQ(runs.front().lines_sent, c.lines_sent);
        // Counts what was collected, so it is 2 even when the upload failed or never took place.
        EXPECT_EQ(runs.front().after_sales_count, std::optional<std::int64_t>(2));
        EXPECT_FALSE(runs.front().intercept_count.has_value());
        const auto records = h.records(runs.front().id);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].upload_line, "暂无退货物流信息;;A2;;不想要了 (件数: 2);;;;生意好");
        // A record is marked as submitted only if the run has a count of lines sent, which among
        // these cases is the successful upload alone.
        EXPECT_EQ(records[1].state, c.lines_sent ? censhuo::history::RecordState::submitted
                                                 : censhuo::history::RecordState::not_uploaded);
    }
}

// ---- The uploader's batch operation, looked up by name -------------------------

namespace {
// Shared by the two functions below, which are plain functions and can't capture a test's local
// variable. The test clears it before each case.
std::vector<std::string> g_called;
std::optional<bool> record_batch(std::vector<Field>, std::vector<Field>, std::vector<Field>, std::vector<Field>)
{
    g_called.push_back("upload_batch");
    return true;
}
std::optional<bool> record_data(std::vector<Field>, std::vector<Field>, std::vector<Field>, std::vector<Field>)
{
    g_called.push_back("upload_data");
    return true;
}
} // namespace

TEST_F(TbRunFake, BatchOperationFoundByName)
{
    // The registry is shared by the whole process. It is reset before each case so that entries
    // from the previous one can't be found, and once more at the end so that later tests don't see
    // these fakes.
    auto& registry = censhuo::ModuleRegistry::instance();
    struct Case {
        const char* name;
        censhuo::ModuleInit init;
        std::string called; // "" when no operation is found
    };
    // The last case registers the right name with the signature void(). The look-up has to treat
    // this as no operation at all, because name and signature must both match.
    const Case cases[] = {
        {"both: upload_batch first",
         [](censhuo::Module& m) {
             // upload_data is added first on purpose of the check: upload_batch must win by its
             // name, not by the order of registration.
             m.add(entries::upload_data, &record_data);
             m.add(entries::upload_batch, &record_batch);
         },
         "upload_batch"},
        {"upload_data only", [](censhuo::Module& m) { m.add(entries::upload_data, &record_data); }, "upload_data"},
        {"neither (the uploader as it is)",
         [](censhuo::Module& m) { m.add(entries::set_shop_name, [](const std::string&) {}); }, ""},
        {"an entry of another signature does not count",
         [](censhuo::Module& m) { m.add<void()>("upload_batch", [] {}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.reset();
        registry.add_builtin("dataup", c.init);
        g_called.clear();
        // Uses the real look-up from default_deps(), unlike the other tests, which inject their
        // own find_upload.
        tb::UploadFn fn = tb::default_deps().find_upload();
        EXPECT_EQ(static_cast<bool>(fn), !c.called.empty());
        if (fn) {
            // The lists may be empty, since the fakes ignore them and only note which one was
            // called.
            fn({}, {}, {}, {});
            EXPECT_EQ(g_called, std::vector<std::string>{c.called});
        }
    }
    registry.reset();
}
