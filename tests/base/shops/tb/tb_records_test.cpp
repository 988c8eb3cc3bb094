// Taobao refund disputes -> batch entries, and the final table, without a browser.
#include "base/shops/tb/tb_records.h"
#include "tests/support/console_capture.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using censhuo::testing::ConsoleCapture;

using censhuo::Field;
using censhuo::ReturnBatch;
using censhuo::Value;
using nlohmann::json;
namespace tb = censhuo::tb_caiji02;

namespace {

// A field as text, nothing when absent; a number shows as "#digits" so that a
// number is never mistaken for its text.
std::optional<std::string> text(const Field& f)
{
    // The checks go from absent to text to number. An absent Field comes back as nullopt, which
    // keeps it apart from an empty text: the cases expect both, and they mean different things.
    if (!f)
        return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*f))
        return *s;
    // std::get throws when the value is not a 64-bit integer, so a value of another kind ends the
    // test instead of comparing as some text. The integer 42 becomes "#42", while the text "42"
    // stays "42".
    return "#" + std::to_string(std::get<std::int64_t>(*f));
}

// Wraps a list in the nested objects of a reply. The argument may be any JSON value, so the
// failure cases also pass a text, a number, null or an object where the array belongs.
json body_with(const json& list)
{
    // Each brace level holds one key and value pair, which nlohmann::json reads as an object with
    // one member. Dropping a pair of braces can silently turn a level into an array.
    return {{"data", {{"resultData", {{"disputeGridInfoVO", {{"disputeGridVOList", list}}}}}}}};
}

// Everything one parse leaves behind: the records, the completion flag, the progress lines in the
// order they were reported, and what went to the error stream. The tests compare these together
// because a failed parse shows in all four.
struct Parsed {
    ReturnBatch batch;
    bool complete = false;
    std::vector<std::string> lines;
    std::string errors;

    // Compares whole lines, so the two leading blanks of the hint line and the trailing blank of
    // an empty status line both count.
    bool has_line(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int count_lines(const std::string& line) const
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

// Runs tb::parse_disputes on a body and gathers its results. Nearly all dispute cases go through
// here, so they exercise the complete path from reply to columns instead of single helpers.
Parsed parse(const json& body)
{
    Parsed p;
    // The capture has to exist before the parse starts, and its text is taken right after the
    // parse returns; otherwise the traceback of a failed parse would not end up in errors.
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    // The callback gets a string_view, which owns nothing. emplace_back builds a std::string from
    // it, so the stored lines stay valid after the callback returns.
    tb::ParsedDisputes parsed = tb::parse_disputes(body, [&](std::string_view l) { p.lines.emplace_back(l); });
    p.errors = error_stream.take();
    p.batch = std::move(parsed.batch);
    p.complete = parsed.complete;
    return p;
}

// Reads the fixture file anew for each caller. If the file can't be opened the stream yields no
// input and json::parse throws, so a missing fixture fails the test instead of giving an empty
// list.
json fixture()
{
    std::ifstream in(censhuo::testing::build_path(TB_FIXTURE));
    return json::parse(in);
}

// A dispute with everything in place; cases change one part of it.
json plain_dispute()
{
    // Parsed unchanged, this gives order number "ORDER", the time as written, the reason without a
    // count (the text "1" adds none), status "运输中", the description "买家退货 运输中 YT1" and the hint.
    // The blank at the end of both titles is part of the match. Tests change numbers[0] and
    // components[0] by index, so their positions matter.
    return json::parse(R"({
      "bizOrderId": "BIZ",
      "disputeHeaderVO": {"numbers": [{"title": "订单编号 ", "value": "ORDER"}, {"title": "申请时间 ", "value": "2025-01-06 10:15:32"}]},
      "disputeBodyVO": {
        "reasonInfo": {"refundReason": "不想要了", "count": "1"},
        "logisticInfo": {"components": [{"type": "BalloonText", "params": {"text": "买家退货 <span style=\"color: #111111\">运输中</span> YT1"},
                                         "children": {"type": "LogisticsNodeInfo"}}]},
        "statusInfo": {"refundStatus": "待商家收货"}
      }
    })");
}

// The separator line printed once per parsed dispute; tests count it to see how many disputes were
// finished.
const std::string kBar50(50, '-');

} // namespace

// ---- The default data set's disputes ---------------------------------------------

