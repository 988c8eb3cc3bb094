#pragma once
// Local-time text of Unix times, as the collectors write it into their records.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <ctime>
#include <string>

namespace censhuo {

// Local time of a Unix time in seconds, "%Y-%m-%d %H:%M:%S". Throws when the
// time cannot be converted.
std::string format_local_time(std::time_t seconds);
// The current local time in the same format.
std::string now_text();

// A Unix time given as a JSON number (seconds, or milliseconds when divisor is
// 1000) as whole seconds; the fraction is dropped. Throws for a non-number and
// for a value outside the range of a time.
std::time_t whole_seconds(const nlohmann::json& value, std::int64_t divisor);

} // namespace censhuo
