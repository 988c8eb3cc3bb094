#pragma once
// One value of a collected record: text or a whole number; an absent value is
// std::nullopt.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace censhuo {

using Value = std::variant<std::string, std::int64_t>;
using Field = std::optional<Value>;

} // namespace censhuo
