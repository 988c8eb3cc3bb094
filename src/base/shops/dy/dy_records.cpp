/*
 * Turns decoded or textual replies of the after-sales and intercept lists into records, holding no
 * state between calls. A reply goes through page_body first, then the matching success test, and
 * then the accessors that pull out the list, the total and the page size. Each list element is
 * mapped to a record on its own, and the picked-up check later judges an intercept by its package
 * status. Missing members mostly fall back to defaults, while members of the wrong type throw a
 * runtime_error, usually with an excerpt of the value.
 */
#include "base/shops/dy/dy_records.h"

#include "base/util/console.h"
#include "base/util/json_read.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace censhuo::dy_caiji02 {

using nlohmann::json;

namespace {

// At most about 200 bytes of a text for a failure line, never cut inside a character.

bool is_number_zero(const std::optional<json>& v)
{
    // An absent value is not a zero, so a reply without a code does not pass as a success.
    if (!v)
        return false;
    if (v->is_number_integer())
        return v->get<std::int64_t>() == 0;
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>() == 0;
    if (v->is_number_float())
        return v->get<double>() == 0.0;
    // Text, booleans and null end here: a code of "0" in quotes is not a zero.
    return false;
}


// A member read with fallback {} that must then hold an object.
json sub_object(const json& record, const char* key)
{
    return object_or_throw(read_or(record, key, json::object()), std::string(key) + " ");
}

// A member read with fallback `fallback` that must be a whole number.
std::int64_t whole_number(const json& data, const char* key, std::int64_t fallback)
{
    auto v = read_or(data, key, fallback);
    if (v) {
        // is_number_integer() also holds for unsigned values, so those come first.
        if (v->is_number_unsigned()) {
            // An unsigned value above the int64 maximum falls through to the throw below instead
            // of wrapping to a negative number.
            if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(v->get<std::uint64_t>());
        } else if (v->is_number_integer()) {
            return v->get<std::int64_t>();
        }
        if (v->is_number_float()) {
            const double d = v->get<double>();
            // The range is tested before the cast, because casting a double that int64 cannot hold
            // is undefined. 25.0 gives 25; 25.5 casts to 25, compares unequal and is refused, as
            // is NaN.
            if (d > -9e18 && d < 9e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
                return static_cast<std::int64_t>(d);
        }
    }
    throw std::runtime_error(std::string("data.") + key + " 不是整数: " + (v ? json_excerpt(*v) : std::string("null")));
}

// A missing data member reads as an empty object, so the accessors below then work from their own
// fallbacks.
json data_object(const json& body) { return object_or_throw(read_or(body, "data", json::object()), "响应的 data "); }

// The first of three names whose value is set; the last one is taken as it reads.
Field first_set(const json& record, std::initializer_list<const char*> keys)
{
    std::optional<json> v;
    for (const char* key : keys) {
        v = read_or(record, key, "");
        // When no name is set, the loop runs out and v keeps the reading of the last name, which
        // is "" if that member is missing too.
        if (is_set(v))
            break;
    }
    return to_field(v);
}

// ---- Unicode white space (the White_Space property) ----

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point starting at byte i and its length; kInvalid for a broken sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return {c, 1};
    // The lead byte's high bits give the length: 110 for two bytes, 1110 for three, 11110 for
    // four. A stray continuation byte gets 0 and is reported as broken.
    const std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return {kInvalid, 1};
    // The mask drops the length bits of the lead byte. For E3 80 80, n is 3 and the mask 0x0F,
    // leaving 0x3; two shifts by six bits then give 0x3000, the ideographic space.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return {kInvalid, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n};
}

// kInvalid matches none of these, so a broken byte stops the trimming and stays in the text.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Trims by whole characters, because 0x85 and 0xA0 also occur as continuation bytes: "à" is C3 A0
// and must not lose its second byte. Text made only of white space gives an empty string.
std::string trim_white_space(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, n] = decode(s, begin);
        if (!is_white_space(cp))
            break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte of the last character, but not past
        // begin.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto [cp, n] = decode(s, start);
        // The decoded character must reach exactly to end. With E3 80 80 80 the space covers only
        // three of the four bytes, so trimming stops before the stray one.
        if (start + n != end || !is_white_space(cp))
            break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

} // namespace

// ---- Replies ---------------------------------------------------------------

