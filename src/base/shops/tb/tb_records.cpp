/*
 * Turns the JSON reply of a refund dispute list into parallel lists of order number, application
 * time, reason and return shipment, and lays the result out as report lines. parse_disputes walks
 * down to the dispute array and handles one dispute at a time, reporting progress to a line sink
 * and appending each field as soon as it is read. Readers that throw on an unexpected shape feed
 * it, and its single handler turns a failure into a partial batch marked incomplete. The shipment
 * text passes through tag removal, entity decoding and trimming in that order. final_report later
 * joins the lists by index, so an entry's position is what ties it to its dispute.
 */
#include "base/shops/tb/tb_records.h"

#include "base/util/json_read.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <exception>
#include <stdexcept>
#include <utility>

namespace censhuo::tb_caiji02 {

using nlohmann::json;

namespace {

// Titles are compared for equality, so the blank belongs to the key. Without a match the order
// number comes from bizOrderId and the time becomes an empty text.
constexpr const char* kOrderTitle = "订单编号 "; // the back end's titles end with one blank
constexpr const char* kTimeTitle = "申请时间 ";
// Doubles as a marker: logistics_description compares its result with this text to decide whether
// to fall back to the refund status.
constexpr const char* kNoLogistics = "暂无退货物流信息";
// Searched byte for byte, so a span with another spacing, colour or attribute order is not found.
constexpr const char* kStatusOpen = "<span style=\"color: #111111\">";
constexpr const char* kStatusClose = "</span>";

// A JSON value as the lines show it: text as it is, numbers in digits.
std::string value_text(const json& v)
{
    // dump() would put quotes around a string and escape characters in it.
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    // Numbers come out as digits; an array or object comes out as compact JSON.
    return v.dump();
}

std::string kind_of(const json& v)
{
    return v.type_name();
}

// The object under key: nothing (no fields) when the parent is nothing, the key
// is missing or its value is not set (null, {}, "", 0, ...); a set value that
// is not an object is a failure. Only the list's path and a component's
// `children` are read this way: the list's path may be empty on a page without
// disputes, and `children` counts only when it is set.
const json* object_at(const json* parent, const char* key)
{
    // Passing nothing through lets calls be nested along a path without a check at every level.
    if (!parent)
        return nullptr;
    auto it = parent->find(key);
    if (it == parent->end() || !is_set(*it))
        return nullptr;
    if (!it->is_object())
        throw std::runtime_error(std::string(key) + " 不是对象，而是 " + kind_of(*it));
    // Points into the caller's document, so it is valid only while that document lives unchanged.
    return &*it;
}

// A dispute's own object under key: a missing key reads as an empty object, and
// anything else that is not an object (null, "", 0, [] ...) is a failure, as in
// the Douyin records: a reply that holds a part in another shape is not one
// whose part is empty.
const json& part_object(const json& parent, const char* key)
{
    // Static because a reference to it is returned and must outlive the call.
    static const json kEmpty = json::object();
    auto it = parent.find(key);
    if (it == parent.end())
        return kEmpty;
    if (!it->is_object())
        throw std::runtime_error(std::string(key) + " 不是对象，而是 " + kind_of(*it));
    return *it;
}

// A dispute's array under key, the same way: missing reads as no entries, any
// other shape (null, "", 0, {} ...) is a failure.
const json& part_array(const json& parent, const char* key)
{
    static const json kEmpty = json::array();
    auto it = parent.find(key);
    if (it == parent.end())
        return kEmpty;
    if (!it->is_array())
        throw std::runtime_error(std::string(key) + " 不是数组，而是 " + kind_of(*it));
    return *it;
}

// A value read with fallback "": "" when the key is missing, nothing for null.
std::optional<json> text_at(const json* parent, const char* key)
{
    if (!parent)
        return std::nullopt;
    return read_or(*parent, key, "");
}

// Returns its argument, so callers may keep references and pointers into the document; the message
// carries the whole offending element.
const json& element_object(const json& element, const char* what)
{
    if (!element.is_object())
        throw std::runtime_error(std::string(what) + "不是对象，而是 " + kind_of(element) + ": " + element.dump());
    return element;
}

// Nothing and non-string values compare unequal without an error; a numeric 1 does not equal "1".
bool text_equals(const std::optional<json>& v, const char* text)
{
    return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The first header entry with exactly this title.
const json* header_entry(const json& numbers, const char* title)
{
    // The object check runs as the scan proceeds, so a malformed entry before the match is a
    // failure, while entries after the match are not looked at.
    for (const json& n : numbers) {
        const json& entry = element_object(n, "numbers 中的条目");
        if (text_equals(read(entry, "title"), title))
            return &entry;
    }
    return nullptr;
}

bool is_line_break(unsigned char c)
{
    return c == '\n' || c == '\r';
}

// Expects a valid code point: surrogates and values above 0x10FFFF are not checked here, as
// entity_at has already replaced them. Example: 0xB7 takes the two-byte branch, giving 0xC0 | 2 =
// 0xC2 and 0x80 | 0x37 = 0xB7.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Takes the name without "&" and ";" and compares it case-sensitively.
std::optional<char32_t> named_entity(std::string_view name)
{
    static const std::pair<std::string_view, char32_t> kNames[] = {
        {"amp", U'&'},      {"lt", U'<'},        {"gt", U'>'},        {"quot", U'"'},      {"apos", U'\''},
        {"nbsp", 0x00A0},   {"ensp", 0x2002},    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"middot", 0x00B7},
        {"ndash", 0x2013},  {"mdash", 0x2014},   {"hellip", 0x2026},  {"lsquo", 0x2018},   {"rsquo", 0x2019},
        {"ldquo", 0x201C},  {"rdquo", 0x201D},   {"times", 0x00D7},   {"yen", 0x00A5},     {"copy", 0x00A9},
        {"reg", 0x00AE},    {"laquo", 0x00AB},   {"raquo", 0x00BB},
    };
    for (const auto& [n, cp] : kNames)
        if (n == name)
            return cp;
    return std::nullopt;
}

// The reference at text[pos] ('&'): its code point and length, or nothing.
std::optional<std::pair<char32_t, size_t>> entity_at(std::string_view text, size_t pos)
{
    const size_t semi = text.find(';', pos + 1);
    // Allows at most 11 bytes between "&" and ";", so an ampersand in running text does not pair
    // with a distant semicolon. The longest plain hexadecimal form, "&#x10FFFF;", has a distance
    // of 9.
    if (semi == std::string_view::npos || semi - pos > 12)
        return std::nullopt;
    std::string_view body = text.substr(pos + 1, semi - pos - 1);
    // Counts both delimiters, so the caller can skip the whole reference: "&amp;" at 0 has its
    // semicolon at 4 and length 5.
    const size_t length = semi - pos + 1;
    // Two bytes are needed before body[1] may be read; "&#;" therefore falls through to the name
    // lookup and stays text.
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return std::nullopt;
        unsigned long value = 0;
        // One character that is not a digit of the base rejects the whole reference, which then
        // stays as text.
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            // Ten decimal digits pass the length limit, and 9999999999 does not fit a 32-bit
            // unsigned long, so the value is capped after every digit.
            if (value > 0x10FFFF)
                value = 0x110000; // stays out of range without overflowing
        }
        // What a browser shows for a reference to no character.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        return std::make_pair(static_cast<char32_t>(value), length);
    }
    if (auto cp = named_entity(body))
        return std::make_pair(*cp, length);
    return std::nullopt;
}

} // namespace

