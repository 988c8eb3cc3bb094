// The uploader without a browser: the upload lines, the result reading, the
// script literal and the HTML read's retry rule on a scripted page.
#include "service/dataup.h"
#include "tests/service/fake_page.h"

#include "common/pause.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace censhuo::dataup {
namespace {

// Checks the uploader's text handling without a browser: upload lines built from shared state, the
// reading of an import result, the script that fills the text area, and the retry rule of the HTML
// read. The formatting tests work on the process-wide state(), so their fixture resets it around
// each test and load() fills its parallel lists. The retry test swaps in a page that plays back a
// script of texts and failures, then compares return value, read count and printed lines.
Field text(std::string s) { return Value{std::move(s)}; }
Field number(std::int64_t n) { return Value{n}; }

struct Record {
    Field dingno, tuitime, kuaidino, tuireason;
};

class DataupFormat : public ::testing::Test {
protected:
    // state() outlives a single test, so it is reset here and again in TearDown; otherwise records
    // or a shop name from one test would show up in the next.
    void SetUp() override { state() = State{}; }
    void TearDown() override { state() = State{}; }

    // Appends to the four parallel lists and never clears them, so a caller that loads twice has
    // to reset state() in between. Index i across the lists makes up one record.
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
    // A line is built as tracking number, order number, reason, time, shop, which differs from the
    // member order in Record. An absent field becomes the word None, while an empty text stays
    // empty: in the third case the empty time leaves ";;;;" in front of the shop.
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
        // The fixture resets only once per test, so each case needs its own reset or load() would
        // add to the records of the case before.
        state() = State{};
        load(c.records, c.shop);
        EXPECT_EQ(format_batch_data(), c.expected);
    }
}

TEST_F(DataupFormat, SettersKeepTheValuesAndNeverPrintThePassword)
{
    // A fresh State already carries this shop name; the setter below must replace it.
    EXPECT_EQ(state().shopname, "生意好");
    testing::internal::CaptureStdout();
    set_vorn_account("user1", "secret-pw");
    set_shop_name("示例店");
    // The comparison covers the whole captured output, so any extra line, such as one showing the
    // password, fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "已设置vorn账号: user1\n已设置店铺名称: 示例店\n");
    EXPECT_EQ(state().shopname, "示例店");
    EXPECT_EQ(state().vorn_username, "user1");
    EXPECT_EQ(state().vorn_password, "secret-pw");
}

TEST_F(DataupFormat, ListsOfUnequalLengthFailInsteadOfReadingPastTheEnd)
{
    load({{text("A1"), text("t"), text("K1"), text("r")}}, "店");
    // Two tracking numbers now stand against one order number, time and reason. Formatting must
    // throw for the second record rather than emit a partial line.
    state().kuaidino.push_back(text("K2")); // one tracking number more than orders
    EXPECT_THROW(format_batch_data(), std::out_of_range);
}

TEST(DataupImportResult, ReadsTheCountsAfterTheFullWidthMarkers)
{
    struct Case {
        std::optional<std::string> html;
        std::string line;
        bool result;
    };
    const std::string done = "导入处理完成，请查看浏览器页面确认结果";
    // The outcome is false only when both counts are known and either the success count is all
    // zeros or the failure count is not: 0/0 and 5/1 give false, 12/0 gives true. A count that
    // can't be read shows as 未知 and leaves the outcome true, as in the case with 3 failures.
    // Without both markers the general closing line is used.
    const std::vector<Case> cases = {
        {std::nullopt, "无法获取导入结果，请手动查看浏览器页面", true},
        {"", "无法获取导入结果，请手动查看浏览器页面", true},
        {"<p>成功：12</p><p>失败：0</p>", "✅ 导入完成 - 成功: 12条, 失败: 0条", true},
        {"<p>成功：0</p><p>失败：0</p>", "✅ 导入完成 - 成功: 0条, 失败: 0条", false},
        {"<p>成功：5</p><p>失败：1</p>", "✅ 导入完成 - 成功: 5条, 失败: 1条", false},
        {"<p>成功：</p><p>成功：条</p><p>失败：3</p>", "✅ 导入完成 - 成功: 未知条, 失败: 3条", true},
        {"<p>成功：7</p><p>失败：</p>", "✅ 导入完成 - 成功: 7条, 失败: 未知条", true},
        // the first occurrence followed by a digit counts, not simply the first
        {"成功：<b>x</b> 成功：9 失败：0", "✅ 导入完成 - 成功: 9条, 失败: 0条", true},
        // digits must follow the colon directly
        {"<b>成功：</b>4 <b>失败：</b>0", "✅ 导入完成 - 成功: 未知条, 失败: 未知条", true},
        // counts longer than any integer type
        {"成功：000123456789012345678901234567890 失败：000",
         "✅ 导入完成 - 成功: 000123456789012345678901234567890条, 失败: 000条", true},
        {"成功：00 失败：0", "✅ 导入完成 - 成功: 00条, 失败: 0条", false},
        {"成功: 12 失败: 0", done, true},   // ASCII colons only
        {"成功：12 失败: 0", done, true},   // one marker missing
        {"成功12 失败0", done, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html.value_or("<absent>"));
        const auto outcome = detail::read_import_result(c.html);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(outcome.result, c.result);
    }
}

TEST(DataupFillScript, CarriesTheTextAsOneAsciiJsonLiteral)
{
    // Mixes what could break a script literal: both quote kinds, a backslash, a template
    // placeholder, a closing script tag, a real line feed, U+2028 and non-ASCII text.
    const std::string text = "K1;;\"A\";;'r'\\n;;`${x}`</script>\n第二行\u2028\r\t;;店";
    const std::string script = detail::fill_script(text);
    // The bytes are read as unsigned, so a UTF-8 byte such as 0xE5 compares as 229 and not as a
    // negative number.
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
    // Parsing the cut-out literal must give back the exact input, which shows that escaping lost
    // or changed nothing.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text);
}

} // namespace
} // namespace censhuo::dataup

// The HTML read's retry rule, on a page whose reads fail as scripted.
namespace censhuo::dataup {
namespace {

// Plays back one entry of reads per html() call; calls is both the next index and the number of
// reads made.
class ScriptedHtmlPage : public FakePage {
public:
    // Each read takes the next entry: a text to return, or a failure text (prefix "!").
    std::vector<std::string> reads;
    int calls = 0;
    std::string html() override
    {
        // The counter moves before any throw, so failed reads count too. at() turns a read beyond
        // the script into an exception.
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
    // Shrinks the two-second waits between tries; the scale is global, so it is set back to 1.0 at
    // the end.
    set_time_scale(0.001);
    const std::string reloaded = "~执行上下文已销毁";
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        // Counts all tries, not extra ones: with 3, three reloads mean three reads but only two
        // retry messages.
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
        testing::internal::CaptureStdout();
        std::optional<std::string> got;
        bool failed = false;
        try {
            got = safe_get_html(page, c.max_retries);
        } catch (const BrowserError&) {
            // Catching here lets the loop go on to end the stdout capture, which must happen
            // before the next case starts another.
            failed = true;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
        EXPECT_EQ(page.calls, c.calls);
        EXPECT_EQ(got, c.html);
        // A failing read passes its failure on, except with no tries at all.
        EXPECT_EQ(failed, !c.html && c.max_retries > 0);
    }
    set_time_scale(1.0);
}

} // namespace
} // namespace censhuo::dataup
