// Douyin replies and records -> batch entries, reasons and the picked-up test,
// without a browser.
#include "base/shops/dy/dy_records.h"

#include "base/util/console.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

using censhuo::Field;
using censhuo::Value;
using nlohmann::json;
namespace dy = censhuo::dy_caiji02;

namespace {

// Sets TZ for the test and restores it afterwards.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        // The old value is copied into a string before setenv runs, because setenv may change the
        // storage that getenv's pointer refers to.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library take over the new zone; localtime_r, for one, need not look at TZ by
        // itself.
        tzset();
    }
    ~ScopedTz()
    {
        // A variable that was not set is removed again. Restoring it as empty text would leave a
        // different state from having no TZ, where the system's zone applies.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// What the console received while it lives.
using censhuo::testing::ConsoleCapture;

// A field as text, nothing when absent, "#digits" for a whole number.
std::optional<std::string> text(const Field& f)
{
    if (!f)
        return std::nullopt;
    // The "#" keeps the number 6921 apart from the text "6921", so a table can tell which of the
    // two a field holds. What is not text has to be a 64-bit integer here, or std::get throws.
    if (const auto* s = std::get_if<std::string>(&*f))
        return *s;
    return "#" + std::to_string(std::get<std::int64_t>(*f));
}

Field txt(const char* s) { return Value(std::string(s)); }

// No real clock gives this text, so a tuitime equal to it proves that the mapper called the
// function it was given.
constexpr const char* kNow = "NOW";
std::string fake_now() { return kNow; }

const auto none = std::nullopt;

} // namespace

TEST(DyReason, ExtractReason)
{
    struct Case {
        std::optional<std::string> in;
        const char* out;
    };
    // The reason is cut at the first full-width comma, and only without one at the first ASCII
    // comma; then the white space around it goes, Unicode blanks included. So "买家拦截 , 地址错误" is cut
    // at the ASCII comma and then loses the blank before it. A text that begins with a comma gives
    // an empty reason, not the part behind it.
    const Case cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"买家申请拦截", "买家申请拦截"},
        {"  买家申请拦截\t", "买家申请拦截"},
        {"地址变更，重新发货，已通知", "地址变更"},
        {"地址变更,重新发货,已通知", "地址变更"},
        // An ASCII comma before a full-width one stays inside.
        {"价格异常,暂停发货，商家拦截", "价格异常,暂停发货"},
        {"　不想要了　，买家拦截", "不想要了"},
        {"\u00a0\u2003不想要了\u3000\n", "不想要了"},
        {"买家拦截 , 地址错误", "买家拦截"},
        {"，仓库拦截", ""},
        {"　，仓库拦截", ""},
        {"　", ""},
        // A zero-width space is no white space.
        {"拦截\u200b", "拦截\u200b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dy::extract_reason(c.in), c.out) << (c.in ? *c.in : "(absent)");
}

