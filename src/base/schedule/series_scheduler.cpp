/*
 * Works out which daily times have come since the last look and sorts them into start, not stacked
 * and missed. Each check() moves checked_until_ up to the clock's present time, so successive
 * checks cover adjoining windows, and last_started_ guards against a repeat when the clock goes
 * back. next_due() reads the same two marks without moving them.
 */
#include "base/schedule/series_scheduler.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace censhuo::schedule {

QDateTime system_now() { return QDateTime::currentDateTime(); }

std::vector<QTime> normalized_times(std::vector<QTime> times)
{
    std::vector<QTime> out;
    // Seconds are dropped before sorting, so 08:30:10 and 08:30:50 become one time; unique() needs
    // the sorted order to see them side by side.
    for (const QTime& t : times)
        if (t.isValid())
            out.push_back(QTime(t.hour(), t.minute()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// clock_ is called while the members are being built, so it must stay declared before
// checked_until_, and the clock handed in must be callable.
SeriesScheduler::SeriesScheduler(std::vector<QTime> times, Clock clock)
    : times_(normalized_times(std::move(times))), clock_(std::move(clock)), checked_until_(clock_())
{
}

namespace {

// The day's time in the zone of `like` (local time for the program's clock).
QDateTime at(const QDateTime& like, const QDate& date, const QTime& time)
{
    QDateTime due = like;
    due.setDate(date);
    due.setTime(time);
    return due;
}

} // namespace

Check SeriesScheduler::check(bool series_running)
{
    const QDateTime now = clock_();
    Check result;
    // The times in (checked_until_, now], oldest first. A clock set back gives an
    // empty window; the next check starts from the new time.
    std::vector<QDateTime> due;
    if (now > checked_until_ && !times_.empty()) {
        // Starting a day early only widens the candidates; the comparison below decides.
        for (QDate day = checked_until_.date().addDays(-1); day <= now.date(); day = day.addDays(1)) {
            for (const QTime& t : times_) {
                const QDateTime at_time = at(now, day, t);
                if (at_time > checked_until_ && at_time <= now && (!last_started_ || at_time > *last_started_))
                    due.push_back(at_time);
            }
        }
    }
    checked_until_ = now;
    std::sort(due.begin(), due.end());

    for (const QDateTime& t : due) {
        // With times 08:00 and 08:03, a check at 08:04 starts 08:03 and reports 08:00 as not
        // stacked; a first look at 08:10 finds both over 300 seconds late and misses both.
        if (t.secsTo(now) > kLateStartSeconds)
            result.missed.push_back(t);
        else if (series_running)
            result.not_stacked.push_back(t);
        else {
            // Several times at once start one series: the earlier ones join it.
            if (result.start)
                result.not_stacked.push_back(*result.start);
            result.start = t;
        }
    }
    if (result.start)
        last_started_ = result.start;
    return result;
}

std::optional<QDateTime> SeriesScheduler::next_due() const
{
    if (times_.empty())
        return std::nullopt;
    // After a clock set back, last_started_ may lie ahead of checked_until_; times up to it will
    // not start again.
    const QDateTime from = last_started_ && *last_started_ > checked_until_ ? *last_started_ : checked_until_;
    for (QDate day = from.date(); day <= from.date().addDays(2); day = day.addDays(1))
        for (const QTime& t : times_)
            if (const QDateTime at_time = at(from, day, t); at_time > from)
                return at_time;
    return std::nullopt;
}

std::string time_text(const QTime& time) { return time.toString(QStringLiteral("HH:mm")).toStdString(); }

std::optional<QTime> parse_time(const std::string& text)
{
    // Minutes need two digits: "8:05" passes, "8:5" and "24:00" do not.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([01]?\\d|2[0-3]):([0-5]\\d)\\s*$"));
    const auto m = pattern.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return std::nullopt;
    return QTime(m.captured(1).toInt(), m.captured(2).toInt());
}

} // namespace censhuo::schedule
