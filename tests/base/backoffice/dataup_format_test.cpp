// The uploader without a browser: the upload lines, the result reading, the
// script literal and the HTML read's retry rule on a scripted page.
#include "base/backoffice/dataup.h"
#include "tests/support/fake_page.h"

#include "base/util/pause.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

using censhuo::testing::ConsoleCapture;

namespace censhuo::dataup {
namespace {

Field text(std::string s) { return Value{std::move(s)}; }
Field number(std::int64_t n) { return Value{n}; }

struct Record {
    Field dingno, tuitime, kuaidino, tuireason;
};

class DataupFormat : public ::testing::Test {
protected:
    void SetUp() override { state() = State{}; }
    void TearDown() override { state() = State{}; }

    static void load(const std::vector<Record>& records, const std::string& shop)
    {
        State& s = state();
        s.shopname = shop;
        for (const auto& r : records) {
            s.dingno.push_back(r.dingno);
            s.tuitime.push_back(r.tuitime);
            s.kuaidino.push_back(r.kuaidino);
            s.tuireason.push_back(r.tuireason);
        }
    }
};

TEST_F(DataupFormat, LinesFollowTheImportFormat)
{
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::string shop;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"absent time is None",
         {{text("A88"), std::nullopt, text("YT01"), text("不想要了")}},
         "示例店",
         "YT01;;A88;;不想要了;;None;;示例店"},
        {"field order, numbers as digits, no line feed after the last line",
         {{text("A1"), text("2024-01-02 03:04:05"), text("K1"), text("破损")},
          {number(250), text("2024-01-03 00:00:00"), number(-7), std::nullopt}},
         "生意好",
         "K1;;A1;;破损;;2024-01-02 03:04:05;;生意好\n"
         "-7;;250;;None;;2024-01-03 00:00:00;;生意好"},
        {"values go out untrimmed and unescaped",
         {{text(" A 1 "), text(""), text("K;;2"), text("原因\n第二行")}},
         "店",
         "K;;2;; A 1 ;;原因\n第二行;;;;店"},
        {"no records", {}, "店", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state() = State{};
        load(c.records, c.shop);
        EXPECT_EQ(format_batch_data(), c.expected);
    }
}

TEST_F(DataupFormat, SettersKeepTheValuesAndNeverPrintThePassword)
{
    EXPECT_EQ(state().shopname, "生意好");
    ConsoleCapture console;
    set_vorn_account("user1", "secret-pw");
    set_shop_name("示例店");
    EXPECT_EQ(console.take(),
              "已设置vorn账号: user1\n已设置店铺名称: 示例店\n");
    EXPECT_EQ(state().shopname, "示例店");
    EXPECT_EQ(state().vorn_username, "user1");
    EXPECT_EQ(state().vorn_password, "secret-pw");
}

TEST_F(DataupFormat, ListsOfUnequalLengthFailInsteadOfReadingPastTheEnd)
{
    load({{text("A1"), text("t"), text("K1"), text("r")}}, "店");
    state().kuaidino.push_back(text("K2")); // one tracking number more than orders
    EXPECT_THROW(format_batch_data(), std::out_of_range);
}

// Only counts read from the page make a success. A page without them is a
// failure; since the batch was submitted, one that may still have been imported
// is "uncertain", so the operator checks before uploading again.
TEST(DataupImportResult, OnlyReadableCountsMakeASuccess)
{
    using S = ImportStatus;
    struct Case {
        const char* name;
        std::optional<std::string> html;
        std::optional<detail::ResultPage> page;
        std::string line;
        S status;
    };
    const detail::ResultPage loaded{"http://vorn.localhost/batch_input.php", "complete", 200, false};
    auto with = [&](auto change) {
        detail::ResultPage p = loaded;
        change(p);
        return std::optional<detail::ResultPage>(p);
    };
    const std::string no_counts = "❌ 导入结果页面上没有可读取的成功和失败条数";
    const std::vector<Case> cases = {
        {"12/0", "<p>成功：12</p><p>失败：0</p>", loaded, "✅ 导入完成 - 成功: 12条, 失败: 0条", S::done},
        {"0/0", "<p>成功：0</p><p>失败：0</p>", loaded, "❌ 导入未全部成功 - 成功: 0条, 失败: 0条", S::failed},
        {"5/1", "<p>成功：5</p><p>失败：1</p>", loaded, "❌ 导入未全部成功 - 成功: 5条, 失败: 1条", S::failed},
        {"00/0", "成功：00 失败：0", loaded, "❌ 导入未全部成功 - 成功: 00条, 失败: 0条", S::failed},
        // the first occurrence followed by a digit counts, not simply the first
        {"later digits", "成功：<b>x</b> 成功：9 失败：0", loaded, "✅ 导入完成 - 成功: 9条, 失败: 0条", S::done},
        {"counts beyond any integer type", "成功：000123456789012345678901234567890 失败：000", loaded,
         "✅ 导入完成 - 成功: 000123456789012345678901234567890条, 失败: 000条", S::done},
        // A failure count is never read as success, whatever the success count says.
        {"unknown/19", "<p>成功：若干</p><p>失败：19</p>", loaded, "❌ 导入未全部成功 - 成功: 未知条, 失败: 19条", S::failed},
        {"no success marker, 19", "<p>失败：19</p>", std::nullopt, "❌ 导入未全部成功 - 成功: 未知条, 失败: 19条",
         S::failed},
        {"unknown/3 on an error status", "成功： 失败：3", with([](auto& p) { p.status = 500; }),
         "❌ 导入未全部成功 - 成功: 未知条, 失败: 3条", S::failed},
        // Counts that cannot be read in full confirm nothing.
        {"7/unknown", "<p>成功：7</p><p>失败：</p>", loaded, "❌ 无法确认导入结果 - 成功: 7条, 失败: 未知条", S::uncertain},
        {"unknown/0", "<p>成功：若干</p><p>失败：0</p>", loaded, "❌ 无法确认导入结果 - 成功: 未知条, 失败: 0条",
         S::uncertain},
        {"digits not right after the colon", "<b>成功：</b>4 <b>失败：</b>0", loaded,
         "❌ 无法确认导入结果 - 成功: 未知条, 失败: 未知条", S::uncertain},
        {"ASCII colons 0/19", "成功: 0 失败: 19", loaded, no_counts, S::uncertain},
        {"full-width digits", "成功：０条，失败：１９条", loaded, "❌ 无法确认导入结果 - 成功: 未知条, 失败: 未知条",
         S::uncertain},
        {"no markers", "成功12 失败0", std::nullopt, no_counts, S::uncertain},
        // What the page is explains why there are no counts.
        {"413", "<h1>413 Request Entity Too Large</h1>", with([](auto& p) { p.status = 413; }),
         "❌ 导入失败：vorn 后台拒绝了提交的数据 (HTTP 413)", S::failed},
        {"500", "<h1>500</h1>", with([](auto& p) { p.status = 500; }), "❌ 导入失败：vorn 后台出错 (HTTP 500)",
         S::uncertain},
        {"the browser's error page", "<html><body>无法访问此网站 ERR_CONNECTION_REFUSED</body></html>",
         with([](auto& p) {
             p.href = "chrome-error://chromewebdata/";
             p.status.reset();
         }),
         "❌ 导入失败：提交后浏览器显示错误页面，无法连接 vorn 后台", S::uncertain},
        {"the form page was never replaced", "<textarea id=\"batch_data\"></textarea>",
         with([](auto& p) { p.form_still_shown = true; }), "❌ 提交后没有得到导入结果页面：页面仍是导入页面",
         S::uncertain},
        {"still loading", "<h2>导入结果</h2>", with([](auto& p) { p.ready_state = "loading"; }),
         "❌ 导入结果页面仍在加载，无法读取导入结果", S::uncertain},
        {"no HTML", std::nullopt, std::nullopt, "❌ 无法获取导入结果页面", S::uncertain},
        {"empty HTML", "", loaded, "❌ 无法获取导入结果页面", S::uncertain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = detail::read_import_result(c.html, c.page);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.result(), c.status == S::done);
        // The counts kept for the run history are the ones the line shows.
        const std::string shown = " - 成功: ";
        if (const auto at = c.line.find(shown); at != std::string::npos) {
            EXPECT_EQ(c.line.substr(at), " - 成功: " + outcome.success_count.value_or("未知") + "条, 失败: " +
                                             outcome.failure_count.value_or("未知") + "条");
        } else {
            EXPECT_FALSE(outcome.success_count.has_value());
            EXPECT_FALSE(outcome.failure_count.has_value());
        }
    }
}

// The back office's counts must account for every line sent: when success and
// failure do not add up to it, lines went unaccounted for (or were counted that
// never went), so the import is uncertain, never a success, and a line says so.
TEST(DataupImportResult, CountsThatDoNotAddUpToTheLinesSentConfirmNothing)
{
    using S = ImportStatus;
    struct Case {
        const char* name;
        std::string html;
        std::optional<std::size_t> lines_sent;
        S status;
        std::optional<std::string> gap; // the counts part of the gap line, when one is said
    };
    const std::vector<Case> cases = {
        {"5/0 of 13", "成功：5 失败：0", 13, S::uncertain, "发送 13 条，成功 5 条，失败 0 条，另有 8 条没有结果"},
        {"13/0 of 13", "成功：13 失败：0", 13, S::done, std::nullopt},
        {"leading zeros 013/000 of 13", "成功：013 失败：000", 13, S::done, std::nullopt},
        {"4/1 of 5", "成功：4 失败：1", 5, S::failed, std::nullopt},
        {"4/1 of 13", "成功：4 失败：1", 13, S::uncertain, "发送 13 条，成功 4 条，失败 1 条，另有 8 条没有结果"},
        {"15/0 of 13", "成功：15 失败：0", 13, S::uncertain, "发送 13 条，成功 15 条，失败 0 条，比发送的多出 2 条"},
        {"0/0 of 2", "成功：0 失败：0", 2, S::uncertain, "发送 2 条，成功 0 条，失败 0 条，另有 2 条没有结果"},
        {"beyond any integer type", "成功：123456789012345678901234567890 失败：0", 13, S::uncertain,
         "发送 13 条，成功 123456789012345678901234567890 条，失败 0 条，比发送的行数多得多"},
        // Only two counts read can be added up; the lines sent unknown, nothing is compared.
        {"unknown/0 of 13", "成功：若干 失败：0", 13, S::uncertain, std::nullopt},
        {"5/0, lines unknown", "成功：5 失败：0", std::nullopt, S::done, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = detail::read_import_result(c.html, std::nullopt, c.lines_sent);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.result(), c.status == S::done);
        if (c.gap)
            EXPECT_EQ(outcome.count_gap_line,
                      std::optional<std::string>("❌ 导入条数对不上：" + *c.gap + "；请在 vorn 后台核对本次导入的数据"));
        else
            EXPECT_FALSE(outcome.count_gap_line.has_value()) << *outcome.count_gap_line;
    }
}

TEST(DataupFillScript, CarriesTheTextAsOneAsciiJsonLiteral)
{
    const std::string text = "K1;;\"A\";;'r'\\n;;`${x}`</script>\n第二行\u2028\r\t;;店";
    const std::string script = detail::fill_script(text);
    for (unsigned char c : script) {
        EXPECT_LT(c, 0x80) << "non-ASCII byte in the script";
        EXPECT_GE(c, 0x20) << "control character in the script";
    }
    const std::string head = "el.value=";
    const auto begin = script.find(head);
    ASSERT_NE(begin, std::string::npos);
    const auto end = script.find(";el.dispatchEvent", begin);
    ASSERT_NE(end, std::string::npos);
    const auto literal = script.substr(begin + head.size(), end - begin - head.size());
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
}

} // namespace
} // namespace censhuo::dataup

