/*
 * Fixes how a JSON member becomes an optional value, a true-or-false answer or display text. A
 * table of values runs through read, read_or and is_set together, so the three can be compared on
 * the same input. Separate tests then cover values that are not objects, nested paths, and the
 * conversion to a field and on to text. Throughout, null counts as no value, and absence is an
 * empty optional until field_text turns it into "None".
 */
#include "base/util/json_read.h"
#include "base/backoffice/return_batch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using censhuo::json;

namespace {

struct Case {
    const char* name;
    const char* doc;            // the object holding (or lacking) "k"
    bool read_present;          // read() gives a value
    bool fallback_present;      // read_or(..., "fb") gives a value
    const char* fallback_value; // JSON text of that value when present
    bool set;                   // is_set(read())
};

// GoogleTest finds this overload by argument type and shows the row's name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JsonReadTable : public ::testing::TestWithParam<Case> {};

TEST_P(JsonReadTable, ReadFallbackAndSetAreTold)
{
    const Case& c = GetParam();
    json obj = json::parse(c.doc);
    auto r = censhuo::read(obj, "k");
    EXPECT_EQ(r.has_value(), c.read_present);
    if (r) {
        // Indexing a non-const object with a missing key would insert a null, so this runs only
        // once the key is known to be there.
        EXPECT_EQ(*r, obj["k"]);
    }

    auto f = censhuo::read_or(obj, "k", json("fb"));
    // Must stay ahead of the parse below: the "null" row carries an empty fallback_value, which
    // json::parse would reject with an exception.
    ASSERT_EQ(f.has_value(), c.fallback_present);
    if (f) {
        EXPECT_EQ(*f, json::parse(c.fallback_value));
    }

    EXPECT_EQ(censhuo::is_set(r), c.set);
}

// Missing and null part ways here: {} yields "fb", while {"k":null} yields nothing even with a
// fallback. For is_set, zeros and empty containers are unset, but " " and {"a":null} are set,
// since content is not looked into. Row names become test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonReadTable,
    ::testing::Values(Case{"missing", R"({})", false, true, R"("fb")", false},
                      Case{"null", R"({"k":null})", false, false, "", false},
                      Case{"false", R"({"k":false})", true, true, "false", false},
                      Case{"true", R"({"k":true})", true, true, "true", true},
                      Case{"zero", R"({"k":0})", true, true, "0", false},
                      Case{"zero_float", R"({"k":0.0})", true, true, "0.0", false},
                      Case{"empty_text", R"({"k":""})", true, true, R"("")", false},
                      Case{"empty_array", R"({"k":[]})", true, true, "[]", false},
                      Case{"empty_object", R"({"k":{}})", true, true, "{}", false},
                      Case{"number", R"({"k":1700000000})", true, true, "1700000000", true},
                      Case{"negative", R"({"k":-1})", true, true, "-1", true},
                      Case{"fraction", R"({"k":0.5})", true, true, "0.5", true},
                      Case{"text", R"({"k":"SF123"})", true, true, R"("SF123")", true},
                      Case{"blank_text", R"({"k":" "})", true, true, R"(" ")", true},
                      Case{"array", R"({"k":[{"a":1}]})", true, true, R"([{"a":1}])", true},
                      Case{"object", R"({"k":{"a":null}})", true, true, R"({"a":null})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonRead, NonObjectsGiveNothing)
{
    for (const char* doc : {"null", "[1,2]", "\"k\"", "3"}) {
        json v = json::parse(doc);
        EXPECT_FALSE(censhuo::read(v, "k")) << doc;
        EXPECT_EQ(censhuo::read_or(v, "k", json(7)), json(7)) << doc;
    }
}

TEST(JsonRead, NullFallbackIsAbsent)
{
    EXPECT_FALSE(censhuo::read_or(json::object(), "k", json(nullptr)));
}

TEST(JsonRead, PathStopsAtMissingOrNull)
{
    json doc = json::parse(R"({"a":{"b":{"c":5},"n":null}})");
    EXPECT_EQ(censhuo::read_path(doc, {"a", "b", "c"}), json(5));
    EXPECT_FALSE(censhuo::read_path(doc, {"a", "n", "c"}));
    EXPECT_FALSE(censhuo::read_path(doc, {"a", "x"}));
    // "c" holds 5, so the step to "d" meets a number and ends in nothing instead of throwing.
    EXPECT_FALSE(censhuo::read_path(doc, {"a", "b", "c", "d"}));
}

TEST(JsonRead, FieldsKeepTextAndWholeNumbers)
{
    using censhuo::field_text;
    using censhuo::to_field;
    EXPECT_EQ(field_text(to_field(json("SF1"))), "SF1");
    EXPECT_EQ(field_text(to_field(json(1234567890123LL))), "1234567890123");
    EXPECT_EQ(field_text(to_field(std::nullopt)), "None");
    EXPECT_EQ(field_text(to_field(json(nullptr))), "None");
    EXPECT_EQ(field_text(to_field(json(1.5))), "1.5");
    auto whole = to_field(json(42));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(*whole));
}

TEST(JsonRead, WholeNumbersPrintAsTheirJsonDigits)
{
    // Order and tracking numbers come as numbers from some back ends; the ones
    // beyond the signed 64-bit range are parsed as unsigned and must not wrap.
    for (const char* digits : {"0", "-1", "9223372036854775807", "-9223372036854775808",
                               "9223372036854775808", "18446744073709551615"}) {
        SCOPED_TRACE(digits);
        // Forced into a signed 64-bit integer, 9223372036854775808 would typically print as
        // -9223372036854775808, and 18446744073709551615 as -1.
        EXPECT_EQ(censhuo::field_text(censhuo::to_field(json::parse(digits))), digits);
    }
}

} // namespace
