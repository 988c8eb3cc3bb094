// The two Pinduoduo collectors over a scripted list tab (no browser): rows the
// back end should never send end the paging loop with its failure line, keep
// the records read before them, and add nothing made up. And the run with its
// outside calls replaced: where a stop request lands and how the run ends.
#include "base/run/run_context.h"
#include "base/shops/pdd/pdd_caiji02.h"
#include "base/util/pause.h"
#include "base/util/stop_request.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using censhuo::BrowserPage;
using censhuo::Element;
using censhuo::ElementHandle;
using censhuo::Locator;
using censhuo::ReturnBatch;
using nlohmann::json;
namespace pdd = censhuo::pdd_caiji02;

namespace {

// A list tab: wait number i hands out page i's body; the next-page button is
// enabled while a further page is scripted.
class ListTab : public BrowserPage {
public:
    // The script is fixed at construction. An empty vector is valid: the first wait already comes
    // back with nothing and the next-page button reads as disabled from the start.
    explicit ListTab(std::vector<json> pages) : pages_(std::move(pages)) {}

    // Counts clicks on the next-page button only. A click moves nothing by itself, so a test can
    // check separately how often the collector asked for a further page and how many bodies it was
    // given.
    int clicks = 0;

    std::string debugging_address() const override { return "127.0.0.1:1"; }
    void get(const std::string&) override {}
    void reload() override {}
    std::string url() override { return "http://pdd.test/list"; }
    std::string html() override { return "<html></html>"; }
    // Answers two kinds of query: an XPath that mentions PGT_next gets the next-page button, and a
    // search by contained text gets a plain label whatever text was asked for. Everything else
    // gets an empty Element, the "not found" answer. A collector that starts to look up something
    // new on the list tab needs a branch here.
    Element find(const Locator& locator, std::optional<double>) override
    {
        if (locator.kind == Locator::Kind::XPath && locator.query.find("PGT_next") != std::string::npos)
            return Element(std::make_shared<Button>(*this, true));
        if (locator.kind == Locator::Kind::TextContains)
            return Element(std::make_shared<Button>(*this, false));
        return {};
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string&, std::optional<double>) override { return nullptr; }
    void listen_start(const std::string&) override {}
    void listen_clear() override {}
    void listen_stop() override {}
    std::optional<censhuo::NetworkItem> listen_wait(double) override
    {
        // Past the end of the script a wait yields nullopt instead of repeating the last page, so
        // a loop that runs too far gets no extra records.
        if (served_ >= pages_.size())
            return std::nullopt;
        // Status, address and the JSON flag are the same for each page, so the cases differ only
        // in the body they script.
        censhuo::NetworkItem item;
        item.url = "http://pdd.test/list";
        item.response.status = 200;
        item.response.is_json = true;
        // The wait, not the click, advances the script. The post-increment hands out the current
        // body and leaves served_ as the number of pages given so far, which the button's class is
        // worked out from.
        item.response.body = pages_[served_++];
        return item;
    }
    void listen_steps(double, const std::function<bool(const censhuo::NetworkItem&)>&) override {}
    void scroll_to_bottom() override {}
    void wait(double) override {}
    json run_js(const std::string&) override { return nullptr; }
    std::shared_ptr<BrowserPage> new_tab(const std::string&) override { return nullptr; }
    std::shared_ptr<BrowserPage> latest_tab() override { return nullptr; }
    void close() override {}
    void quit() override {}
    bool alive() override { return true; }

private:
    class Button : public ElementHandle {
    public:
        Button(ListTab& tab, bool next) : tab_(tab), next_(next) {}
        void clear() override {}
        void input(const std::string&) override {}
        void type(const std::string&) override {}
        void click() override
        {
            if (next_)
                ++tab_.clicks;
        }
        std::string text() const override { return next_ ? "下一页" : "退货待处理"; }
        std::optional<std::string> attr(const std::string& name) const override
        {
            if (name != "class")
                return std::nullopt;
            // Worked out at each call, so a button found earlier still tells the current state.
            // With three pages scripted, served_ is 2 after the second wait and 2 < 3 leaves it
            // enabled; after the third wait it is 3 and PGT_disabled appears.
            return tab_.served_ < tab_.pages_.size() ? "PGT_next" : "PGT_next PGT_disabled";
        }
        std::vector<std::string> own_texts() const override { return {text()}; }
        Element find(const Locator&, std::optional<double>) const override { return {}; }