TEST(TbDisputes, TheFixturesWaitingListAsRecords)
{
    // data is const, so operator[] can't add a missing key: both keys used on the next line must
    // be present in the fixture.
    const json data = fixture();
    const json list = data["lists"]["WAIT_SELLER_CONFIRM_GOODS"];
    // The expected outcome for one fixture dispute. An optional without a value means the field is
    // absent, while "" means it is present but empty: TB05 has no time at all, TB03 has an empty
    // one.
    struct Expected {
        std::string id;
        std::optional<std::string> dingno, tuitime;
        std::string tuireason, kuaidino;
        // No value means that no such line may be printed, which is the case when no buyer balloon
        // gave the description. An empty text means the line is printed with nothing after the
        // blank, as for TB07 and TB08, whose balloons yield no status.
        std::optional<std::string> status; // the "退货状态" line's value, when printed
        bool hint;
    };
    const auto none = std::nullopt;
    const std::vector<Expected> expected = {
        {"TB01", "4011223344556677001", "2025-01-06 10:15:32", "不想要了", "买家退货：运输中 圆通速递 YT8800000001",
         "运输中", true},
        // "订单编号" without the blank is a near miss: the order number comes from bizOrderId.
        {"TB02", "4011223344556677002", "2025-01-06 11:02:09", "尺码不合适 (件数: 3)",
         "买家退货\u00a0已签收中通快递\u00a0&\u00a0运单号：ZT7530000002 <已代收>", "已签收", true},
        // "申请时间" without the blank: no time; a numeric count of 1 is shown; the
        // "买家退货" text sits in a component that is no balloon.
        {"TB03", "4011223344556677003", "", "质量问题 (件数: 1)", "售后状态: 买家已退货，待商家确认收货", none, false},
        // An empty header value falls back to a numeric bizOrderId; the contract
        // type stands in for the empty refund reason, without the count.
        {"TB04", "#4011223344556677004", "2025-01-07 09:00:01", "七天无理由退货", "暂无退货物流信息", none, false},
        // Nulls: order number and time absent, no reason, no logistics, empty status.
        {"TB05", none, none, "未知原因", "暂无退货物流信息", none, false},
        // Near-miss titles before the exact one; the first exact entry and the
        // first balloon holding "买家退货" count.
        {"TB06", "4011223344556677006", "2025-01-07 15:45:10", "拍错/多拍", "买家退货 待揽收 韵达快递 YD3100000006",
         "待揽收", false},
        // The status span crosses a line break: no status; blanks at both ends
        // (a full-width one too) are trimmed, the inner line break stays.
        {"TB07", "4011223344556677007", "2025-01-08 08:08:08", "少件/漏发",
         "买家退货 运输中\n（已出省） 申通快递 ST7700000007", "", false},
        // A count of 0 is not set; a balloon with a null text is passed over.
        {"TB08", "4011223344556677008", "2025-01-08 19:20:00", "发票问题", "买家退货 已寄出 顺丰速运 SF1400000008", "",
         true},
        {"TB09", "#4011223344556677009", "2025-01-09 21:00:59", "效果不好 (件数: 5)", "暂无退货物流信息", none, false},
    };
    // The loop indexes the list by the row number of the expectations, so differing lengths must
    // stop the test here.
    ASSERT_EQ(list.size(), expected.size());

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        // Ties the row to its dispute. If the fixture is reordered, the test stops here instead of
        // reporting a string of unrelated field mismatches.
        ASSERT_EQ(list[i]["disputeId"], e.id);
        // Each dispute is parsed alone, so that a status or hint line found in the output can only
        // be its own.
        Parsed p = parse(body_with(json::array({list[i]})));
        ASSERT_EQ(p.batch.size(), 1u) << e.id;
        // The four columns are separate vectors and are read at index 0 below, so both the size
        // and the agreement between the columns are asserted before that.
        ASSERT_TRUE(p.batch.consistent()) << e.id;
        EXPECT_EQ(text(p.batch.dingno[0]), e.dingno) << e.id;
        EXPECT_EQ(text(p.batch.tuitime[0]), e.tuitime) << e.id;
        EXPECT_EQ(text(p.batch.tuireason[0]), e.tuireason) << e.id;
        EXPECT_EQ(text(p.batch.kuaidino[0]), e.kuaidino) << e.id;
        // A status of "" still demands the line; only a missing status takes the other branch,
        // which counts lines starting with the prefix and expects none. rfind with position 0
        // tests just the start of the line.
        if (e.status)
            EXPECT_TRUE(p.has_line("退货状态: " + *e.status)) << e.id;
        else
            EXPECT_EQ(std::count_if(p.lines.begin(), p.lines.end(),
                                    [](const std::string& l) { return l.rfind("退货状态: ", 0) == 0; }),
                      0)
                << e.id;
        EXPECT_EQ(p.has_line("  提示: 可点击查看详细物流信息"), e.hint) << e.id;
        EXPECT_TRUE(p.errors.empty()) << e.id << ": " << p.errors;
    }

    // All of them at once keep the order of the response.
    Parsed all = parse(body_with(list));
    ASSERT_EQ(all.batch.size(), expected.size());
    EXPECT_TRUE(all.complete);
    // The entry the other modules call gives the same records.
    EXPECT_EQ(tb::parse_refund_data(body_with(list), [](std::string_view) {}).dingno, all.batch.dingno);
    // The count comes from the length of the list, and the numbering of the progress lines starts
    // at 1, so the ninth dispute is announced as 9.
    EXPECT_TRUE(all.has_line("找到 9 条售后记录"));
    EXPECT_TRUE(all.has_line("正在解析第 9 条记录..."));
    EXPECT_EQ(all.count_lines(kBar50), 9);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(text(all.batch.kuaidino[i]), expected[i].kuaidino) << i;
}

// Fixes the full output of a single dispute, including the empty line before it and the bar after
// it. The other tests look for single lines only, so this is where a changed order or an extra
// line shows up.
TEST(TbDisputes, LinesOfOneDispute)
{
    Parsed p = parse(body_with(json::array({plain_dispute()})));
    const std::vector<std::string> expected = {
        "找到 1 条售后记录",
        "",
        "正在解析第 1 条记录...",
        "订单编号: ORDER",
        "申请时间: 2025-01-06 10:15:32",
        "售后原因及件数: 不想要了",
        "退货状态: 运输中",
        "  提示: 可点击查看详细物流信息",
        "买家退货快递信息: 买家退货 运输中 YT1",
        kBar50,
    };
    // The status is printed before the description, although both come from the same balloon: the
    // status from the raw markup, the description with its tags removed.
    EXPECT_EQ(p.lines, expected);
}

