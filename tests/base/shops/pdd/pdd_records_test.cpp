// Pinduoduo list records -> batch entries, and local-time text, without a browser.
#include "base/shops/pdd/pdd_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using censhuo::Field;
using nlohmann::json;
namespace pdd = censhuo::pdd_caiji02;

namespace {

// Sets TZ for the test and restores it afterwards.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may stop being valid once the variable changes.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it, a later local-time conversion could
        // still use the previous zone.
        tzset();
    }
    ~ScopedTz()
    {
        // An unset TZ is put back as unset, not as an empty string, since an empty TZ selects UTC
        // and not the system's zone.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from set to "".
    std::optional<std::string> old_;
};

// A field as text, nothing when absent (a number is a failure here: every
// field these collectors produce from the fixtures is text or absent).
std::optional<std::string> text(const Field& f)
{
    if (!f)
        return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*f))
        return *s;
    // The "#" keeps a number from matching an expected text: a stored 5 comes back as "#5" and the
    // comparison fails with the value visible.
    return "#" + std::to_string(std::get<std::int64_t>(*f));
}

// Deliberately not shaped like a time, so a case that expects it proves the value came from the
// injected clock and not from the record.
constexpr const char* kNow = "NOW";
std::string fake_now() { return kNow; }

} // namespace

