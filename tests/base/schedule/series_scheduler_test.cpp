// When a scheduled series starts, on a clock the test moves: each daily time
// starts one series; a time that comes while a series runs is not kept for later;
// a time that passed before the program started, or was seen too late, is not
// made up; a clock set back does not start a time twice.
#include "base/schedule/series_scheduler.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <optional>
#include <string>
#include <vector>

using namespace censhuo::schedule;

namespace {

// "2026-12-16 08:00:30" in UTC, so no local rule of the machine plays a part.
QDateTime at(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeZone(QTimeZone::utc());
    return t;
}

std::string text(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString(); }

std::vector<std::string> texts(const std::vector<QDateTime>& ts)
{
    std::vector<std::string> out;
    for (const auto& t : ts)
        out.push_back(text(t));
    return out;
}

struct Step {
    const char* now;
    bool running;
    const char* starts; // "" for none
    std::vector<std::string> not_stacked;
    std::vector<std::string> missed;
};

struct Case {
    const char* name;
    std::vector<const char*> times;
    const char* program_start;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SchedulerTable : public ::testing::TestWithParam<Case> {};

TEST_P(SchedulerTable, StartsEachTimeOnce)
{
    const Case& c = GetParam();
    QDateTime now = at(c.program_start);
    std::vector<QTime> times;
    for (const char* t : c.times)
        times.push_back(*parse_time(t));
    SeriesScheduler scheduler(times, [&now] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(std::string("step ") + std::to_string(i) + " at " + step.now);
        now = at(step.now);
        const Check check = scheduler.check(step.running);
        EXPECT_EQ(check.start ? text(*check.start) : std::string(), step.starts);
        EXPECT_EQ(texts(check.not_stacked), step.not_stacked);
        EXPECT_EQ(texts(check.missed), step.missed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerTable,
    ::testing::Values(
        Case{"OneTimeOncePerDay", {"08:00"}, "2026-12-16 07:00:00",
             {{"2026-12-16 07:59:59", false, "", {}, {}},
              {"2026-12-16 08:00:00", false, "2026-12-16 08:00", {}, {}},
              {"2026-12-16 08:00:20", false, "", {}, {}},
              {"2026-12-16 12:00:00", false, "", {}, {}},
              {"2026-12-17 08:00:10", false, "2026-12-17 08:00", {}, {}}}},
        Case{"NotStackedWhileRunning", {"08:00", "08:30"}, "2026-12-16 07:00:00",
             {{"2026-12-16 08:00:05", false, "2026-12-16 08:00", {}, {}},
              {"2026-12-16 08:30:05", true, "", {"2026-12-16 08:30"}, {}},
              // The series ended at 08:40: the 08:30 time is not made up.
              {"2026-12-16 08:40:00", false, "", {}, {}},
              {"2026-12-16 09:00:00", false, "", {}, {}}}},
        Case{"NotMadeUpAfterStart", {"08:00", "20:00"}, "2026-12-16 08:00:30",
             {{"2026-12-16 08:01:00", false, "", {}, {}},
              {"2026-12-16 20:00:10", false, "2026-12-16 20:00", {}, {}}}},
        Case{"SeenTooLateIsMissed", {"08:00"}, "2026-12-16 07:00:00",
             // The computer slept from 07:50 to 09:00.
             {{"2026-12-16 07:50:00", false, "", {}, {}},
              {"2026-12-16 09:00:00", false, "", {}, {"2026-12-16 08:00"}},
              {"2026-12-16 09:01:00", false, "", {}, {}}}},
        Case{"LateWithinLimitStillStarts", {"08:00"}, "2026-12-16 07:00:00",
             {{"2026-12-16 08:04:59", false, "2026-12-16 08:00", {}, {}}}},
        Case{"TwoTimesInOneCheckStartOne", {"08:00", "08:01"}, "2026-12-16 07:59:00",
             {{"2026-12-16 08:01:30", false, "2026-12-16 08:01", {"2026-12-16 08:00"}, {}},
              {"2026-12-16 08:02:00", false, "", {}, {}}}},
        Case{"ClockSetBackDoesNotRepeat", {"08:00"}, "2026-12-16 07:00:00",
             {{"2026-12-16 08:00:10", false, "2026-12-16 08:00", {}, {}},
              {"2026-12-16 07:30:00", false, "", {}, {}},
              {"2026-12-16 08:00:30", false, "", {}, {}},
              {"2026-12-17 08:00:00", false, "2026-12-17 08:00", {}, {}}}},
        Case{"AcrossMidnight", {"00:10", "23:50"}, "2026-12-16 23:00:00",
             {{"2026-12-16 23:50:00", false, "2026-12-16 23:50", {}, {}},
              {"2026-12-17 00:10:30", false, "2026-12-17 00:10", {}, {}}}},
        Case{"NoTimesNeverStarts", {}, "2026-12-16 07:00:00",
             {{"2026-12-17 08:00:00", false, "", {}, {}}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SeriesScheduler, NextDueIsTheFirstTimeAfterTheLastCheck)
{
    QDateTime now = at("2026-12-16 09:00:00");
    SeriesScheduler scheduler({*parse_time("20:30"), *parse_time("08:00")}, [&now] { return now; });
    EXPECT_EQ(text(*scheduler.next_due()), "2026-12-16 20:30");
    now = at("2026-12-16 20:30:00");
    ASSERT_TRUE(scheduler.check(false).start);
    EXPECT_EQ(text(*scheduler.next_due()), "2026-12-17 08:00");

    SeriesScheduler none({}, [&now] { return now; });
    EXPECT_FALSE(none.next_due());
}

TEST(SeriesScheduler, TimesAreWholeMinutesSortedWithoutRepeats)
{
    QDateTime now = at("2026-12-16 09:00:00");
    SeriesScheduler scheduler({QTime(20, 30, 45), QTime(8, 0), QTime(20, 30)}, [&now] { return now; });
    ASSERT_EQ(scheduler.times().size(), 2u);
    EXPECT_EQ(time_text(scheduler.times()[0]), "08:00");
    EXPECT_EQ(time_text(scheduler.times()[1]), "20:30");
}

TEST(SeriesScheduler, ParsesDailyTimes)
{
    struct Row {
        const char* in;
        const char* out; // "" for refused
    };
    const Row rows[] = {{"08:30", "08:30"}, {"8:05", "08:05"}, {" 23:59 ", "23:59"}, {"00:00", "00:00"},
                        {"24:00", ""},      {"12:60", ""},     {"1230", ""},         {"", ""},
                        {"08:30:00", ""},   {"-1:00", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        const auto t = parse_time(r.in);
        EXPECT_EQ(t ? time_text(*t) : std::string(), r.out);
    }
}

} // namespace