TEST(DyPackage, CheckPackagePickedAndItsLine)
{
    struct Case {
        Field status;
        Field order;
        bool picked;
        const char* line;
    };
    // Absent, empty and 0 are one case with its own line. A set status counts as picked up by a
    // piece of its text: 揽件中 and 快递员已揽，运输中 qualify without holding 揽收. The number 2 is a set
    // status and is printed as '2'; an absent order is printed as None.
    const Case cases[] = {
        {none, txt("A1"), false, "  订单 A1 包裹状态为空，判定为未揽收\n"},
        {txt(""), txt("A2"), false, "  订单 A2 包裹状态为空，判定为未揽收\n"},
        {Value(std::int64_t{0}), txt("A3"), false, "  订单 A3 包裹状态为空，判定为未揽收\n"},
        {txt("已揽收"), txt("A4"), true, "✓ 订单 A4 包裹状态为'已揽收'，已揽收\n"},
        {txt("揽件中"), txt("A5"), true, "✓ 订单 A5 包裹状态为'揽件中'，已揽收\n"},
        {txt("快递员已揽，运输中"), txt("A6"), true, "✓ 订单 A6 包裹状态为'快递员已揽，运输中'，已揽收\n"},
        // The plain substring rule: "待揽收" holds "揽收".
        {txt("待揽收"), txt("A7"), true, "✓ 订单 A7 包裹状态为'待揽收'，已揽收\n"},
        {txt("未发货"), txt("A8"), false, "✗ 订单 A8 包裹状态为'未发货'，未揽收\n"},
        {txt("已拦截"), none, false, "✗ 订单 None 包裹状态为'已拦截'，未揽收\n"},
        {Value(std::int64_t{2}), Value(std::int64_t{921}), false, "✗ 订单 921 包裹状态为'2'，未揽收\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        EXPECT_EQ(dy::check_package_picked(c.status, c.order), c.picked) << c.line;
        EXPECT_EQ(console.text(), c.line);
    }
}

// The status as the record holds it: present but not set (false, 0, "", [], {})
// is as empty as a missing or null one, never the text of the value.
TEST(DyPackage, StatusSetByTheRecordsValue)
{
    struct Case {
        const char* status; // packageStatus as JSON, or nullptr for a missing key
        bool picked;
        const char* line;
    };
    // nullptr leaves the key out, while "null" stores a JSON null. The kind of the value decides:
    // false is unset, true is set and printed as True, and the text "False" is set because it is
    // not empty.
    const Case cases[] = {
        {nullptr, false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"null", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {R"("")", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"0", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"0.0", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"false", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"[]", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"{}", false, "  订单 O 包裹状态为空，判定为未揽收\n"},
        {"true", false, "✗ 订单 O 包裹状态为'True'，未揽收\n"},
        {"2", false, "✗ 订单 O 包裹状态为'2'，未揽收\n"},
        {R"("False")", false, "✗ 订单 O 包裹状态为'False'，未揽收\n"}, // a text is what it says
        {R"("已揽收")", true, "✓ 订单 O 包裹状态为'已揽收'，已揽收\n"},
    };
    dy::InterceptBatch batch;
    for (const Case& c : cases) {
        json record = {{"orderNo", "O"}};
        if (c.status)
            record["packageStatus"] = json::parse(c.status);
        const dy::InterceptRecord r = dy::map_intercept_record(record, fake_now);
        batch.add(r);
        ConsoleCapture console;
        // The third argument carries what the mapper found in the JSON value itself, so that
        // false, [] and {} count as empty by what they are and not by how they would read as text.
        EXPECT_EQ(dy::check_package_picked(r.package_status, r.entry.dingno, r.package_status_set), c.picked)
            << record.dump();
        EXPECT_EQ(console.text(), c.line) << record.dump();
    }
    // The batch keeps each record's reading beside its status.
    ASSERT_EQ(batch.package_status_set.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ConsoleCapture console;
        dy::check_package_picked(batch.package_status[i], batch.batch.dingno[i], batch.status_set(i));
        EXPECT_EQ(console.text(), cases[i].line) << i;
    }
    // A batch filled without the flags judges the status itself.
    dy::InterceptBatch bare;
    // Fills the columns by hand and leaves package_status_set empty, so status_set(0) has no flag
    // to read and has to judge the field: the integer 0 is unset.
    bare.batch.add(txt("O"), std::nullopt, std::nullopt, std::nullopt);
    bare.package_status.push_back(Value(std::int64_t{0}));
    EXPECT_FALSE(bare.status_set(0));
}

TEST(DyReplies, PageValidityAndMessage)
{
    struct Case {
        const char* body;
        bool after_sales_ok;
        bool intercept_ok;
        const char* msg;
    };
    // The after-sales check accepts only a numeric code of 0: 0.0 passes, "0" and false do not.
    // The intercept check also accepts a numeric errno of 0, even beside code 1. The message comes
    // from msg alone: a missing one gives 未知错误, a null one None, and errmsg is not used.
    const Case cases[] = {
        {R"({"code":0,"msg":"success"})", true, true, "success"},
        {R"({"code":0.0})", true, true, "未知错误"},
        {R"({"code":"0","msg":"x"})", false, false, "x"},
        {R"({"code":false})", false, false, "未知错误"},
        {R"({"code":1,"msg":"系统繁忙"})", false, false, "系统繁忙"},
        {R"({"code":1})", false, false, "未知错误"},
        {R"({"code":1,"msg":null})", false, false, "None"},
        {R"({"errno":0})", false, true, "未知错误"},
        {R"({"code":1,"errno":0})", false, true, "未知错误"},
        {R"({"code":null,"errno":0,"errmsg":"ok"})", false, true, "未知错误"},
        {R"({"errno":"0"})", false, false, "未知错误"},
        {R"({"errno":3,"msg":"参数错误"})", false, false, "参数错误"},
        {R"({})", false, false, "未知错误"},
    };
    for (const Case& c : cases) {
        const json body = json::parse(c.body);
        EXPECT_EQ(dy::after_sales_page_ok(body), c.after_sales_ok) << c.body;
        EXPECT_EQ(dy::intercept_page_ok(body), c.intercept_ok) << c.body;
        EXPECT_EQ(dy::page_msg(body), c.msg) << c.body;
    }
}

TEST(DyReplies, TextBodiesAreParsedOnceAndMustBeObjects)
{
    EXPECT_EQ(dy::page_body(json{{"code", 0}}), (json{{"code", 0}}));
    EXPECT_EQ(dy::page_body(json(R"({"code":0,"data":{"list":[]}})")), (json{{"code", 0}, {"data", {{"list", json::array()}}}}));

    struct Bad {
        json body;
        const char* text_part;
    };
    // Two failures are told apart: text that is no JSON, and JSON that is not an object. In the
    // nested row dump() turns a string into quoted, escaped text, so the single parse yields a
    // string again and not the object within. Null, a number and an array, which are not text at
    // all, are refused as well.
    const Bad bad[] = {
        {json("服务暂时不可用"), "响应不是JSON: 服务暂时不可用"},
        {json(""), "响应不是JSON"},
        {json("[1,2]"), "响应不是JSON对象: [1,2]"},
        // Parsed once only: a text holding a JSON string stays a string.
        {json(json(R"({"code":0})").dump()), "响应不是JSON对象"},
        {json::array({1}), "响应不是JSON对象"},
        {json(), "响应不是JSON对象"},
        {json(0), "响应不是JSON对象"},
    };
    for (const Bad& b : bad) {
        try {
            dy::page_body(b.body);
            ADD_FAILURE() << "no failure for " << b.body.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.text_part), std::string::npos) << e.what();
        }
    }
    // A long text is cut for the failure line, never inside a character: the cut
    // falls on the second byte of the first "错".
    std::string long_text = std::string(199, 'x');
    for (int i = 0; i < 40; ++i)
        long_text += "错";
    try {
        dy::page_body(json(long_text));
        ADD_FAILURE() << "no failure for a long text";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what, "响应不是JSON: " + std::string(199, 'x') + "...");
        EXPECT_NO_THROW((void)json(what).dump()); // throws for broken UTF-8
    }
}

