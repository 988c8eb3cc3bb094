#pragma once
// When the scheduled series of accounts starts. The operator gives a few daily
// times; each time starts one series, and only one:
// - a time that passes while a series still runs is not kept for later (no
//   second series queued behind the first);
// - a time that passed while the program was not running, or long enough ago
//   that it was not seen in time (the computer slept), is not made up.
// The clock is handed in, so the rules are checked with any times a test likes.

#include <QDateTime>
#include <QTime>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::schedule {

// The current date and time (local time in the program).
using Clock = std::function<QDateTime()>;
QDateTime system_now();

// How late a check may see a time and still start its series. The program checks
// far more often; a later sighting means the time was not seen when it came.
inline constexpr qint64 kLateStartSeconds = 5 * 60;

// What one check found. Every time is reported at most once, in one of the three.
struct Check {
    std::optional<QDateTime> start;     // start a series now, for this time
    std::vector<QDateTime> not_stacked; // came while a series ran (or together with the started one)
    std::vector<QDateTime> missed;      // seen more than kLateStartSeconds late
};

class SeriesScheduler {
public:
    // Times before the moment of construction never start anything: a program
    // that starts late does not make up the morning's time.
    SeriesScheduler(std::vector<QTime> times, Clock clock);

    // Looks at every time that came since the last check (or construction).
    Check check(bool series_running);

    // The next time a series is due after the last check; none without times.
    std::optional<QDateTime> next_due() const;

    const std::vector<QTime>& times() const { return times_; }

private:
    std::vector<QTime> times_; // sorted, whole minutes, no repeats
    Clock clock_;
    QDateTime checked_until_;
    // The last time that started a series: a clock set back never starts it again.
    std::optional<QDateTime> last_started_;
};

// "08:30" from a time; whole minutes.
std::string time_text(const QTime& time);
// A daily time from "8:30" or "08:30"; none for anything else.
std::optional<QTime> parse_time(const std::string& text);
// Sorted, whole minutes, no repeats.
std::vector<QTime> normalized_times(std::vector<QTime> times);

} // namespace censhuo::schedule
