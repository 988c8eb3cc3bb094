#pragma once
// Reading fields of the back ends' JSON the way the collectors need:
//  - read(obj, key): the value unchanged; a missing key and null both give nothing.
//  - read_or(obj, key, fallback): a missing key gives the fallback; null still gives nothing.
//  - is_set(v): present and not null, false, 0, 0.0, "", [] or {}.

#include "base/util/field.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace censhuo {

using json = nlohmann::json;

std::optional<json> read(const json& obj, std::string_view key);
std::optional<json> read_or(const json& obj, std::string_view key, const json& fallback);

bool is_set(const json& value);
bool is_set(const std::optional<json>& value);

// A JSON value as a record field: text stays text, a whole number stays a
// number (one above the signed 64-bit range becomes its digits as text),
// anything else becomes its JSON text; nothing or null gives absent.
Field to_field(const std::optional<json>& value);

// A text for a failure line: at most 200 bytes, cut at a character boundary and
// marked with "..." (a whole page can sit behind one key).
std::string text_excerpt(const std::string& text);
// The same of a value's JSON text.
std::string json_excerpt(const json& value);

// The value itself when it is a JSON object; else throws std::runtime_error
// "{what}不是对象: {json_excerpt}" ("null" for nothing).
const json& object_or_throw(const json& value, std::string_view what);
json object_or_throw(const std::optional<json>& value, std::string_view what);

// Follows a chain of keys; nothing as soon as a step is missing, null or not an object.
std::optional<json> read_path(const json& obj, std::initializer_list<std::string_view> keys);

} // namespace censhuo