TEST(DyReplies, ListsOfAPage)
{
    EXPECT_EQ(dy::after_sales_items(json::parse(R"({"code":0})")), json::array());
    EXPECT_EQ(dy::after_sales_items(json::parse(R"({"data":{}})")), json::array());
    EXPECT_EQ(dy::after_sales_items(json::parse(R"({"data":{"items":[{"a":1}]}})")).size(), 1u);
    // A missing data or items key is an empty page, as above, but a key that is there with null or
    // the wrong type is a failed page.
    for (const char* bad : {R"({"data":null})", R"({"data":[]})", R"({"data":{"items":null}})",
                            R"({"data":{"items":{"a":1}}})", R"({"data":{"items":"x"}})"})
        EXPECT_THROW(dy::after_sales_items(json::parse(bad)), std::runtime_error) << bad;

    struct Case {
        const char* body;
        std::size_t n;
        std::int64_t total, page_size;
    };
    // Missing keys fall back to an empty list, a total of 0 and a page size of 10. A whole number
    // written as 9.0 is taken as 9. A page size of 0 passes here; intercept_page_count deals with
    // it.
    const Case cases[] = {
        {R"({"data":{"list":[1,2],"total":25,"pageSize":10}})", 2, 25, 10},
        {R"({"data":{}})", 0, 0, 10},
        {R"({"errno":0})", 0, 0, 10},
        {R"({"data":{"list":[],"total":9.0,"pageSize":4}})", 0, 9, 4},
        {R"({"data":{"list":[],"total":0,"pageSize":0}})", 0, 0, 0},
    };
    for (const Case& c : cases) {
        dy::InterceptPage p = dy::intercept_page(json::parse(c.body));
        EXPECT_EQ(p.list.size(), c.n) << c.body;
        EXPECT_EQ(p.total, c.total) << c.body;
        EXPECT_EQ(p.page_size, c.page_size) << c.body;
    }
    // A null does not get the default of a missing key. "9" is text, 9.5 is no whole number, and
    // 18446744073709551615, the largest unsigned 64-bit value, does not fit the signed total.
    for (const char* bad : {R"({"data":null})", R"({"data":{"list":null}})", R"({"data":{"list":{}}})",
                            R"({"data":{"list":[],"total":null}})", R"({"data":{"list":[],"pageSize":null}})",
                            R"({"data":{"list":[],"total":"9"}})", R"({"data":{"list":[],"total":9.5}})",
                            R"({"data":{"list":[],"total":18446744073709551615}})"})
        EXPECT_THROW(dy::intercept_page(json::parse(bad)), std::runtime_error) << bad;
}