// ---- Fields of one dispute ------------------------------------------------------

TEST(TbDisputes, OrderNumberAndTimeFromTheHeader)
{
    // One header variant. The header's numbers replace the whole array of the plain dispute, so a
    // row that lists no time entry expects an empty time.
    struct Case {
        const char* name;
        const char* numbers;      // the header's numbers
        const char* biz;          // bizOrderId as JSON, or nullptr for a missing key
        std::optional<std::string> dingno, tuitime;
    };
    const auto none = std::nullopt;
    // The two fields treat gaps differently. An order number that is empty, 0, null or not found
    // falls back to bizOrderId. The time has no fallback: a null value makes it absent, while a
    // missing entry or missing value makes it an empty text.
    const Case cases[] = {
        {"exact titles", R"([{"title":"订单编号 ","value":"A1"},{"title":"申请时间 ","value":"T1"}])", R"("B1")", "A1", "T1"},
        {"titles without the blank", R"([{"title":"订单编号","value":"A1"},{"title":"申请时间","value":"T1"}])", R"("B1")",
         "B1", ""},
        {"other near misses", R"([{"title":"订单编号：","value":"A1"},{"title":"订单编号  ","value":"A2"},{"title":" 订单编号 ","value":"A3"}])",
         R"("B1")", "B1", ""},
        {"first exact entry wins", R"([{"title":"订单编号 ","value":"A1"},{"title":"订单编号 ","value":"A2"}])", R"("B1")",
         "A1", ""},
        {"value not set: bizOrderId", R"([{"title":"订单编号 ","value":""}])", R"("B1")", "B1", ""},
        {"value 0: bizOrderId", R"([{"title":"订单编号 ","value":0}])", R"("B1")", "B1", ""},
        {"value null: bizOrderId", R"([{"title":"订单编号 ","value":null}])", R"("B1")", "B1", ""},
        {"entry without value: bizOrderId", R"([{"title":"订单编号 "}])", R"(12345)", "#12345", ""},
        {"bizOrderId missing gives empty text", R"([])", nullptr, "", ""},
        {"bizOrderId null is absent", R"([])", "null", none, ""},
        {"numeric header value kept as a number", R"([{"title":"订单编号 ","value":4011223344556677009}])", R"("B1")",
         "#4011223344556677009", ""},
        {"time null is absent", R"([{"title":"申请时间 ","value":null}])", R"("B1")", "B1", none},
        {"time entry without value is empty", R"([{"title":"申请时间 "}])", R"("B1")", "B1", ""},
        {"time is not reformatted", R"([{"title":"申请时间 ","value":"2025/1/6 上午10:15"}])", R"("B1")", "B1",
         "2025/1/6 上午10:15"},
        {"title null never matches", R"([{"title":null,"value":"A1"},{"value":"A2"}])", R"("B1")", "B1", ""},
    };
    // Applies a row to a fresh plain dispute. A null pointer in biz removes the key and leads to
    // an empty order number, whereas the text "null" stores a JSON null and leads to an absent
    // one.
    for (const Case& c : cases) {
        json d = plain_dispute();
        d["disputeHeaderVO"]["numbers"] = json::parse(c.numbers);
        if (c.biz)
            d["bizOrderId"] = json::parse(c.biz);
        else
            d.erase("bizOrderId");
        Parsed p = parse(body_with(json::array({d})));
        ASSERT_EQ(p.batch.size(), 1u) << c.name;
        EXPECT_EQ(text(p.batch.dingno[0]), c.dingno) << c.name;
        EXPECT_EQ(text(p.batch.tuitime[0]), c.tuitime) << c.name;
    }
    // An absent value is written as "None" in the lines.
    json d = plain_dispute();
    // Without an order entry the number falls back to bizOrderId. That is set to JSON null below
    // and not erased, because an erased key would give an empty text and the line would not say
    // "None".
    d["disputeHeaderVO"]["numbers"] = json::parse(R"([{"title":"申请时间 ","value":null}])");
    d["bizOrderId"] = nullptr;
    Parsed p = parse(body_with(json::array({d})));
    EXPECT_TRUE(p.has_line("订单编号: None"));
    EXPECT_TRUE(p.has_line("申请时间: None"));
}

