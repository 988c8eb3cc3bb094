/*
 * Renders Unix times as local date text and reduces JSON timestamps to whole Unix seconds,
 * rounding towards the past. The current time takes the same formatting path as a given one. A
 * value that cannot be converted ends in a runtime_error that carries it.
 */
#include "base/util/local_time.h"

#include "base/platform/local_time.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace censhuo {

using nlohmann::json;

std::string format_local_time(std::time_t seconds)
{
    const std::optional<std::tm> tm = platform::local_time(seconds);
    if (!tm)
        throw std::runtime_error("无法转换时间: " + std::to_string(seconds));
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &*tm) == 0)
        throw std::runtime_error("无法格式化时间: " + std::to_string(seconds));
    return buf;
}

std::string now_text()
{
    return format_local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::time_t whole_seconds(const json& value, std::int64_t divisor)
{
    // nlohmann counts an unsigned number as an integer too, so this test has to come before
    // is_number_integer.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>() / static_cast<std::uint64_t>(divisor);
        // Beyond the signed range the cast would turn it into a time before 1970.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw std::runtime_error("无法转换时间: " + value.dump());
        return static_cast<std::time_t>(v);
    }
    if (value.is_number_integer()) {
        // Floor division: the fraction of a second is dropped, never rounded up.
        auto v = value.get<std::int64_t>();
        // Division truncates towards zero: -1500 / 1000 gives -1 with remainder -500, so q drops
        // to -2; 1500 gives 1.
        auto q = v / divisor;
        if (v % divisor != 0 && v < 0)
            --q;
        return static_cast<std::time_t>(q);
    }
    if (value.is_number_float()) {
        double s = std::floor(value.get<double>() / static_cast<double>(divisor));
        // Tested before the cast, because converting a double that does not fit the integer type
        // is undefined.
        if (!std::isfinite(s) || s > 1e15 || s < -1e15)
            throw std::runtime_error("无法转换时间: " + value.dump());
        return static_cast<std::time_t>(s);
    }
    throw std::runtime_error("无法转换时间: " + value.dump());
}

} // namespace censhuo