TEST(DyReplies, InterceptPageCount)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t total, page_size;
        std::optional<std::int64_t> count;
    };
    // The division rounds up: 25 records at 10 a page make 3 pages, 8 at 4 make exactly 2. A total
    // of 0 or less gives no count whatever the page size, so 0 with 0 does not throw. The rows
    // with max rule out (total + size - 1) / size, whose sum would overflow; max is odd, so 2 a
    // page need one page more than max / 2.
    const Case cases[] = {
        {25, 10, 3}, {9, 4, 3}, {8, 4, 2}, {1, 10, 1}, {10, 10, 1},
        {0, 10, std::nullopt}, {-3, 10, std::nullopt}, {0, 0, std::nullopt},
        {max, 2, max / 2 + 1}, {max, max, 1}, {max, 1, max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dy::intercept_page_count(c.total, c.page_size), c.count) << c.total << "/" << c.page_size;
    // A positive total with no usable page size is a failed page, no division done.
    EXPECT_THROW(dy::intercept_page_count(5, 0), std::runtime_error);
    EXPECT_THROW(dy::intercept_page_count(5, -4), std::runtime_error);
}

TEST(DyTime, LocalTimeUnderTimeZones)
{
    struct Case {
        const char* tz;
        json t;
        const char* expected;
    };
    // In these POSIX zone texts a positive number means west of Greenwich, so CST-8 is eight hours
    // ahead of UTC. The fraction is dropped, not rounded: 1735732799.99 stays at 19:59:59. The two
    // EST5EDT rows need the daylight rule, with 4 hours off UTC in summer and 5 in winter.
    const Case cases[] = {
        {"CST-8", 1735689600, "2025-01-01 08:00:00"},
        {"CST-8", 1735732799.99, "2025-01-01 19:59:59"},
        {"CST-8", -1, "1970-01-01 07:59:59"},
        {"UTC0", 1735689600u, "2025-01-01 00:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1751328000, "2025-06-30 20:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1735689600, "2024-12-31 19:00:00"},
        {"UTC0", 253402300799LL, "9999-12-31 23:59:59"},
    };
    for (const Case& c : cases) {
        ScopedTz tz(c.tz);
        EXPECT_EQ(dy::local_time_text(c.t), c.expected) << c.tz << " " << c.t.dump();
    }
    // With UTC the upper limit is exact: 253402300800 is one second past the last row of the table
    // and already in year 10000. A time in milliseconds such as 1735689600000 lands far beyond
    // that, so it fails instead of giving an odd date. Numeric text and true are refused, not
    // converted.
    ScopedTz tz("UTC0");
    // Beyond year 9999, before year 1000, out of range, and no number at all.
    for (const json& bad : {json(253402300800LL), json(1735689600000LL), json(-1e11), json(1e20),
                            json(std::numeric_limits<std::int64_t>::max()),
                            json(std::numeric_limits<std::uint64_t>::max()), json("1735689600"), json(true),
                            json::array()})
        EXPECT_THROW(dy::local_time_text(bad), std::runtime_error) << bad.dump();
}