json page_body(const json& body)
{
    if (body.is_object())
        return body;
    if (body.is_string()) {
        const std::string& text = body.get_ref<const std::string&>();
        // With exceptions switched off, a parse failure comes back as a discarded value, so the
        // error can quote the reply.
        json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded())
            throw std::runtime_error("响应不是JSON: " + text_excerpt(text));
        if (!parsed.is_object())
            throw std::runtime_error("响应不是JSON对象: " + json_excerpt(parsed));
        return parsed;
    }
    throw std::runtime_error("响应不是JSON对象: " + json_excerpt(body));
}

bool after_sales_page_ok(const json& body) { return is_number_zero(read(body, "code")); }

// Either member being zero is enough: code 1 with errno 0 still passes.
bool intercept_page_ok(const json& body)
{
    return is_number_zero(read(body, "code")) || is_number_zero(read(body, "errno"));
}

std::string page_msg(const json& body) { return field_text(to_field(read_or(body, "msg", "未知错误"))); }

// A reply without data or items gives an empty array, which the caller sees as an empty page; an
// items member of another type throws instead of passing for one.
json after_sales_items(const json& body)
{
    const json data = data_object(body);
    auto items = read_or(data, "items", json::array());
    if (!items || !items->is_array())
        throw std::runtime_error("响应的 data.items 不是数组: " + (items ? json_excerpt(*items) : std::string("null")));
    return *items;
}

json intercept_list(const json& body)
{
    const json data = data_object(body);
    auto list = read_or(data, "list", json::array());
    if (!list || !list->is_array())
        throw std::runtime_error("响应的 data.list 不是数组: " + (list ? json_excerpt(*list) : std::string("null")));
    return *list;
}

std::int64_t intercept_total(const json& body) { return whole_number(data_object(body), "total", 0); }

// Only a missing pageSize becomes 10. An explicit 0 is returned as it is and refused by
// intercept_page_count when there are records.
std::int64_t intercept_page_size(const json& body) { return whole_number(data_object(body), "pageSize", 10); }

// One bad member fails the whole page: a total that is no whole number throws even though the list
// was already read.
InterceptPage intercept_page(const json& body)
{
    InterceptPage page;
    page.list = intercept_list(body);
    page.total = intercept_total(body);
    page.page_size = intercept_page_size(body);
    return page;
}

std::optional<std::int64_t> intercept_page_count(std::int64_t total, std::int64_t page_size)
{
    // Tested before the page size, so a reply without records does not throw over a page size of
    // 0. No value means that the total gives no page count. Otherwise 23 records at 10 a page give
    // 2 + 1 = 3 pages, and 20 give 2.
    if (total <= 0)
        return std::nullopt;
    if (page_size <= 0)
        throw std::runtime_error("每页数量为 " + std::to_string(page_size) + "，无法计算总页数（总记录数 " +
                                 std::to_string(total) + "）");
    // The ceiling without (total + page_size - 1), which could overflow.
    return total / page_size + (total % page_size != 0 ? 1 : 0);
}

// ---- Records ---------------------------------------------------------------

namespace {

// A status taken as a field is set unless absent, "" or 0.
bool field_set(const Field& status)
{
    if (!status)
        return false;
    // The text "0" counts as set; only the number 0 does not.
    if (const auto* text = std::get_if<std::string>(&*status))
        return !text->empty();
    return std::get<std::int64_t>(*status) != 0;
}

} // namespace

// The three containers run in parallel: index i must mean the same package in each, so they have
// to grow together.
void InterceptBatch::add(const InterceptRecord& r)
{
    batch.add(r.entry);
    package_status.push_back(r.package_status);
    package_status_set.push_back(r.package_status_set);
}

bool InterceptBatch::status_set(std::size_t i) const
{
    // The stored flag wins. A batch with fewer flags than statuses falls back to judging the
    // field, and an index beyond the statuses throws from at().
    if (i < package_status_set.size())
        return package_status_set[i];
    return field_set(package_status.at(i));
}

// Throws when the seconds give no usable date. map_after_sales_record lets that pass to its
// caller, while map_intercept_record catches it and uses the current time.
std::string local_time_text(const json& seconds)
{
    std::string text = format_local_time(whole_seconds(seconds, 1));
    // A year outside 1000..9999 is no time of a record (milliseconds taken for
    // seconds, for instance), and no date the back office reads.
    const bool four_digit_year = text.size() == 19 && text[4] == '-' &&
                                 std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '0' &&
                                 std::isdigit(static_cast<unsigned char>(text[1])) &&
                                 std::isdigit(static_cast<unsigned char>(text[2])) &&
                                 std::isdigit(static_cast<unsigned char>(text[3]));
    if (!four_digit_year)
        throw std::runtime_error("无法转换时间: " + seconds.dump());
    return text;
}