    private:
        // A reference, not a copy: clicks and served_ are read and changed on the tab itself. An
        // Element from find() must therefore not outlive its ListTab.
        ListTab& tab_;
        bool next_;
    };

    std::vector<json> pages_;
    std::size_t served_ = 0;
};

using CaptureCout = censhuo::testing::ConsoleCapture;

// Sets process-wide state before each test, the pause scale, the shop origin and the time zone.
// The expected times below hold only under this zone, so a test that compares times belongs in
// this fixture.
class PddCollectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        censhuo::set_time_scale(0.0001);
        setenv("CENSHUO_PDD_ORIGIN", "http://pdd.test", 1);
        // The old value is copied into a string at once, because the pointer from getenv may no
        // longer be valid after the setenv below. An unset TZ leaves old_tz_ empty, which TearDown
        // tells apart from a TZ set to an empty text.
        if (const char* tz = std::getenv("TZ"))
            old_tz_ = tz;
        // POSIX writes the offset with the opposite sign, so CST-8 is eight hours ahead of UTC:
        // 1735689600, midnight UTC on 2025-01-01, reads as 08:00:00. The tzset call makes the C
        // library take up the new value.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override
    {
        if (old_tz_)
            setenv("TZ", old_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        censhuo::set_time_scale(1.0);
    }

private:
    std::optional<std::string> old_tz_;
};

json page_of(json list) { return {{"success", true}, {"result", {{"list", std::move(list)}}}}; }

// The creation time is in seconds and is passed as json, not as a number, so that the malformed
// cases can put a text, a huge integer or a float in its place. The tracking number is derived
// from the order number, which lets a test detect one taken from another record.
json after_sales(const std::string& order, const json& created = 1735689600)
{
    return {{"orderSn", order},
            {"createdAt", created},
            {"reverseTrackingNumber", "YT-" + order},
            {"afterSalesReasonDesc", "不想要了"}};
}

json intercept(const std::string& order, const json& ship_list)
{
    return {{"orderSn", order}, {"shipList", ship_list}};
}

// The logistics time is in milliseconds, unlike createdAt. The trailing 999 is deliberate input:
// the expected text stays 08:00:00, so the fraction must be dropped; rounding up would give
// 08:00:01.
json shipped(const std::string& order)
{
    return intercept(order, json::array({{{"trackingNumber", "YT-" + order},
                                          {"logisticsVOList", json::array({{{"time", 1735689600999LL}}})}}}));
}

std::vector<std::string> texts(const std::vector<censhuo::Field>& fields)
{
    std::vector<std::string> out;
    for (const auto& f : fields)
        out.push_back(censhuo::field_text(f));
    return out;
}

// Counts lines that begin with the prefix. Searching backwards from position 0 can match only at
// the start, so a prefix found later in a line does not count.
int count_starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

enum class Collector { AfterSales, Intercept };

struct Case {
    const char* name;
    Collector collector;
    json bad_page; // page 2: a good record, then the malformed one, then a good one never reached
};

} // namespace

