/*
 * Reads optional members out of parsed JSON, turns them into record fields and builds short error
 * texts. Lookups return copies, with std::nullopt for a value that is absent or null, so results
 * can go straight into is_set, to_field or object_or_throw.
 */
#include "base/util/json_read.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include <cstdint>
#include <limits>

namespace censhuo {

std::optional<json> read(const json& obj, std::string_view key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    return *it;
}

// The fallback covers a missing key or a non-object, not a stored null: with fallback 5, {} gives
// 5 but {"a":null} gives nothing for "a".
std::optional<json> read_or(const json& obj, std::string_view key, const json& fallback)
{
    if (!obj.is_object())
        return fallback.is_null() ? std::nullopt : std::optional<json>(fallback);
    auto it = obj.find(key);
    if (it == obj.end())
        return fallback.is_null() ? std::nullopt : std::optional<json>(fallback);
    if (it->is_null())
        return std::nullopt;
    return *it;
}

// Zero, false and empty text or containers count as unset, but the text "0" is set because only
// its length matters.
bool is_set(const json& v)
{
    switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return false;
    case json::value_t::boolean:
        return v.get<bool>();
    case json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return v.get<double>() != 0.0;
    case json::value_t::string:
        return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
        return !v.empty();
    }
    return false;
}

bool is_set(const std::optional<json>& v) { return v && is_set(*v); }

Field to_field(const std::optional<json>& v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_string())
        return Value(v->get<std::string>());
    // Must come before the signed test, since is_number_integer is also true for unsigned values.
    // 9223372036854775808, one past the signed maximum, becomes text.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(v->dump()); // its digits; as a signed number it would wrap negative
    if (v->is_number_integer())
        return Value(v->get<std::int64_t>());
    if (v->is_boolean())
        return Value(std::string(v->get<bool>() ? "True" : "False"));
    // Floats, arrays and objects end here as JSON text, so 1.5 becomes "1.5".
    return Value(v->dump());
}

std::optional<json> read_path(const json& obj, std::initializer_list<std::string_view> keys)
{
    // Walks by pointer, so only the final value is copied; an empty key list returns obj itself.
    const json* cur = &obj;
    for (auto k : keys) {
        if (!cur->is_object())
            return std::nullopt;
        auto it = cur->find(k);
        if (it == cur->end() || it->is_null())
            return std::nullopt;
        cur = &*it;
    }
    return *cur;
}

std::string json_excerpt(const json& value)
{
    return text_excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string text_excerpt(const std::string& text)
{
    constexpr std::size_t limit = 200;
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Steps back over UTF-8 continuation bytes so no character is split. If a three-byte character
    // starts at byte 199, byte 200 is a continuation, so end drops to 199 and the whole character
    // is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "...";
}

// Returns the argument itself, so the result is valid only as long as value is.
const json& object_or_throw(const json& value, std::string_view what)
{
    if (!value.is_object())
        throw std::runtime_error(std::string(what) + "不是对象: " + json_excerpt(value));
    return value;
}

// Returns a copy, so the result may outlive a temporary optional.
json object_or_throw(const std::optional<json>& value, std::string_view what)
{
    if (!value)
        throw std::runtime_error(std::string(what) + "不是对象: null");
    return object_or_throw(*value, what);
}

} // namespace censhuo