TEST(DyRecords, AfterSalesMapping)
{
    ScopedTz tz("CST-8");
    struct Case {
        const char* name;
        const char* record;
        std::optional<std::string> dingno, tuitime, kuaidino, tuireason;
    };
    // A missing text key becomes empty text, a null one an absent field. An apply_time that is
    // missing, null, 0, empty or false gives no time. An empty or null reason_text gives way to
    // the first tag whose key is "reason": in the three-tag row "status" is skipped and 尺码不合适 is
    // taken, not 第二个. When no tag fits, the reason stays as it was.
    const Case cases[] = {
        {"full",
         R"({"after_sale_info":{"apply_time":1735689600,"return_logistics_code":"YT1"},"order_info":{"shop_order_id":"A1"},"text_part":{"reason_text":"不想要了"}})",
         "A1", "2025-01-01 08:00:00", "YT1", "不想要了"},
        {"empty record", R"({})", "", none, "", ""},
        {"nulls",
         R"({"after_sale_info":{"apply_time":null,"return_logistics_code":null},"order_info":{"shop_order_id":null},"text_part":{"reason_text":null}})",
         none, none, none, none},
        {"apply_time 0", R"({"after_sale_info":{"apply_time":0}})", "", none, "", ""},
        {"apply_time empty text", R"({"after_sale_info":{"apply_time":""}})", "", none, "", ""},
        {"apply_time false", R"({"after_sale_info":{"apply_time":false}})", "", none, "", ""},
        {"fraction dropped", R"({"after_sale_info":{"apply_time":1735732799.9}})", "", "2025-01-01 19:59:59", "", ""},
        {"number order id", R"({"order_info":{"shop_order_id":6921}})", "#6921", none, "", ""},
        {"empty reason_text takes the reason tag",
         R"({"after_sale_info":{"after_sale_tags":[{"key":"status","text":"待收货"},{"key":"reason","text":"尺码不合适"},{"key":"reason","text":"第二个"}]},"text_part":{"reason_text":""}})",
         "", none, "", "尺码不合适"},
        {"null reason_text takes the reason tag",
         R"({"after_sale_info":{"after_sale_tags":[{"key":"reason","text":"质量问题"}]},"text_part":{"reason_text":null}})",
         "", none, "", "质量问题"},
        {"set reason_text wins",
         R"({"after_sale_info":{"after_sale_tags":[{"key":"reason","text":"不该用"}]},"text_part":{"reason_text":"包装破损"}})",
         "", none, "", "包装破损"},
        {"no reason tag: an empty reason_text stays",
         R"({"after_sale_info":{"after_sale_tags":[{"key":"status","text":"x"}]},"text_part":{"reason_text":""}})",
         "", none, "", ""},
        {"no reason tag: a null reason_text stays absent",
         R"({"after_sale_info":{"after_sale_tags":[]},"text_part":{"reason_text":null}})", "", none, "", none},
        {"the reason tag's text null", R"({"after_sale_info":{"after_sale_tags":[{"key":"reason","text":null}]}})",
         "", none, "", none},
        {"the reason tag without text", R"({"after_sale_info":{"after_sale_tags":[{"key":"reason"}]}})", "", none, "", ""},
        {"tags that are no objects are passed over",
         R"({"after_sale_info":{"after_sale_tags":["reason",null,{"key":"reason","text":"发错货"}]}})", "", none, "", "发错货"},
        {"tags not read while reason_text is set",
         R"({"after_sale_info":{"after_sale_tags":null},"text_part":{"reason_text":"r"}})", "", none, "", "r"},
    };
    for (const Case& c : cases) {
        dy::Record r = dy::map_after_sales_record(json::parse(c.record));
        EXPECT_EQ(text(r.dingno), c.dingno) << c.name;
        EXPECT_EQ(text(r.tuitime), c.tuitime) << c.name;
        EXPECT_EQ(text(r.kuaidino), c.kuaidino) << c.name;
        EXPECT_EQ(text(r.tuireason), c.tuireason) << c.name;
    }
}