// The reason is taken from refundReason, then from reasonContractType, then from the fixed text
// "未知原因". A count is added in brackets only in the first case, and only when it is set and is not
// the text "1".
TEST(TbDisputes, ReasonWithItemCount)
{
    struct Case {
        // The strings hold JSON source, so R"("1")" is a text and "1" is a number. That difference
        // decides whether a count of one is shown.
        const char* reason; // JSON or nullptr for a missing key
        const char* count;
        const char* contract;
        std::string expected;
    };
    // Values that count as unset are null, "", 0 and a missing key, for the reason as well as for
    // the count. The text " 1" is not equal to "1", so it is shown, with two blanks after the
    // colon.
    const Case cases[] = {
        {R"("不想要了")", R"("1")", nullptr, "不想要了"},
        {R"("不想要了")", R"("3")", nullptr, "不想要了 (件数: 3)"},
        {R"("不想要了")", "1", nullptr, "不想要了 (件数: 1)"}, // only the text "1" means one item
        {R"("不想要了")", "2.5", nullptr, "不想要了 (件数: 2.5)"},
        {R"("不想要了")", "0", nullptr, "不想要了"},
        {R"("不想要了")", R"("")", nullptr, "不想要了"},
        {R"("不想要了")", "null", nullptr, "不想要了"},
        {R"("不想要了")", nullptr, nullptr, "不想要了"},
        {R"("不想要了")", R"(" 1")", R"("七天无理由")", "不想要了 (件数:  1)"},
        {R"("")", R"("1")", R"("七天无理由")", "七天无理由"},
        {"null", nullptr, R"("七天无理由")", "七天无理由"},
        // The count goes only with the refund reason itself.
        {R"("")", "2", R"("七天无理由")", "七天无理由"},
        {"null", R"("3")", R"("七天无理由")", "七天无理由"},
        {nullptr, R"("1")", nullptr, "未知原因"},
        {R"("")", R"("2")", R"("")", "未知原因"},
        {nullptr, "5", nullptr, "未知原因"},
        {"0", "2", R"("七天无理由")", "七天无理由"},
        {"7", "2", nullptr, "7 (件数: 2)"},
        {"null", "null", "null", "未知原因"},
    };
    for (const Case& c : cases) {
        // Starts from an empty object and replaces the plain dispute's reasonInfo completely, so
        // no default reason or count leaks into a row that leaves the key out.
        json info = json::object();
        if (c.reason)
            info["refundReason"] = json::parse(c.reason);
        if (c.count)
            info["count"] = json::parse(c.count);
        if (c.contract)
            info["reasonContractType"] = json::parse(c.contract);
        json d = plain_dispute();
        d["disputeBodyVO"]["reasonInfo"] = info;
        Parsed p = parse(body_with(json::array({d})));
        // The rows have no names, so the dumped reasonInfo identifies the failing one.
        ASSERT_EQ(p.batch.size(), 1u) << info.dump();
        EXPECT_EQ(text(p.batch.tuireason[0]), c.expected) << info.dump();
        EXPECT_TRUE(p.has_line("售后原因及件数: " + c.expected)) << info.dump();
    }
}

// The description comes from the first component of type "BalloonText" whose text holds "买家退货".
// Without one, the refund status stands in behind "售后状态: ", and without a status the fixed text
// "暂无退货物流信息" is used. The hint depends on the children of that same balloon.
TEST(TbDisputes, LogisticsDescription)
{
    struct Case {
        const char* name;
        const char* logistic;  // logisticInfo as JSON, or nullptr for a missing key
        const char* status;    // statusInfo as JSON, or nullptr for a missing key
        std::string expected;
        bool hint;
    };
    // The first row fixes the order of the steps: tags go first, entities are decoded after.
    // "&lt;b&gt;退回&lt;/b&gt;" therefore survives as the literal "<b>退回</b>"; decoded first, it
    // would be removed as a tag. The last row shows that trimming follows decoding, since the
    // blank made from "&nbsp;" is trimmed too.
    const Case cases[] = {
        {"tags removed, entities decoded",
         R"({"components":[{"type":"BalloonText","params":{"text":"<p>买家退货&nbsp;<a href=\"/x?a=1&amp;b=2\">查看</a></p>&lt;b&gt;退回&lt;/b&gt; &#20013;&#x901A; A&amp;B"}}]})",
         R"({"refundStatus":"待商家收货"})", "买家退货\u00a0查看<b>退回</b> 中通 A&B", false},
        {"unknown and broken references stay", R"({"components":[{"type":"BalloonText","params":{"text":"买家退货 &foo; &#; &amp & 1<2"}}]})",
         "{}", "买家退货 &foo; &#; &amp & 1<2", false},
        {"merchant shipment texts never count",
         R"({"components":[{"type":"BalloonText","params":{"text":"商家发货 已签收"}}]})", R"({"refundStatus":"待商家收货"})",
         "售后状态: 待商家收货", false},
        {"no components, no status", R"({"components":[]})", R"({"refundStatus":""})", "暂无退货物流信息", false},
        {"no status info at all", "{}", nullptr, "暂无退货物流信息", false},
        {"no logistic info at all", nullptr, R"({"refundStatus":"退款关闭"})", "售后状态: 退款关闭", false},
        {"numeric status", "{}", R"({"refundStatus":7})", "售后状态: 7", false},
        {"only the first buyer balloon counts",
         R"({"components":[{"type":"BalloonText","params":{"text":"买家退货 第一"}},{"type":"BalloonText","params":{"text":"买家退货 第二"},"children":{"type":"LogisticsNodeInfo"}}]})",
         "{}", "买家退货 第一", false},
        {"children of another type", R"({"components":[{"type":"BalloonText","params":{"text":"买家退货"},"children":{"type":"Text"}}]})",
         "{}", "买家退货", false},
        {"children empty", R"({"components":[{"type":"BalloonText","params":{"text":"买家退货"},"children":{}}]})", "{}",
         "买家退货", false},
        {"children null", R"({"components":[{"type":"BalloonText","params":{"text":"买家退货"},"children":null}]})", "{}",
         "买家退货", false},
        {"type is compared exactly", R"({"components":[{"type":"balloonText","params":{"text":"买家退货 x"}}]})", "{}",
         "暂无退货物流信息", false},
        {"a numeric text is passed over",
         R"({"components":[{"type":"BalloonText","params":{"text":5}},{"type":"BalloonText","params":{"text":"买家退货 y"}}]})",
         "{}", "买家退货 y", false},
        {"null texts and missing parts read as empty",
         R"({"components":[{"type":"BalloonText"},{"type":null},{"type":"BalloonText","params":{"text":null}}]})",
         R"({"refundStatus":"退款关闭"})", "售后状态: 退款关闭", false},
        {"no components", "{}", R"({"refundStatus":"退款关闭"})", "售后状态: 退款关闭", false},
        {"white space only around the text",
         "{\"components\":[{\"type\":\"BalloonText\",\"params\":{\"text\":\"\\u3000 <br> 买家退货 <i>a</i> b&nbsp;\\n\\t\"},\"children\":{\"type\":\"LogisticsNodeInfo\"}}]}",
         "{}", "买家退货 a b", true},
    };
    for (const Case& c : cases) {
        json d = plain_dispute();
        // A reference into d, so the changes below land in the dispute that gets parsed. d must
        // not be reassigned while it is in use.
        json& body = d["disputeBodyVO"];
        // A null pointer erases the key, while "{}" leaves an empty object. Both are read as
        // empty, and rows exist for each so that the two ways of being empty stay alike.
        if (c.logistic)
            body["logisticInfo"] = json::parse(c.logistic);
        else
            body.erase("logisticInfo");
        if (c.status)
            body["statusInfo"] = json::parse(c.status);
        else
            body.erase("statusInfo");
        Parsed p = parse(body_with(json::array({d})));
        ASSERT_EQ(p.batch.size(), 1u) << c.name;
        EXPECT_EQ(text(p.batch.kuaidino[0]), c.expected) << c.name;
        EXPECT_EQ(p.has_line("  提示: 可点击查看详细物流信息"), c.hint) << c.name;
        EXPECT_TRUE(p.has_line("买家退货快递信息: " + c.expected)) << c.name;
    }
}