// ---- Logistics text ------------------------------------------------------------

std::string strip_tags(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        // A "<" pairs with the next ">" after it, whatever lies between. Example: "a<b>c</b>"
        // copies "a", skips "<b>", copies "c" and skips "</b>", giving "ac".
        const size_t open = html.find('<', pos);
        if (open == std::string_view::npos) {
            out.append(html.substr(pos));
            break;
        }
        const size_t close = html.find('>', open + 1);
        if (close == std::string_view::npos || close == open + 1) {
            // "<>" and a "<" that is never closed are text.
            out.append(html.substr(pos, open + 1 - pos));
            // Moves past the "<" alone, so the rest is scanned again: "a<>b" first yields "a<",
            // then ">b" is copied as plain text.
            pos = open + 1;
            continue;
        }
        out.append(html.substr(pos, open - pos));
        pos = close + 1;
    }
    return out;
}

std::string decode_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input; decoded output is not scanned again. "&amp;lt;" becomes "&lt;": the
    // reference yields "&" and advances 5 bytes, then "lt;" is copied.
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] == '&') {
            if (auto e = entity_at(text, pos)) {
                append_utf8(out, e->first);
                pos += e->second;
                continue;
            }
        }
        // For an "&" that starts no known reference just this byte is copied, and the following
        // bytes go through the loop as usual.
        out += text[pos++];
    }
    return out;
}

