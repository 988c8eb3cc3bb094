#pragma once
// Local time of a Unix time in the system's time zone (localtime_s on Windows,
// localtime_r elsewhere), safe to call from several threads.

#include <ctime>
#include <optional>

namespace censhuo::platform {

// Nothing when the system cannot convert the time (out of its range).
std::optional<std::tm> local_time(std::time_t seconds);

} // namespace censhuo::platform