// Calls the text helpers directly on raw markup, without a reply around it, to fix edge cases that
// are hard to tell apart in a finished description.
TEST(TbDisputes, ReturnStatusOfTheFirstSpanOnOneLine)
{
    struct Case {
        std::string html;
        // No value means that no span matched; an empty text means a span matched and had nothing
        // in it.
        std::optional<std::string> status;
    };
    // The span's style must match character for character, including the blank after "color:". A
    // span whose content crosses a line break is passed over and the search goes on, so "同行" is
    // found behind the broken "跨\n行". Entities in the result are decoded, but inner tags stay.
    const Case cases[] = {
        {R"(买家退货 <span style="color: #111111">运输中</span>)", "运输中"},
        {R"(<span style="color: #111111">一</span><span style="color: #111111">二</span>)", "一"},
        {R"(<span style="color: #111111"></span>)", ""},
        {"<span style=\"color: #111111\">跨\n行</span><span style=\"color: #111111\">同行</span>", "同行"},
        {"<span style=\"color: #111111\">跨\r\n行</span>", std::nullopt},
        {R"(<span style="color: #111111">A&amp;B</span>)", "A&B"},
        {R"(<span style="color:#111111">紧凑写法</span>)", std::nullopt},
        {R"(<span style="color: #111111">未闭合)", std::nullopt},
        {R"(<span style="color: #111111"><b>粗</b></span>)", "<b>粗</b>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tb::return_status(c.html), c.status) << c.html;
    // A tag needs at least one character between its brackets and a closing bracket: <b> and </b>
    // go, while "<>" and the unclosed "<e" stay.
    EXPECT_EQ(tb::strip_tags("a<b>c</b><>d<e"), "ac<>d<e");
    // Unlike the status span, a tag may run across a line break and is still removed.
    EXPECT_EQ(tb::strip_tags("<a\nhref=x>多行标签</a>"), "多行标签");
    // Zero, a surrogate (D800) and a number above 10FFFF are not valid characters, so each becomes
    // U+FFFD. 65 is "A", and hexadecimal 42 is "B", with the capital X accepted as well.
    EXPECT_EQ(tb::decode_entities("&#0;&#xD800;&#x110000;&#65;&#X42;"), "\uFFFD\uFFFD\uFFFDAB");
    EXPECT_EQ(tb::decode_entities("&amp;lt;"), "&lt;"); // one pass only
    // Full-width and no-break blanks are trimmed like plain ones, but only at the ends; the blank
    // inside the text stays.
    EXPECT_EQ(tb::trim_space("\u3000\u00a0 \t文本 中间\u3000\n"), "文本 中间");
}

// ---- Failures take the failure line and keep what came before ---------------------

TEST(TbDisputes, EmptyAndUnsetListsFindNothing)
{
    // An empty list, an empty object, "", null and a missing or null level above the list all mean
    // that nothing was found. The next test draws the other edge: an object with members, the text
    // "abc" or the number 3 in place of the list is a failure.
    const json cases[] = {
        body_with(json::array()),
        body_with(json::object()),
        body_with(""),
        body_with(nullptr),
        json::object(),
        json::parse(R"({"data":null})"),
        json::parse(R"({"data":{"resultData":{"disputeGridInfoVO":null}}})"),
        json(nullptr),
    };
    for (const json& body : cases) {
        Parsed p = parse(body);
        // The whole output must be this one line, so neither a count nor a failure line may come
        // with it.
        EXPECT_EQ(p.lines, std::vector<std::string>{"未找到任何售后记录"}) << body.dump();
        EXPECT_TRUE(p.complete) << "nothing to read is no failed parse: " << body.dump();
        EXPECT_TRUE(p.batch.empty()) << body.dump();
        EXPECT_TRUE(p.batch.consistent()) << body.dump();
    }
}

// A failure ends the parse at the first bad spot but keeps all fields appended until then. The
// columns may therefore differ in length afterwards, and each one is checked by itself.
TEST(TbDisputes, FailuresPrintTheLineAndKeepEarlierRecords)
{
    json good = plain_dispute();
    json children_array = plain_dispute();
    // The entry inside has the right type, but it is wrapped in an array. The shape alone makes
    // the parse fail, after order number, time and reason of that dispute were already stored.
    children_array["disputeBodyVO"]["logisticInfo"]["components"][0]["children"] = json::array({{{"type", "LogisticsNodeInfo"}}});
    json bad_entry_after_order = plain_dispute();
    // The search for the order number stops at the first entry and never reaches the bad one. The
    // search for the time does reach it, so the order number is kept and the time is not: 1 and 0
    // in the case list.
    bad_entry_after_order["disputeHeaderVO"]["numbers"] = json::parse(R"([{"title":"订单编号 ","value":"A"},"申请时间"])");
    json reason_text = plain_dispute();
    reason_text["disputeBodyVO"]["reasonInfo"] = "不想要了";
    json header_text = plain_dispute();
    header_text["disputeHeaderVO"] = "头";

    struct Case {
        const char* name;
        json body;
        // Expected column lengths after the failure. The description stands before the reason
        // here, although the parse appends it last, so "2, 2, 1, 2" means that only the second
        // dispute's description is lacking.
        std::size_t dingno, tuitime, kuaidino, tuireason;
        bool found_line; // "找到 n 条售后记录" came before the failure
        std::string failure_part;
    };
    const std::vector<Case> cases = {
        {"list that is an object", body_with({{"0", good}}), 0, 0, 0, 0, false, "disputeGridVOList 不是数组"},
        {"list that is a text", body_with("abc"), 0, 0, 0, 0, false, "disputeGridVOList 不是数组"},
        {"list that is a number", body_with(3), 0, 0, 0, 0, false, "disputeGridVOList 不是数组"},
        {"body that is a text (no JSON reply)", json("<html>系统繁忙</html>"), 0, 0, 0, 0, false, "响应数据不是对象"},
        {"data that is a text", json::parse(R"({"data":"x"})"), 0, 0, 0, 0, false, "data 不是对象"},
        {"dispute that is a text", body_with(json::array({good, "x", good})), 1, 1, 1, 1, true, "第 2 条记录不是对象"},
        {"dispute that is null", body_with(json::array({good, nullptr, good})), 1, 1, 1, 1, true, "第 2 条记录不是对象"},
        {"dispute that is an array", body_with(json::array({json::array({good})})), 0, 0, 0, 0, true,
         "第 1 条记录不是对象"},
        {"header that is a text", body_with(json::array({good, header_text})), 1, 1, 1, 1, true,
         "disputeHeaderVO 不是对象"},
        {"numbers entry that is a text", body_with(json::array({bad_entry_after_order})), 1, 0, 0, 0, true,
         "numbers 中的条目不是对象"},
        {"reasonInfo that is a text", body_with(json::array({reason_text})), 1, 1, 0, 0, true, "reasonInfo 不是对象"},
        {"children that is an array", body_with(json::array({good, children_array, good})), 2, 2, 1, 2, true,
         "children 不是对象"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.body);
        EXPECT_EQ(p.batch.dingno.size(), c.dingno) << c.name;
        EXPECT_EQ(p.batch.tuitime.size(), c.tuitime) << c.name;
        EXPECT_EQ(p.batch.kuaidino.size(), c.kuaidino) << c.name;
        EXPECT_EQ(p.batch.tuireason.size(), c.tuireason) << c.name;
        // Guards the calls to back() and front() below, which need at least one line.
        ASSERT_FALSE(p.lines.empty()) << c.name;
        const std::string& last = p.lines.back();
        EXPECT_EQ(last.rfind("解析数据时出错: ", 0), 0u) << c.name << ": " << last;
        EXPECT_NE(last.find(c.failure_part), std::string::npos) << c.name << ": " << last;
        // The count line is printed once the list is known to be an array and before any dispute
        // is read. A failure at the list or above it therefore leaves the failure line alone.
        EXPECT_EQ(p.lines.front().rfind("找到 ", 0) == 0, c.found_line) << c.name;
        EXPECT_FALSE(p.has_line("未找到任何售后记录")) << c.name;
        EXPECT_NE(p.errors.find("Traceback (parse_refund_data)"), std::string::npos) << c.name;
        EXPECT_FALSE(p.complete) << c.name;
    }
}

// A part of a dispute that the reply holds in another shape (null, "" or 0
// where an object or an array is, [] for an object, {} for an array) is no empty
// part: the parse fails there with its line, the dispute keeps what was appended
// before, the disputes after it are dropped, and the table shows "N/A" cells.
// An empty object or array of the right shape is read as empty.
TEST(TbDisputes, PartsInAnotherShapeEndTheParse)
{
    struct Part {
        const char* name;
        const char* pointer; // where the part sits in a dispute
        // Selects both the wrong values to try and the wording of the expected message: "不是数组" for
        // arrays, "不是对象" for objects.
        bool array;
        int appended;        // fields of the broken dispute before the failure: 0, 2 (order, time), 3 (and reason)
    };
    // The rows follow the order in which the parse reads a dispute, so the number of fields
    // already appended grows from 0 to 3. A reordered parse would change these numbers.
    const Part parts[] = {
        {"disputeHeaderVO", "/disputeHeaderVO", false, 0},
        {"numbers", "/disputeHeaderVO/numbers", true, 0},
        {"disputeBodyVO", "/disputeBodyVO", false, 2},
        {"reasonInfo", "/disputeBodyVO/reasonInfo", false, 2},
        {"logisticInfo", "/disputeBodyVO/logisticInfo", false, 3},
        {"components", "/disputeBodyVO/logisticInfo/components", true, 3},
        {"params", "/disputeBodyVO/logisticInfo/components/0/params", false, 3},
        // Checked even though the balloon already gave the description.
        {"statusInfo", "/disputeBodyVO/statusInfo", false, 3},
    };
    // Gives each dispute its own order number, which lets the table check tell the first, the
    // broken and the third one apart.
    auto dispute = [](int n) {
        json d = plain_dispute();
        d["disputeHeaderVO"]["numbers"][0]["value"] = "ORDER-" + std::to_string(n);
        return d;
    };
    for (const Part& part : parts) {
        // The last value is the other kind of container, empty. It is included because an empty
        // array and an empty object look alike to code that only asks whether something is empty.
        const std::vector<json> wrong = part.array ? std::vector<json>{nullptr, "", 0, json::object()}
                                                   : std::vector<json>{nullptr, "", 0, json::array()};
        for (const json& value : wrong) {
            const std::string name = std::string(part.name) + " = " + value.dump();
            json broken = dispute(2);
            // The pointer overwrites just the one part; the rest of the dispute stays valid, so
            // the failure can only come from there.
            broken[json::json_pointer(part.pointer)] = value;
            // The broken dispute sits between two good ones, to show at once that the earlier one
            // is kept and the later one is not read.
            Parsed p = parse(body_with(json::array({dispute(1), broken, dispute(3)})));
            const std::size_t with_order = part.appended >= 2 ? 2 : 1;
            EXPECT_EQ(p.batch.dingno.size(), with_order) << name;
            EXPECT_EQ(p.batch.tuitime.size(), with_order) << name;
            EXPECT_EQ(p.batch.tuireason.size(), part.appended >= 3 ? 2u : 1u) << name;
            // The description is the last field of a dispute, so whichever part fails, the broken
            // dispute has none.
            EXPECT_EQ(p.batch.kuaidino.size(), 1u) << name;
            ASSERT_FALSE(p.lines.empty()) << name;
            // The message ends with the type name of the value found, for example "numbers 不是数组，而是
            // null" or "params 不是对象，而是 array".
            EXPECT_EQ(p.lines.back(), "解析数据时出错: " + std::string(part.name) +
                                          (part.array ? " 不是数组，而是 " : " 不是对象，而是 ") + value.type_name())
                << name;
            EXPECT_TRUE(p.has_line("正在解析第 2 条记录...")) << name;
            EXPECT_FALSE(p.has_line("正在解析第 3 条记录...")) << name;
            // No stand-in reason or description for the broken dispute: each printed line is the first one's.
            auto starting = [&](const std::string& head) {
                return std::count_if(p.lines.begin(), p.lines.end(),
                                     [&](const std::string& l) { return l.rfind(head, 0) == 0; });
            };
            // The reason line is printed along with the stored reason, so a second one appears
            // only when the failure comes after that step.
            EXPECT_EQ(starting("售后原因及件数: "), part.appended >= 3 ? 2 : 1) << name;
            EXPECT_EQ(starting("买家退货快递信息: "), 1) << name;
            EXPECT_FALSE(p.complete) << name;
            EXPECT_NE(p.errors.find("Traceback (parse_refund_data)"), std::string::npos) << name;

            // The table: the first dispute whole, the broken one with "N/A" where it lost its fields.
            const std::vector<std::string> report = tb::final_report(p.batch);
            const std::string first =
                tb::table_line({"1", "ORDER-1", "2025-01-06 10:15:32", "不想要了", "买家退货 运输中 YT1"});
            // Without notes, 13 lines come before the rows: eight for the statistics, then an
            // empty line, the heading, a bar, the column titles and another bar. The first row is
            // therefore at index 13.
            ASSERT_GE(report.size(), 14u) << name;
            EXPECT_EQ(report[13], first) << name;
            // The table has one row per order number. A dispute that failed in its header stored
            // none and gets no row, so the report ends at 14 lines; later failures give it a row
            // with "N/A" cells.
            if (part.appended >= 2) {
                ASSERT_EQ(report.size(), 15u) << name;
                EXPECT_EQ(report[14], tb::table_line({"2", "ORDER-2", "2025-01-06 10:15:32",
                                                      part.appended >= 3 ? "不想要了" : "N/A", "N/A"}))
                    << name;
            } else {
                EXPECT_EQ(report.size(), 14u) << name;
            }
        }
        // The right shape, empty, and the part left out are read as empty.
        for (const json& value : {part.array ? json::array() : json::object(), json("missing")}) {
            json d = dispute(2);
            // The text "missing" is only a marker for removing the part and is not written into
            // the dispute.
            if (value == "missing") {
                const json::json_pointer at(part.pointer);
                // Erases by key through the parent. This works because every pointer in the list
                // ends in a member name; one ending in an array index would need another kind of
                // erase.
                d[at.parent_pointer()].erase(at.back());
            } else {
                d[json::json_pointer(part.pointer)] = value;
            }
            Parsed p = parse(body_with(json::array({dispute(1), d, dispute(3)})));
            EXPECT_TRUE(p.complete) << part.name << " = " << value.dump() << "\n" << p.lines.back();
            // The third dispute counts as well here, which proves that the parse went on past the
            // changed one.
            EXPECT_EQ(p.batch.size(), 3u) << part.name;
            EXPECT_TRUE(p.batch.consistent()) << part.name;
        }
    }
}

// The gateway's refusal holds no list; it must not read like a shop without
// disputes. Only a "ret" list without any "SUCCESS" entry is a refusal.
TEST(TbDisputes, RefusedReplies)
{
    struct Case {
        json body;
        bool refused;
    };
    // One entry with "SUCCESS" outweighs failures beside it. A "ret" that is missing, empty or no
    // list is not a refusal, and neither is a body that is a text or null; those are left to the
    // parse.
    const Case cases[] = {
        {json::parse(R"({"ret":["FAIL_SYS_SESSION_EXPIRED::Session过期"],"data":{}})"), true},
        {json::parse(R"({"ret":["FAIL_SYS_TRAFFIC_LIMIT::哎哟喂，被挤爆啦，请稍后重试"],"data":{}})"), true},
        {json::parse(R"({"ret":["FAIL_BIZ_X::a","FAIL_SYS_Y::b"]})"), true},
        {json::parse(R"({"ret":["SUCCESS::调用成功"],"data":{}})"), false},
        {json::parse(R"({"ret":["FAIL_BIZ_X::a","SUCCESS::调用成功"],"data":{}})"), false},
        {body_with(json::array()), false}, // no ret: nothing to judge by
        {json::parse(R"({"ret":[],"data":{}})"), false},
        {json::parse(R"({"ret":"FAIL_SYS_X"})"), false},
        {json("<html>系统繁忙</html>"), false}, // fails in the parse instead
        {json(nullptr), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tb::reply_refused(c.body), c.refused) << c.body.dump();
}

// ---- Final table ----------------------------------------------------------------

TEST(TbTable, CellsArePaddedInCodePoints)
{
    // Lengths are counted in code points, not bytes or display columns: the emoji takes four bytes
    // in UTF-8 and counts as one.
    EXPECT_EQ(tb::code_points(""), 0u);
    EXPECT_EQ(tb::code_points("abc"), 3u);
    EXPECT_EQ(tb::code_points("订单编号"), 4u);
    EXPECT_EQ(tb::code_points("A\u00a0😀"), 3u);
    // Two characters in a cell of four get two blanks, although each one is drawn wider than a
    // Latin letter.
    EXPECT_EQ(tb::pad_cell("序号", 4), "序号  ");
    EXPECT_EQ(tb::pad_cell("12", 4), "12  ");
    EXPECT_EQ(tb::pad_cell("12345", 4), "12345"); // never cut
    EXPECT_EQ(tb::pad_cell("", 3), "   ");
}

TEST(TbTable, StatisticsAndRowsWithMissingCells)
{
    // After a failed parse: three orders, two times, two reasons, one description.
    ReturnBatch b;
    // The columns are deliberately of unequal length. An absent value inside a column prints as
    // "None", while a column that ends too early prints "N/A": row 2 has "None" for its time and
    // row 3 has "N/A". The integer prints as plain "42".
    b.dingno = {Value(std::string("4011223344556677001")), std::nullopt, Value(std::int64_t{42})};
    b.tuitime = {Value(std::string("2025-01-06 10:15:32")), std::nullopt};
    b.tuireason = {Value(std::string("不想要了")), Value(std::string("尺码不合适 (件数: 3)"))};
    b.kuaidino = {Value(std::string("买家退货：运输中 圆通速递 YT8800000001 以及一段超过三十个字符的很长很长很长很长的说明"))};

    // Notes passed as the second argument go right behind the four counts and push the table down
    // by one line each.
    const std::vector<std::string> lines = tb::final_report(b, {"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"});
    // The counts are column lengths, so the absent order number is included in the 3. Cells are
    // padded to 4, 20, 20, 30 and 30 characters with one blank between them; the last cell is
    // padded too, and the long description runs past its width uncut.
    const std::vector<std::string> expected = {
        "",
        std::string(60, '='),
        "采集完成！最终统计：",
        std::string(60, '='),
        "订单编号数量: 3",
        "申请时间数量: 2",
        "快递信息数量: 1",
        "售后原因数量: 2",
        "⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）",
        "",
        "采集到的数据详情：",
        std::string(100, '='),
        "序号   订单编号                 申请时间                 售后原因及件数                        买家退货快递信息                      ",
        std::string(100, '='),
        "1    4011223344556677001  2025-01-06 10:15:32  不想要了                           "
        "买家退货：运输中 圆通速递 YT8800000001 以及一段超过三十个字符的很长很长很长很长的说明",
        "2    None                 None                 尺码不合适 (件数: 3)                  N/A                           ",
        "3    42                   N/A                  N/A                            N/A                           ",
    };
    EXPECT_EQ(lines, expected);
}

// With no order numbers the report stops after the statistics, without the table's heading and
// titles.
TEST(TbTable, NoTableWithoutOrders)
{
    ReturnBatch empty;
    const std::vector<std::string> lines = tb::final_report(empty);
    // Eight lines are the empty line, a bar, the title, a bar and the four counts. The size is
    // asserted first because index 7 is read below.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "订单编号数量: 0");
    EXPECT_EQ(lines[7], "售后原因数量: 0");
}
