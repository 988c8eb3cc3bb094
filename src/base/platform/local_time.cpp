#include "base/platform/local_time.h"

#include <mutex>

namespace censhuo::platform {

std::optional<std::tm> local_time(std::time_t seconds)
{
    // The conversion is re-entrant, but the time-zone state it reads is not
    // guarded against a concurrent tzset; one lock keeps both safe.
    static std::mutex tz_mutex;
    std::tm tm{};
    std::lock_guard lock(tz_mutex);
#if defined(_WIN32)
    if (localtime_s(&tm, &seconds) != 0)
        return std::nullopt;
#else
    if (!localtime_r(&seconds, &tm))
        return std::nullopt;
#endif
    return tm;
}

} // namespace censhuo::platform