TEST(DyRecords, AfterSalesFailuresThrow)
{
    ScopedTz tz("CST-8");
    // A section or tag list that is null or of the wrong type fails the record. The tag list
    // matters here because these records have no reason_text; with one set it is not read. An
    // apply_time that is set but unusable also throws, so true fails where false just gives no
    // time.
    const char* bad[] = {
        "[1]", "\"x\"", "null", "7",
        R"({"after_sale_info":null})",
        R"({"order_info":"6921"})",
        R"({"text_part":[]})",
        R"({"after_sale_info":{"after_sale_tags":null}})",
        R"({"after_sale_info":{"after_sale_tags":{"key":"reason"}}})",
        R"({"after_sale_info":{"apply_time":"2025-01-01 08:00:00"}})",
        R"({"after_sale_info":{"apply_time":"1735689600"}})",
        R"({"after_sale_info":{"apply_time":true}})",
        R"({"after_sale_info":{"apply_time":1735689600000}})",
        R"({"after_sale_info":{"apply_time":1e300}})",
        R"({"after_sale_info":{"apply_time":18446744073709551615}})",
    };
    for (const char* b : bad)
        EXPECT_THROW(dy::map_after_sales_record(json::parse(b)), std::runtime_error) << b;
    try {
        dy::map_after_sales_record(json::parse(R"({"after_sale_info":{"apply_time":"soon"}})"));
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法转换时间: \"soon\"");
    }
}