// The HTML read's retry rule, on a page whose reads fail as scripted.
namespace censhuo::dataup {
namespace {

class ScriptedHtmlPage : public fakepage::ScriptedPage {
public:
    // Each read takes the next entry: a text to return, or a failure text (prefix "!").
    std::vector<std::string> reads;
    int calls = 0;
    std::string html() override
    {
        const std::string next = reads.at(static_cast<std::size_t>(calls++));
        // "~detail": the document was replaced under the read; "!text": any other failure.
        if (!next.empty() && next[0] == '~')
            throw ContextLostError(next.substr(1));
        if (!next.empty() && next[0] == '!')
            throw BrowserError(next.substr(1));
        return next;
    }
};

TEST(DataupSafeGetHtml, RetriesOnlyAReloadedPage)
{
    set_time_scale(0.001);
    const std::string reloaded = "~执行上下文已销毁";
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        int max_retries;
        std::optional<std::string> html; // nothing when the read must fail
        int calls;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"first read", {"<p>ok</p>"}, 3, "<p>ok</p>", 1, ""},
        {"two reloads, then the page", {reloaded, "~Runtime.evaluate: Execution context was destroyed.", "<p>ok</p>"}, 3, "<p>ok</p>", 3,
         "页面刷新错误，2秒后重试 (尝试 1/3)\n页面刷新错误，2秒后重试 (尝试 2/3)\n"},
        {"reloaded on every try", {reloaded, reloaded, reloaded}, 3, std::nullopt, 3,
         "页面刷新错误，2秒后重试 (尝试 1/3)\n页面刷新错误，2秒后重试 (尝试 2/3)\n"
         "获取页面HTML失败: 页面被刷新 (ContextLostError): 执行上下文已销毁\n"},
        {"another failure is not retried", {"!与页面的连接已断开", "<p>ok</p>"}, 3, std::nullopt, 1, ""},
        // Only the type counts: a text that merely looks like a reload is not retried.
        {"reload words in another failure", {"!页面被刷新 (ContextLostError): 伪装", "<p>ok</p>"}, 3, std::nullopt, 1,
         ""},
        {"no tries", {"<p>ok</p>"}, 0, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHtmlPage page;
        page.reads = c.reads;
        ConsoleCapture console;
        std::optional<std::string> got;
        bool failed = false;
        try {
            got = safe_get_html(page, c.max_retries);
        } catch (const BrowserError&) {
            failed = true;
        }
        EXPECT_EQ(console.take(), c.lines);
        EXPECT_EQ(page.calls, c.calls);
        EXPECT_EQ(got, c.html);
        // A failing read passes its failure on, except with no tries at all.
        EXPECT_EQ(failed, !c.html && c.max_retries > 0);
    }
    set_time_scale(1.0);
}

} // namespace
} // namespace censhuo::dataup