TEST(PddLocalTime, FormatsInTheProcessTimeZone)
{
    struct Case {
        const char* tz;
        std::time_t t;
        const char* expected;
    };
    // POSIX offsets count westward, so CST-8 is eight hours ahead of UTC. 1735689600 is midnight
    // UTC on 2025-01-01, hence 08:00 there; 1735732799 is 43199 seconds later, hence 19:59:59.
    const Case cases[] = {
        {"CST-8", 0, "1970-01-01 08:00:00"},
        {"CST-8", 1735689600, "2025-01-01 08:00:00"},
        {"CST-8", 1735732799, "2025-01-01 19:59:59"},
        {"UTC0", 1735689600, "2025-01-01 00:00:00"},
        // Summer time applies: 2025-07-01 00:00 UTC is 20:00 the day before in New York.
        {"EST5EDT,M3.2.0,M11.1.0", 1751328000, "2025-06-30 20:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1735689600, "2024-12-31 19:00:00"},
    };
    for (const Case& c : cases) {
        // Built inside the loop so that each case puts TZ back before the next one sets its own.
        ScopedTz tz(c.tz);
        EXPECT_EQ(pdd::format_local_time(c.t), c.expected) << c.tz << " " << c.t;
    }
}

TEST(PddLocalTime, WholeSecondsDropTheFraction)
{
    // The second argument is the number of units per second: 1000 for milliseconds, 1 for seconds.
    // 1736150000999 / 1000 is 1736150000.999, which must come out as 1736150000 and not round up.
    EXPECT_EQ(pdd::whole_seconds(json(1736150000999LL), 1000), 1736150000);
    EXPECT_EQ(pdd::whole_seconds(json(1736150000000LL), 1000), 1736150000);
    EXPECT_EQ(pdd::whole_seconds(json(1736201234567.9), 1000), 1736201234);
    EXPECT_EQ(pdd::whole_seconds(json(1735689600.99), 1), 1735689600);
    // The u suffix makes this JSON's unsigned kind, stored apart from the signed and floating
    // kinds tested above.
    EXPECT_EQ(pdd::whole_seconds(json(1735689600u), 1), 1735689600);
    // Digits in a string are refused, not parsed.
    EXPECT_THROW(pdd::whole_seconds(json("1735689600"), 1), std::runtime_error);
    EXPECT_THROW(pdd::whole_seconds(json::array(), 1000), std::runtime_error);
}

TEST(PddRecords, AfterSalesFieldsAndAbsentValues)
{
    // The expected times are written for UTC+8, so the zone must be set before a record is mapped.
    ScopedTz tz("CST-8");
    struct Case {
        const char* name;
        const char* record;
        // Here nullopt means the field is absent and "" means it is present but empty; the
        // comparisons below keep the two apart.
        std::optional<std::string> dingno, tuitime, kuaidino, tuireason;
    };
    const auto none = std::nullopt;
    // A createdAt of 0 or null gives no time at all, not a date in 1970.
    const Case cases[] = {
        {"full", R"({"orderSn":"A1","createdAt":1735689600,"reverseTrackingNumber":"YT1","afterSalesReasonDesc":"不想要了"})",
         "A1", "2025-01-01 08:00:00", "YT1", "不想要了"},
        {"createdAt 0", R"({"orderSn":"A2","createdAt":0,"reverseTrackingNumber":"YT2","afterSalesReasonDesc":"r"})",
         "A2", none, "YT2", "r"},
        {"createdAt null", R"({"orderSn":"A3","createdAt":null,"reverseTrackingNumber":"YT3","afterSalesReasonDesc":"r"})",
         "A3", none, "YT3", "r"},
        {"everything missing", R"({})", none, none, none, none},
        {"nulls", R"({"orderSn":null,"createdAt":1735732799,"reverseTrackingNumber":null,"afterSalesReasonDesc":null})",
         none, "2025-01-01 19:59:59", none, none},
        {"fractional seconds", R"({"orderSn":"A4","createdAt":1735689600.9,"reverseTrackingNumber":"","afterSalesReasonDesc":""})",
         "A4", "2025-01-01 08:00:00", "", ""},
    };
    for (const Case& c : cases) {
        pdd::Record r = pdd::map_after_sales_record(json::parse(c.record));
        EXPECT_EQ(text(r.dingno), c.dingno) << c.name;
        EXPECT_EQ(text(r.tuitime), c.tuitime) << c.name;
        EXPECT_EQ(text(r.kuaidino), c.kuaidino) << c.name;
        EXPECT_EQ(text(r.tuireason), c.tuireason) << c.name;
    }
}

TEST(PddRecords, AfterSalesFailuresThrow)
{
    EXPECT_THROW(pdd::map_after_sales_record(json::parse("[1]")), std::runtime_error);
    EXPECT_THROW(pdd::map_after_sales_record(json::parse("\"x\"")), std::runtime_error);
    // A set time of the wrong kind throws instead of counting as absent. The type matters too:
    // nlohmann's own exceptions do not derive from std::runtime_error, so one escaping from the
    // library would fail this check.
    EXPECT_THROW(pdd::map_after_sales_record(json::parse(R"({"createdAt":"2025-01-01"})")),
                 std::runtime_error);
}

TEST(PddRecords, InterceptShipmentAndLatestLogistics)
{
    ScopedTz tz("CST-8");
    struct Case {
        const char* name;
        const char* record;
        std::optional<std::string> dingno, tuitime, kuaidino;
    };
    const auto none = std::nullopt;
    // The time comes from the last logistics element of the first shipment, divided by 1000. In
    // B2, 1735689601999.9 becomes 1735689601, or 08:00:01. In B8 the last time is 0, so the clock
    // is used and the earlier, valid element is not tried. A missing tracking number gives "",
    // while a null one stays absent.
    const Case cases[] = {
        {"last element counts, fraction dropped",
         R"({"orderSn":"B1","shipList":[{"trackingNumber":"YT9","logisticsVOList":[{"time":"never read"},{"time":1735689600999}]}]})",
         "B1", "2025-01-01 08:00:00", "YT9"},
        {"fractional milliseconds",
         R"({"orderSn":"B2","shipList":[{"trackingNumber":"YT8","logisticsVOList":[{"time":1735689601999.9}]}]})",
         "B2", "2025-01-01 08:00:01", "YT8"},
        {"no shipList", R"({"orderSn":"B3"})", "B3", kNow, ""},
        {"empty shipList", R"({"orderSn":"B4","shipList":[]})", "B4", kNow, ""},
        {"null shipList", R"({"orderSn":"B4n","shipList":null})", "B4n", kNow, ""},
        // Not set, whatever its kind: no shipment (a set one of the wrong kind is a failure).
        {"shipList false", R"({"orderSn":"B4f","shipList":false})", "B4f", kNow, ""},
        {"only the first shipment",
         R"({"orderSn":"B5","shipList":[{"trackingNumber":"FIRST","logisticsVOList":[{"time":1735689600000}]},{"trackingNumber":"SECOND","logisticsVOList":[{"time":1}]}]})",
         "B5", "2025-01-01 08:00:00", "FIRST"},
        {"tracking null is absent", R"({"orderSn":"B6","shipList":[{"trackingNumber":null,"logisticsVOList":[{"time":1735689600000}]}]})",
         "B6", "2025-01-01 08:00:00", none},
        {"tracking missing is empty", R"({"orderSn":"B7","shipList":[{"logisticsVOList":[]}]})", "B7", kNow, ""},
        {"last time 0", R"({"orderSn":"B8","shipList":[{"trackingNumber":"T8","logisticsVOList":[{"time":1735689600000},{"time":0}]}]})",
         "B8", kNow, "T8"},
        {"last without time", R"({"orderSn":"B9","shipList":[{"trackingNumber":"T9","logisticsVOList":[{"time":1735689600000},{"desc":"x"}]}]})",
         "B9", kNow, "T9"},
        {"order null", R"({"orderSn":null,"shipList":[{"trackingNumber":"T10","logisticsVOList":null}]})", none, kNow, "T10"},
    };
    for (const Case& c : cases) {
        pdd::Record r = pdd::map_intercept_record(json::parse(c.record), fake_now);
        EXPECT_EQ(text(r.dingno), c.dingno) << c.name;
        EXPECT_EQ(text(r.tuitime), c.tuitime) << c.name;
        EXPECT_EQ(text(r.kuaidino), c.kuaidino) << c.name;
        // The reason is the same fixed text for every intercept record, even when the other fields
        // are absent.
        EXPECT_EQ(text(r.tuireason), std::optional<std::string>("拦截")) << c.name;
    }
    EXPECT_THROW(pdd::map_intercept_record(json::parse("null"), fake_now), std::runtime_error);
    // An unreadable time must fail the record; falling back to the clock would hide it behind a
    // plausible value.
    EXPECT_THROW(pdd::map_intercept_record(
                     json::parse(R"({"shipList":[{"logisticsVOList":[{"time":"soon"}]}]})"), fake_now),
                 std::runtime_error);
}

TEST(PddRecords, CurrentTimeHasTheRecordFormat)
{
    // With no clock passed, the default one supplies the time, so only the shape can be checked:
    // "YYYY-MM-DD HH:MM:SS" has 19 characters, with a dash at index 4 and a colon at 13.
    pdd::Record r = pdd::map_intercept_record(json::parse(R"({"orderSn":"C1"})"));
    // Asserted first because the lines below dereference the optional.
    ASSERT_TRUE(text(r.tuitime).has_value());
    EXPECT_EQ(text(r.tuitime)->size(), 19u);
    EXPECT_EQ(text(r.tuitime)->substr(4, 1), "-");
    EXPECT_EQ(text(r.tuitime)->substr(13, 1), ":");
}

TEST(PddRecords, OriginHost)
{
    // The port belongs to the result; the scheme, a trailing slash and a query do not, and an
    // origin without a scheme is accepted.
    EXPECT_EQ(pdd::origin_host("http://pdd.localhost:8080"), "pdd.localhost:8080");
    EXPECT_EQ(pdd::origin_host("https://mms.example.com/"), "mms.example.com");
    EXPECT_EQ(pdd::origin_host("mms.example.com?x=1"), "mms.example.com");
}