Record map_after_sales_record(const json& record)
{
    object_or_throw(record, "记录");
    const json info = sub_object(record, "after_sale_info");
    const json order = sub_object(record, "order_info");
    const json text = sub_object(record, "text_part");

    Record r;
    r.dingno = to_field(read_or(order, "shop_order_id", ""));
    auto apply = read_or(info, "apply_time", "");
    // Without an apply time tuitime is left untouched; no current time is put in its place, unlike
    // for intercepts.
    if (is_set(apply))
        r.tuitime = Value(local_time_text(*apply));
    r.kuaidino = to_field(read_or(info, "return_logistics_code", ""));

    auto reason = read_or(text, "reason_text", "");
    // The tags are looked at only when reason_text is unset, so malformed tags do no harm to a
    // record that already has its reason.
    if (!is_set(reason)) {
        auto tags = read_or(info, "after_sale_tags", json::array());
        if (!tags || !tags->is_array())
            throw std::runtime_error("after_sale_tags 不是数组: " + (tags ? json_excerpt(*tags) : std::string("null")));
        for (const json& tag : *tags) {
            auto key = read(tag, "key");
            // The first tag with this key ends the search, even if its text is empty. If no tag
            // matches, the unset reason_text value is what gets stored.
            if (key && *key == "reason") {
                reason = read_or(tag, "text", "");
                break;
            }
        }
    }
    r.tuireason = to_field(reason);
    return r;
}

// The clock is passed in as now and called only when the record has no readable interception time,
// so every mapped intercept carries a time.
InterceptRecord map_intercept_record(const json& record, const std::function<std::string()>& now)
{
    object_or_throw(record, "记录");
    InterceptRecord out;
    out.entry.dingno = first_set(record, {"orderNo", "order_no", "shop_order_id"});
    out.entry.kuaidino = first_set(record, {"waybillNo", "waybill_no", "return_logistics_code"});

    std::optional<std::string> time_text;
    auto intercepted = read_or(record, "interceptedTime", 0);
    if (is_set(intercepted)) {
        try {
            time_text = local_time_text(*intercepted);
        } catch (const std::exception&) {
            // An unreadable time is replaced by the current one.
        }
    }
    out.entry.tuitime = Value(time_text ? *time_text : now());

    // A missing description gives the reason "拦截", while one that is present but unset leaves
    // desc_text without a value and the reason empty.
    auto desc = read_or(record, "strategyDesc", "拦截");
    std::optional<std::string> desc_text;
    if (is_set(desc)) {
        if (!desc->is_string())
            throw std::runtime_error("strategyDesc 不是文本: " + json_excerpt(*desc));
        desc_text = desc->get<std::string>();
    }
    out.entry.tuireason = Value(extract_reason(desc_text));
    const auto status = read_or(record, "packageStatus", "");
    out.package_status = to_field(status);
    // Taken from the JSON value before its conversion to a field; status_set returns this flag
    // later.
    out.package_status_set = is_set(status);
    return out;
}

// ---- Reason and package status ----------------------------------------------

std::string extract_reason(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return "";
    // The full-width comma is looked for in the whole text first, so it wins over an earlier ASCII
    // one: "a,b，c" gives "a,b".
    std::size_t cut = text->find("，");
    if (cut == std::string::npos)
        cut = text->find(',');
    // Without a comma cut is npos, and substr then takes the whole text.
    return trim_white_space(std::string_view(*text).substr(0, cut));
}

bool check_package_picked(const Field& package_status, const Field& order_no)
{
    return check_package_picked(package_status, order_no, field_set(package_status));
}

bool check_package_picked(const Field& package_status, const Field& order_no, bool status_set)
{
    const std::string order = field_text(order_no);
    // Both tests must hold: a true flag does not rescue an empty field, and a false flag overrules
    // a filled one.
    if (!status_set || !field_set(package_status)) {
        console_line("  订单 " + order + " 包裹状态为空，判定为未揽收");
        return false;
    }
    const std::string status = field_text(package_status);
    bool picked = false;
    for (const char* word : {"揽收", "已揽", "揽件"})
        picked = picked || status.find(word) != std::string::npos;
    console_line(std::string(picked ? "✓" : "✗") + " 订单 " + order + " 包裹状态为'" + status + "'，" +
                 (picked ? "已揽收" : "未揽收"));
    return picked;
}

} // namespace censhuo::dy_caiji02