TEST(DyRecords, InterceptMapping)
{
    ScopedTz tz("CST-8");
    struct Case {
        const char* name;
        const char* record;
        std::optional<std::string> dingno, tuitime, kuaidino, tuireason, status;
    };
    // The order and waybill numbers come from the first of three names that is set; null, empty
    // text and 0 are passed over. If none is set, the last name's own value stands: three zeros
    // give #0, a null an absent field, a missing key empty text. An unusable time is replaced by
    // the given clock, where the after-sales mapper would throw. A missing strategyDesc gives 拦截,
    // but an empty, null or 0 one gives an empty reason.
    const Case cases[] = {
        {"first names",
         R"({"orderNo":"O1","order_no":"O2","shop_order_id":"O3","waybillNo":"W1","waybill_no":"W2","return_logistics_code":"W3","interceptedTime":1735776000,"strategyDesc":"买家申请拦截，已联系快递","packageStatus":"已揽收"})",
         "O1", "2025-01-02 08:00:00", "W1", "买家申请拦截", "已揽收"},
        {"second names when the first are empty",
         R"({"orderNo":"","order_no":"O2","shop_order_id":"O3","waybill_no":"W2","interceptedTime":1735804800.5})",
         "O2", "2025-01-02 16:00:00", "W2", "拦截", ""},
        {"third names when the others are null or empty",
         R"({"orderNo":null,"order_no":"","shop_order_id":"O3","waybillNo":null,"waybill_no":"","return_logistics_code":"W3"})",
         "O3", kNow, "W3", "拦截", ""},
        {"zero counts as not set", R"({"orderNo":0,"order_no":692,"waybillNo":0,"waybill_no":0,"return_logistics_code":0})",
         "#692", kNow, "#0", "拦截", ""},
        {"nothing at all", R"({})", "", kNow, "", "拦截", ""},
        {"the last name null", R"({"orderNo":"","shop_order_id":null,"waybillNo":"","return_logistics_code":null,"packageStatus":null})",
         none, kNow, none, "拦截", none},
        {"time 0", R"({"orderNo":"O","interceptedTime":0})", "O", kNow, "", "拦截", ""},
        {"time null", R"({"orderNo":"O","interceptedTime":null})", "O", kNow, "", "拦截", ""},
        {"time as text", R"({"orderNo":"O","interceptedTime":"2025-01-03 10:00:00"})", "O", kNow, "", "拦截", ""},
        {"time in milliseconds", R"({"orderNo":"O","interceptedTime":1735689600000})", "O", kNow, "", "拦截", ""},
        {"time out of range", R"({"orderNo":"O","interceptedTime":1e300})", "O", kNow, "", "拦截", ""},
        {"reason null", R"({"orderNo":"O","strategyDesc":null})", "O", kNow, "", "", ""},
        {"reason empty", R"({"orderNo":"O","strategyDesc":""})", "O", kNow, "", "", ""},
        {"reason 0", R"({"orderNo":"O","strategyDesc":0})", "O", kNow, "", "", ""},
        {"reason with both commas", R"({"orderNo":"O","strategyDesc":"价格异常,暂停发货，商家拦截"})", "O", kNow, "", "价格异常,暂停发货", ""},
        {"reason trimmed", R"({"orderNo":"O","strategyDesc":"　不想要了，买家拦截"})", "O", kNow, "", "不想要了", ""},
    };
    for (const Case& c : cases) {
        dy::InterceptRecord r = dy::map_intercept_record(json::parse(c.record), fake_now);
        EXPECT_EQ(text(r.entry.dingno), c.dingno) << c.name;
        EXPECT_EQ(text(r.entry.tuitime), c.tuitime) << c.name;
        EXPECT_EQ(text(r.entry.kuaidino), c.kuaidino) << c.name;
        EXPECT_EQ(text(r.entry.tuireason), c.tuireason) << c.name;
        EXPECT_EQ(text(r.package_status), c.status) << c.name;
    }
    // A strategyDesc that is set but not text, such as 5 or an object, fails the record, while the
    // 0 in the table counts as empty.
    for (const char* bad : {"[1]", "null", "\"x\"", R"({"strategyDesc":5})", R"({"strategyDesc":{"a":1}})"})
        EXPECT_THROW(dy::map_intercept_record(json::parse(bad), fake_now), std::runtime_error) << bad;

    // Without a given clock the current local time stands in, in the record's format.
    dy::InterceptRecord r = dy::map_intercept_record(json::parse(R"({"orderNo":"C1"})"));
    ASSERT_TRUE(text(r.entry.tuitime));
    // The time changes with each run, so just its shape is checked: 19 characters, with the first
    // dash at index 4 and the first colon at index 13, as in 2025-01-01 08:00:00.
    EXPECT_EQ(text(r.entry.tuitime)->size(), 19u);
    EXPECT_EQ(text(r.entry.tuitime)->substr(4, 1), "-");
    EXPECT_EQ(text(r.entry.tuitime)->substr(13, 1), ":");
}

TEST(DyRecords, InterceptBatchGrowsByWholeRecords)
{
    dy::InterceptBatch b;
    b.add(dy::map_intercept_record(json::parse(R"({"orderNo":"O1","packageStatus":"已揽收"})"), fake_now));
    // A null status is still stored, as an absent field. Skipping it would shift later statuses to
    // lower indexes, and package_status[i] would no longer belong to batch.dingno[i].
    b.add(dy::map_intercept_record(json::parse(R"({"orderNo":"O2","packageStatus":null})"), fake_now));
    EXPECT_EQ(b.size(), 2u);
    EXPECT_TRUE(b.batch.consistent());
    ASSERT_EQ(b.package_status.size(), 2u);
    EXPECT_EQ(text(b.package_status[0]), "已揽收");
    EXPECT_EQ(text(b.package_status[1]), none);
    EXPECT_EQ(text(b.batch.dingno[1]), "O2");
}