TEST_F(PddCollectors, MalformedRowsEndTheLoopWithTheFailureLineAndKeepEarlierRecords)
{
    const auto A = Collector::AfterSales;
    const auto I = Collector::Intercept;
    // The bad row sits between two good ones. The third record must be in the batch and the ninth
    // must not, which separates "stopped at the bad row" from both "dropped the whole page" and
    // "skipped the row and went on".
    auto as_page = [](const json& bad) { return page_of({after_sales("A3"), bad, after_sales("A9")}); };
    auto ic_page = [](const json& bad) { return page_of({shipped("I3"), bad, shipped("I9")}); };
    auto ic_logistics = [](const json& list) {
        return intercept("IX", json::array({{{"trackingNumber", "YT-IX"}, {"logisticsVOList", list}}}));
    };
    // The extreme numbers go through json::parse because they cover different stored types:
    // 9223372036854775807 is the largest signed 64-bit value, 18446744073709551615 fits only
    // unsigned, and 1e300 is a float. In the "last logistics entry null" case the entry before it
    // is good, so only reading the last one meets the fault.
    const std::vector<Case> cases = {
        // After-sales rows.
        {"record null", A, as_page(nullptr)},
        {"record a text", A, as_page("A4")},
        {"record an array", A, as_page(json::array({after_sales("A4")}))},
        {"createdAt a text", A, as_page(after_sales("A4", "2025-01-01 08:00:00"))},
        {"createdAt beyond the calendar", A, as_page(after_sales("A4", json::parse("9223372036854775807")))},
        {"createdAt far before the calendar", A, as_page(after_sales("A4", json::parse("-9223372036854775808")))},
        {"createdAt beyond a time", A, as_page(after_sales("A4", json::parse("18446744073709551615")))},
        {"createdAt a huge float", A, as_page(after_sales("A4", json::parse("1e300")))},
        {"after-sales result a list", A, {{"success", true}, {"result", json::array({after_sales("A4")})}}},
        {"after-sales result a text", A, {{"success", true}, {"result", "A4"}}},
        {"after-sales result a number", A, {{"success", true}, {"result", 5}}},
        {"after-sales result null", A, {{"success", true}, {"result", nullptr}}},
        // Intercept rows.
        {"intercept record null", I, ic_page(nullptr)},
        {"shipList an object", I, ic_page(intercept("IX", {{"trackingNumber", "YT-IX"}}))},
        {"shipList a text", I, ic_page(intercept("IX", "YT-IX"))},
        {"shipList a number", I, ic_page(intercept("IX", 5))},
        {"shipment null", I, ic_page(intercept("IX", json::array({nullptr})))},
        {"shipment a text", I, ic_page(intercept("IX", json::array({"YT-IX"})))},
        {"shipment a list", I, ic_page(intercept("IX", json::array({json::array({"YT-IX"})})))},
        {"logistics list an object", I, ic_page(ic_logistics({{"time", 1735689600000LL}}))},
        {"logistics list a text", I, ic_page(ic_logistics("已签收"))},
        {"last logistics entry null", I, ic_page(ic_logistics(json::array({{{"time", 1735689600000LL}}, nullptr})))},
        {"last logistics entry a text", I, ic_page(ic_logistics(json::array({"已签收"})))},
        {"logistics time a text", I, ic_page(ic_logistics(json::array({{{"time", "2025-01-01"}}})))},
        {"logistics time beyond a time", I, ic_page(ic_logistics(json::array({{{"time", json::parse("1e300")}}})))},
        {"intercept result a list", I, {{"success", true}, {"result", json::array({shipped("I4")})}}},
        {"intercept result a text", I, {{"success", true}, {"result", "I4"}}},
        {"intercept result false", I, {{"success", true}, {"result", false}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool as = c.collector == A;
        const json first = as ? page_of({after_sales("A1"), after_sales("A2")}) : page_of({shipped("I1"), shipped("I2")});
        const json third = as ? page_of({after_sales("A10")}) : page_of({shipped("I10")});
        // The third page is well formed and has its own order number, so a loop that carried on
        // past the failure would show up as an extra record, a third page heading and a second
        // click.
        ListTab tab({first, c.bad_page, third});

        CaptureCout out;
        const ReturnBatch b = as ? pdd::collect_after_sales_data(tab) : pdd::collect_intercept_data(tab);
        out.restore();
        const auto lines = out.lines();
        const std::string name = as ? "售后数据" : "拦截件数据";

        // The rows read before the bad one stay, in order; the loop went no further.
        const bool row_level = c.bad_page["result"].is_object();
        // When page 2's result is an object, its list was walked up to the bad row and the third
        // record counts: A1, A2, A3. When the result itself is a list, a text, a number, null or
        // false, no row of that page can be reached and only the two from page 1 remain.
        std::vector<std::string> expected = as ? std::vector<std::string>{"A1", "A2"}
                                               : std::vector<std::string>{"I1", "I2"};
        if (row_level)
            expected.push_back(as ? "A3" : "I3");
        EXPECT_EQ(texts(b.dingno), expected) << out.text();
        // The loop below reads several columns with one index, so it runs only if the batch passes
        // its own check. An ASSERT leaves the whole test function: the remaining cases of the
        // table are then not run.
        ASSERT_TRUE(b.consistent());
        // Nothing made up: every time is the one the back end sent, every tracking
        // number the record's own.
        for (std::size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(censhuo::field_text(b.tuitime[i]), "2025-01-01 08:00:00") << i;
            EXPECT_EQ(censhuo::field_text(b.kuaidino[i]), "YT-" + censhuo::field_text(b.dingno[i])) << i;
        }

        // The checks below index back from the end; with fewer than three lines, size() - 3 would
        // wrap around to a huge unsigned index.
        ASSERT_GE(lines.size(), 3u) << out.text();
        EXPECT_EQ(count_starting(lines, "处理过程中出现异常: "), 1) << out.text();
        EXPECT_EQ(lines[lines.size() - 3].rfind("处理过程中出现异常: ", 0), 0u) << out.text();
        EXPECT_EQ(lines[lines.size() - 2], "");
        // The failed page still counts as a page, while only the records kept count in the total.
        // A bad row on page 2 gives 2 pages and 3 records; a bad result gives 2 pages and 2
        // records.
        EXPECT_EQ(lines.back(), name + "采集完成！共采集 2 页，总计 " + std::to_string(expected.size()) + " 条数据");
        EXPECT_EQ(count_starting(lines, "第 2 页采集到"), 0) << "no count for a page that failed\n" << out.text();
        EXPECT_EQ(count_starting(lines, "========== 采集" + name + " - 第 3 页"), 0);
        // The one click is the step from page 1 to page 2. A second would mean the loop asked for
        // page 3 after the failure.
        EXPECT_EQ(tab.clicks, 1);
    }
}

TEST_F(PddCollectors, WellFormedPagesAreAllRead)
{
    // The control for the table above: the same three pages without the bad row.
    ListTab tab({page_of({shipped("I1"), shipped("I2")}), page_of({shipped("I3")}), page_of({shipped("I10")})});
    CaptureCout out;
    const ReturnBatch b = pdd::collect_intercept_data(tab);
    out.restore();
    const auto lines = out.lines();
    EXPECT_EQ(texts(b.dingno), (std::vector<std::string>{"I1", "I2", "I3", "I10"})) << out.text();
    EXPECT_EQ(count_starting(lines, "处理过程中出现异常"), 0);
    // After the third wait the button's class carries PGT_disabled, so here the loop must end by
    // finding the last page, not by a failure or an empty wait.
    EXPECT_EQ(count_starting(lines, "已到达最后一页，采集完成"), 1);
    EXPECT_EQ(lines.back(), "拦截件数据采集完成！共采集 3 页，总计 4 条数据");
}

// ---- Stop ------------------------------------------------------------------------

namespace {

namespace stop = censhuo::stop;
namespace run = censhuo::run;

// The platform browser's first tab: list tabs open on it, the run quits it.
class PlatformPage : public ListTab {
public:
    PlatformPage() : ListTab({}) {}
    int quits = 0;
    int tabs_opened = 0;
    // Each call gives a new tab with no pages. The run's list collectors are replaced in these
    // tests and ignore the tab they are handed, so it needs no script.
    std::shared_ptr<BrowserPage> new_tab(const std::string&) override
    {
        ++tabs_opened;
        return std::make_shared<ListTab>(std::vector<json>{});
    }
    void quit() override { ++quits; }
};

ReturnBatch batch_of(std::initializer_list<const char*> orders)
{
    ReturnBatch b;
    for (const char* o : orders)
        b.add(std::string(o), std::string("2025-01-01 08:00:00"), std::string("YT-") + o, std::string("不想要了"));
    return b;
}

// Compares whole lines and gives the first match. The result is signed so that -1 can mean "not
// there"; callers compare with -1 or test for >= 0.
long find_line(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<long>(i);
    return -1;
}

} // namespace

// A stop between two pages ends the paging loop there: the pages read stay, the
// next page is never asked for, and the loop says it stopped.
TEST_F(PddCollectors, StopBetweenPagesEndsThePagingLoop)
{
    ListTab tab({page_of({after_sales("A1"), after_sales("A2")}), page_of({after_sales("A3")})});
    stop::StopSource source;
    // The stop is requested before the collector is even called, yet page 1 must still be read:
    // the request takes effect between pages, not before the first one.
    source.request_stop();
    // The collector takes no token as an argument; it finds the request through this scope, which
    // therefore has to be opened before the call and live until it returns.
    const run::Scope scope(run::RunContext{source.token()});
    CaptureCout out;
    censhuo::collection::ListTally tally;
    const ReturnBatch b = pdd::collect_after_sales_data(tab, "售后数据", &tally);
    out.restore();
    EXPECT_EQ(texts(b.dingno), (std::vector<std::string>{"A1", "A2"})) << out.text();
    EXPECT_EQ(tab.clicks, 0);
    EXPECT_EQ(tally.pages_tried, 1);
    EXPECT_EQ(out.lines().back(), "停止采集售后数据：已采集 1 页，2 条数据，不会上传");
}

// Where the stop request lands decides how the run ends. At every safe point the
// run stops: the platform browser is quit (the login quits its own), the service
// browser is closed as at a normal end, nothing is uploaded, "采集已停止" is the
// last line and the run notes that it stopped. A request that comes after the
// upload was submitted lets the run finish.
TEST_F(PddCollectors, RunStopsAtItsSafePoints)
{
    enum class At { Nowhere, Login, FirstList, SecondList, Upload };
    struct Case {
        const char* name;
        At at;
        bool stops;
        // Each replaced list collector returns exactly one record, so the size of this list is
        // also the number of list collectors that should have been called. The check on
        // collected_lists relies on that.
        std::vector<std::string> records; // what the run hands back
        int platform_quits;
        bool uploads;
    };
    const std::vector<Case> cases = {
        {"no stop", At::Nowhere, false, {"A1", "I1"}, 1, true},
        {"during the login's watch", At::Login, true, {}, 0, false},
        {"during the after-sales list", At::FirstList, true, {"A1"}, 1, false},
        {"during the intercept list", At::SecondList, true, {"A1", "I1"}, 1, false},
        {"after the upload was submitted", At::Upload, false, {"A1", "I1"}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, since a stop requested in one case must not carry over into
        // the next.
        stop::StopSource source;
        const run::Scope scope(run::RunContext{source.token()});
        auto page = std::make_shared<PlatformPage>();
        int collected_lists = 0, uploads = 0, vorn_closes = 0;
        pdd::RunDeps deps;
        deps.set_vorn_account = [](const std::string&, const std::string&) {};
        deps.set_shop_name = [](const std::string&) {};
        deps.login_pdd = [&](const std::string&, const std::string&) -> std::shared_ptr<BrowserPage> {
            // Stands for a login that notices the stop by itself and throws. The run never
            // receives the page, which is why this case expects no quit on it and no batch in the
            // report.
            if (c.at == At::Login) {
                source.request_stop();
                throw stop::Stopped{};
            }
            return page;
        };
        deps.collect_after_sales = [&](BrowserPage&, censhuo::collection::ListTally& tally) {
            ++collected_lists;
            tally.page_read();
            // The request comes while the list is being collected, and the batch is still
            // returned. The run must keep A1, but not start the intercept list.
            if (c.at == At::FirstList)
                source.request_stop();
            return batch_of({"A1"});
        };
        deps.collect_intercept = [&](BrowserPage&, censhuo::collection::ListTally& tally) {
            ++collected_lists;
            tally.page_read();
            if (c.at == At::SecondList)
                source.request_stop();
            return batch_of({"I1"});
        };
        deps.process_page_data = [&](const ReturnBatch&) {
            ++uploads;
            // By now the upload has been counted as submitted, so the request comes too late to
            // stop the run: it must end with the normal closing lines and both records.
            if (c.at == At::Upload)
                source.request_stop();
            return censhuo::collection::UploadReport(true);
        };
        deps.close_vorn_browser = [&] { ++vorn_closes; };

        CaptureCout out;
        const pdd::RunReport report = pdd::run_collection(deps, "shop", "pw", "vorn", "vpw");
        out.restore();
        const auto lines = out.lines();
        SCOPED_TRACE(out.text());

        // This is the run's own note that it stopped, not whether a stop was asked for. In the
        // upload case a stop is requested and the value must still be false.
        EXPECT_EQ(source.run_stopped(), c.stops);
        EXPECT_EQ(uploads, c.uploads ? 1 : 0);
        EXPECT_EQ(page->quits, c.platform_quits);
        EXPECT_EQ(vorn_closes, 1);
        if (c.at == At::Login)
            EXPECT_FALSE(report.batch.has_value());
        else if (report.batch)
            EXPECT_EQ(texts(report.batch->dingno), c.records);
        else
            ADD_FAILURE() << "no batch";
        ASSERT_FALSE(lines.empty());
        if (c.stops) {
            EXPECT_EQ(lines.back(), "采集已停止");
            EXPECT_EQ(find_line(lines, "所有数据采集完成！"), -1);
            EXPECT_EQ(find_line(lines, "所有操作完成，程序退出"), -1);
            EXPECT_EQ(collected_lists, static_cast<int>(c.records.size()));
            EXPECT_EQ(find_line(lines, "✅ 拼多多浏览器已关闭") >= 0, c.platform_quits == 1);
        } else {
            EXPECT_EQ(find_line(lines, "采集已停止"), -1);
            EXPECT_EQ(lines[lines.size() - 2], "所有操作完成，程序退出");
        }
    }
}

// An overlong account or password (a pasted file, a stray clipboard) would be
// typed key by key for many minutes: the run refuses it before its login starts a
// browser, says which text and why, and ends as a failed login.
TEST_F(PddCollectors, OverlongLoginTextsAreRefusedBeforeTheLogin)
{
    const std::string ok = "demo";
    // One character over the limit of 256. Together with the last case, where all four texts have
    // exactly 256, it pins the boundary: 256 is accepted and 257 refused.
    const std::string long_text(257, 'x');
    struct Case {
        const char* name;
        std::string user, password, vorn_user, vorn_password;
        std::string line; // "" when the run goes on to its login
    };
    // Each refused case makes a single text too long, so the message has to name the right one.
    // The 100000 case also shows that the real length is reported. All texts are ASCII, so bytes
    // and characters give the same count.
    const std::vector<Case> cases = {
        {"shop account", std::string(100000, 'a'), ok, ok, ok,
         "❌ 店铺账号过长（100000 个字符，最多 256 个字符），请检查后重新输入"},
        {"shop password", ok, long_text, ok, ok, "❌ 店铺密码过长（257 个字符，最多 256 个字符），请检查后重新输入"},
        {"vorn account", ok, ok, long_text, ok, "❌ vorn账号过长（257 个字符，最多 256 个字符），请检查后重新输入"},
        {"vorn password", ok, ok, ok, long_text, "❌ vorn密码过长（257 个字符，最多 256 个字符），请检查后重新输入"},
        {"256 characters each", std::string(256, 'a'), std::string(256, 'b'), std::string(256, 'c'),
         std::string(256, 'd'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int logins = 0, vorn_accounts = 0;
        pdd::RunDeps deps;
        deps.set_vorn_account = [&](const std::string&, const std::string&) { ++vorn_accounts; };
        deps.set_shop_name = [](const std::string&) {};
        // A null page means a failed login. Refused and accepted texts thus end with the same last
        // line and exit status, and only the logins counter tells them apart. The list and upload
        // calls stay unset because neither path gets past the login.
        deps.login_pdd = [&](const std::string&, const std::string&) -> std::shared_ptr<BrowserPage> {
            ++logins;
            return nullptr;
        };
        deps.close_vorn_browser = [] {};
        CaptureCout out;
        const pdd::RunReport report = pdd::run_collection(deps, c.user, c.password, c.vorn_user, c.vorn_password);
        out.restore();
        const auto lines = out.lines();
        // Cut to 2000 bytes because one case uses an account of 100000 characters, which could
        // otherwise flood a failure report.
        SCOPED_TRACE(out.text().substr(0, 2000));
        EXPECT_FALSE(report.batch.has_value());
        EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitLoginFailed);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "登录失败，程序退出");
        // The accepted case must reach the login exactly once; the checks after this block
        // describe a refusal and do not apply to it.
        if (c.line.empty()) {
            EXPECT_EQ(logins, 1);
            continue;
        }
        // Compares the complete output, so a refusal prints the reason and the closing line and
        // nothing else. The zero counts below show that it also comes before the vorn account is
        // handed on.
        EXPECT_EQ(lines, (std::vector<std::string>{c.line, "登录失败，程序退出"}));
        EXPECT_EQ(logins, 0) << "no login, so no browser";
        EXPECT_EQ(vorn_accounts, 0);
    }
}