std::string trim_space(std::string_view text)
{
    // QString does the trimming because a Unicode blank can span several UTF-8 bytes. Bytes that
    // are not valid UTF-8 come back as U+FFFD.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::optional<std::string> return_status(std::string_view html)
{
    const std::string_view open = kStatusOpen;
    const std::string_view close = kStatusClose;
    // After a group that crosses a line break the search resumes one byte past its start, not past
    // its end, so an opening tag inside the rejected group still gets its turn.
    for (size_t start = html.find(open); start != std::string_view::npos; start = html.find(open, start + 1)) {
        const size_t from = start + open.size();
        const size_t end = html.find(close, from);
        // With no closing tag after this opening there is none after a later one either, so the
        // search can end.
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view group = html.substr(from, end - from);
        bool crosses = false;
        for (char c : group)
            crosses = crosses || is_line_break(static_cast<unsigned char>(c));
        // The group is returned with inner tags and outer blanks intact; only entities are
        // decoded.
        if (!crosses)
            return decode_entities(group);
    }
    return std::nullopt;
}

// Trimming must come last, since "&nbsp;" is a blank only once decoded: "<p>&nbsp;A</p>" becomes
// "&nbsp;A", then a no-break space and "A", then "A".
std::string logistics_text(std::string_view html)
{
    // Entities after the tags: an escaped "&lt;b&gt;" is text and must stay.
    return trim_space(decode_entities(strip_tags(html)));
}

std::string reason_text(const std::optional<json>& refund_reason, const std::optional<json>& count,
                        const std::optional<json>& contract_type)
{
    // Example: reason "尺码不符" with count "2" gives "尺码不符 (件数: 2)"; with count "1" or an unset count
    // it stays "尺码不符".
    if (is_set(refund_reason)) {
        std::string reason = value_text(*refund_reason);
        // The item count qualifies the buyer's own reason only. Only the text "1"
        // means a single item; a numeric 1 is shown.
        if (is_set(count) && !(count->is_string() && count->get_ref<const std::string&>() == "1"))
            reason += " (件数: " + value_text(*count) + ")";
        return reason;
    }
    if (is_set(contract_type))
        return value_text(*contract_type);
    return "未知原因";
}

// ---- Disputes ------------------------------------------------------------------

ReturnBatch parse_refund_data(const json& data, const LineSink& out)
{
    // Drops the complete flag, so a caller that must tell a partial batch from a full one needs
    // parse_disputes.
    return parse_disputes(data, out).batch;
}

bool reply_refused(const json& body)
{
    if (!body.is_object())
        return false;
    // A body without "ret", with a "ret" that is not an array, or with an empty one is not counted
    // as refused.
    const auto ret = body.find("ret");
    if (ret == body.end() || !ret->is_array() || ret->empty())
        return false;
    // rfind with position 0 is a prefix test. One matching entry is enough to accept the reply;
    // entries that are not strings are passed over, so [7] counts as refused.
    for (const json& entry : *ret)
        if (entry.is_string() && entry.get_ref<const std::string&>().rfind("SUCCESS", 0) == 0)
            return false;
    return true;
}

namespace {

// The buyer's return parcel as the dispute's logistics part tells it ("买家退货" in a
// balloon text), else its refund status, else kNoLogistics. Both parts are read
// whether or not the description needs them, so a malformed reply never goes unnoticed.
std::string logistics_description(const json& body, const LineSink& out)
{
    const json& components = part_array(part_object(body, "logisticInfo"), "components");
    const json& status_info = part_object(body, "statusInfo");
    std::string description = kNoLogistics;
    for (const json& c : components) {
        const json& component = element_object(c, "components 中的条目");
        if (!text_equals(text_at(&component, "type"), "BalloonText"))
            continue;
        const std::optional<json> text = text_at(&part_object(component, "params"), "text");
        // A balloon without a string text is skipped, whereas params in a wrong shape has already
        // thrown in part_object.
        if (!text || !text->is_string())
            continue;
        const std::string& html = text->get_ref<const std::string&>();
        // Tested on the raw markup, so the phrase must stand there unbroken by tags.
        if (html.find("买家退货") == std::string::npos)
            continue;
        description = logistics_text(html);
        // Works on the raw markup too, because logistics_text has removed the span that
        // return_status looks for.
        out("退货状态: " + return_status(html).value_or(""));
        const json* children = object_at(&component, "children");
        if (children && text_equals(text_at(children, "type"), "LogisticsNodeInfo"))
            out("  提示: 可点击查看详细物流信息");
        // The first matching balloon decides; later components are neither used nor checked.
        break;
    }
    if (description == kNoLogistics) {
        const std::optional<json> status = text_at(&status_info, "refundStatus");
        if (is_set(status))
            description = "售后状态: " + value_text(*status);
    }
    return description;
}

} // namespace

ParsedDisputes parse_disputes(const json& data, const LineSink& out)
{
    // Declared outside the try block so that the handler can return what was appended before a
    // failure.
    ParsedDisputes parsed;
    ReturnBatch& batch = parsed.batch;
    try {
        if (!data.is_null() && !data.is_object())
            throw std::runtime_error("响应数据不是对象，而是 " + kind_of(data));
        // A null body passes as no data: the path below yields nothing, and the result is empty
        // but still complete.
        const json* root = data.is_object() ? &data : nullptr;
        const json* grid = object_at(object_at(object_at(root, "data"), "resultData"), "disputeGridInfoVO");
        const std::optional<json> list = grid ? read_or(*grid, "disputeGridVOList", json::array()) : std::nullopt;
        if (!is_set(list)) {
            out("未找到任何售后记录");
            return parsed;
        }
        if (!list->is_array())
            throw std::runtime_error("disputeGridVOList 不是数组，而是 " + kind_of(*list));
        out("找到 " + std::to_string(list->size()) + " 条售后记录");

        size_t index = 0;
        for (const json& element : *list) {
            ++index;
            out("");
            out("正在解析第 " + std::to_string(index) + " 条记录...");
            const json& dispute = element_object(element, ("第 " + std::to_string(index) + " 条记录").c_str());

            const json& numbers = part_array(part_object(dispute, "disputeHeaderVO"), "numbers");
            Field order;
            // A header entry counts only when its value is set; an entry with "" or null falls
            // back to bizOrderId just as a missing entry does.
            const json* order_entry = header_entry(numbers, kOrderTitle);
            const std::optional<json> header_value = text_at(order_entry, "value");
            if (order_entry && is_set(header_value))
                order = to_field(header_value);
            else
                order = to_field(read_or(dispute, "bizOrderId", ""));
            // Appended at once, before the later parts are read, so this list is never shorter
            // than the others. If the second of two disputes has reasonInfo null, the order and
            // time lists hold 2 entries, the reason and shipment lists 1.
            batch.dingno.push_back(order);
            out("订单编号: " + field_text(order));

            const json* time_entry = header_entry(numbers, kTimeTitle);
            // Unlike the order number, the time has no second source: a missing entry gives an
            // empty text, and an existing one is taken even when its value is not set.
            const Field time = time_entry ? to_field(text_at(time_entry, "value")) : Field(Value(std::string()));
            batch.tuitime.push_back(time);
            out("申请时间: " + field_text(time));

            const json& body = part_object(dispute, "disputeBodyVO");
            const json& reason_info = part_object(body, "reasonInfo");
            const std::string reason = reason_text(text_at(&reason_info, "refundReason"), text_at(&reason_info, "count"),
                                                   text_at(&reason_info, "reasonContractType"));
            batch.tuireason.push_back(Value(reason));
            out("售后原因及件数: " + reason);

            // May print its own status lines through the sink, which therefore appear before the
            // shipment line below.
            const std::string description = logistics_description(body, out);
            batch.kuaidino.push_back(Value(description));
            out("买家退货快递信息: " + description);
            out(banner('-', 50));
        }
    } catch (...) {
        // Catches every exception type, so the exception is held as a pointer for the message and
        // the trace. The loop is not resumed: disputes after the failing one are left unread.
        const std::exception_ptr failure = std::current_exception();
        out("解析数据时出错: " + failure_text(failure));
        write_trace("parse_refund_data", failure);
        parsed.complete = false;
    }
    return parsed;
}

// ---- Final table ---------------------------------------------------------------

std::size_t code_points(std::string_view text)
{
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are left out. "订A" is E8 AE A2 41, of
    // which E8 and 41 count, giving 2.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

std::string pad_cell(std::string_view text, std::size_t width)
{
    std::string cell(text);
    const std::size_t n = code_points(text);
    // The sizes are unsigned, so width - n would wrap for a longer text without this test. Width
    // means code points, not screen columns: "订单编号" in width 20 gets 16 blanks.
    if (n < width)
        cell.append(width - n, ' ');
    return cell;
}

std::string table_line(const std::vector<std::string>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += ' ';
        // Cells past the last column get width 0 and so no padding. With five cells that fit, a
        // line has 4 + 20 + 20 + 30 + 30 plus 4 separators, 108 code points.
        line += pad_cell(cells[i], i < std::size(kColumnWidths) ? kColumnWidths[i] : 0);
    }
    return line;
}

std::vector<std::string> final_report(const ReturnBatch& batch, const std::vector<std::string>& outcome_lines)
{
    std::vector<std::string> lines = {
        "",
        banner('=', 60),
        "采集完成！最终统计：",
        banner('=', 60),
        "订单编号数量: " + std::to_string(batch.dingno.size()),
        "申请时间数量: " + std::to_string(batch.tuitime.size()),
        "快递信息数量: " + std::to_string(batch.kuaidino.size()),
        "售后原因数量: " + std::to_string(batch.tuireason.size()),
    };
    // Added before the early return below, so these lines appear even when no order was collected.
    lines.insert(lines.end(), outcome_lines.begin(), outcome_lines.end());
    if (batch.dingno.empty())
        return lines;
    lines.push_back("");
    lines.push_back("采集到的数据详情：");
    lines.push_back(banner('=', 100));
    lines.push_back(table_line({kColumnHeaders[0], kColumnHeaders[1], kColumnHeaders[2], kColumnHeaders[3],
                                kColumnHeaders[4]}));
    lines.push_back(banner('=', 100));
    // Guards the index because a failed parse can leave these lists shorter than the order list
    // that drives the rows.
    auto cell = [](const std::vector<Field>& list, std::size_t i) {
        return i < list.size() ? field_text(list[i]) : std::string("N/A");
    };
    for (std::size_t i = 0; i < batch.dingno.size(); ++i)
        lines.push_back(table_line({std::to_string(i + 1), field_text(batch.dingno[i]), cell(batch.tuitime, i),
                                    cell(batch.tuireason, i), cell(batch.kuaidino, i)}));
    return lines;
}

} // namespace censhuo::tb_caiji02