// An upload on a scripted page with fake elements: where it stops decides
// whether the batch may have reached the back office.
namespace censhuo::dataup {
namespace {

struct Script {
    bool typing_fails = false;
    bool script_fails = false;
    bool click_fails = false;
    bool html_fails = false; // the browser is gone once the form was posted
};

// Every look-up finds the one form element (the text field and the button alike).
class UploadPage : public fakepage::ScriptedPage {
public:
    explicit UploadPage(const Script& s) : script(s)
    {
        field = element("form");
        if (script.typing_fails)
            field->fail("input", BrowserError("输入框拒绝键入"));
        if (script.click_fails)
            field->fail("click", ConnectionClosedError("浏览器连接已断开"));
        otherwise = [this](const std::string&) { return field; };
    }
    Script script;
    std::shared_ptr<fakepage::FakeElement> field;
    nlohmann::json run_js(const std::string& js) override
    {
        if (script.script_fails && js.find("batch_data") != std::string::npos)
            throw BrowserError("脚本执行失败");
        return nullptr;
    }
    std::string html() override
    {
        if (script.html_fails && field->clicks > 0)
            throw TargetClosedError("浏览器连接已断开");
        return "<p>成功：1</p><p>失败：0</p>";
    }
};

TEST(DataupUpload, AFailureAfterTheSubmitSaysTheBatchMayHaveGoneIn)
{
    set_time_scale(0.001);
    struct Case {
        const char* name;
        Script script;
        std::string last_lines; // the lines the upload ends with
        ImportStatus status;
    };
    const std::string maybe = std::string(detail::kMaybeImported) + "\n";
    const std::vector<Case> cases = {
        {"result read", {}, "✅ 导入完成 - 成功: 1条, 失败: 0条\n", ImportStatus::done},
        {"browser gone after the post", {.html_fails = true},
         "提交数据时出错: 浏览器连接已断开\n" + maybe, ImportStatus::uncertain},
        {"the click itself fails", {.click_fails = true}, "提交数据时出错: 浏览器连接已断开\n" + maybe,
         ImportStatus::uncertain},
        {"nothing typed: nothing sent", {.typing_fails = true, .script_fails = true},
         "JavaScript方式输入也失败: 脚本执行失败\n", ImportStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state() = State{};
        state().dingno = {Value{std::string("A1")}};
        state().tuitime = {std::nullopt};
        state().kuaidino = {Value{std::string("K1")}};
        state().tuireason = {Value{std::string("r")}};
        UploadPage page(c.script);
        ConsoleCapture console;
        const bool ok = detail::upload_on_page(page);
        const std::string out = console.take();
        ASSERT_GE(out.size(), c.last_lines.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.last_lines.size()), c.last_lines) << out;
        EXPECT_EQ(ok, c.status == ImportStatus::done);
        EXPECT_EQ(state().last_import, c.status);
        for (const auto& action : page.field->actions)
            EXPECT_NE(action.rfind("type:", 0), 0u) << "the upload text goes in at once, not key by key";
    }
    state() = State{};
    set_time_scale(1.0);
}

// A page that closed while the import form was looked for does not come back:
// one attempt, not three, and nothing was sent.
TEST(DataupUpload, AClosedPageIsNotSearchedAgain)
{
    set_time_scale(0.001);
    state() = State{};
    state().dingno = {Value{std::string("A1")}};
    state().tuitime = {std::nullopt};
    state().kuaidino = {Value{std::string("K1")}};
    state().tuireason = {Value{std::string("r")}};
    fakepage::ScriptedPage page;
    page.otherwise = [](const std::string&) -> std::shared_ptr<fakepage::FakeElement> {
        throw TargetClosedError("页面已关闭");
    };
    ConsoleCapture console;
    const bool ok = detail::upload_on_page(page);
    const std::string out = console.take();
    EXPECT_FALSE(ok);
    EXPECT_EQ(page.find_calls.size(), 1u) << out;
    EXPECT_EQ(out.find("查找textarea时出错"), std::string::npos) << out;
    EXPECT_NE(out.find("程序执行出错: 页面已关闭"), std::string::npos) << out;
    EXPECT_EQ(state().last_import, ImportStatus::failed);
    state() = State{};
    set_time_scale(1.0);
}

// Uploads at once submit in the order they began; one that ends before its turn
// (it failed before the submit) holds nobody up, and only one that must wait says so.
TEST(UploadTurn, SubmitsGoInTheOrderTheUploadsBegan)
{
    std::optional<UploadTurn> first(std::in_place), second(std::in_place);
    UploadTurn third;
    std::atomic<bool> third_went{false};
    ConsoleCapture console;
    std::thread waiting([&] {
        third.wait();
        third_went = true;
    });
    first->wait(); // the oldest turn goes at once, without a line
    second.reset(); // failed before its submit
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(third_went) << "the first upload has not ended";
    first.reset();
    waiting.join();
    EXPECT_TRUE(third_went);
    EXPECT_EQ(console.take(), "等待其他店铺上传完成后再上传...\n");
}

} // namespace
} // namespace censhuo::dataup
