// The history window's search over a history of 100,000 records: 1,000 runs of 100
// records, three platforms, 20 shop accounts, one run a day or so over three years.
// Each case runs the search as the window does (the count, and the newest 500
// matches with their runs); the counter "matches" says how many records it found.
#include "base/history/run_history.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace censhuo;
using namespace censhuo::history;

constexpr int kRuns = 1000;
constexpr int kRecordsPerRun = 100;
constexpr int kShops = 20;

const QDate kFirstDay(2023, 1, 1);

// Shops repeat every 20 runs: run 613 belongs to shop-13. shop_name wraps the same way, so account
// and name stay paired.
std::string shop_account(int i) { return "shop-" + std::to_string(i % kShops); }
std::string shop_name(int i) { return "岑朔测试店铺" + std::to_string(i % kShops) + "号"; }
// Relies on the three platforms having the values 0 to 2; run 613 gets 1.
Platform platform(int run) { return static_cast<Platform>(run % 3); }
// Tracking numbers of 15 characters, all different, spread over the digits.
std::string tracking(int run, int i)
{
    char buf[32];
    // Numbers the record across all runs, then multiplies. Run 613, record 42 is 61342, times 7919
    // is 485767298, giving YT0000485767298. The largest product, 99999 * 7919, is below the
    // modulus, so no two records collide.
    std::snprintf(buf, sizeof buf, "YT%013lld", (static_cast<long long>(run) * kRecordsPerRun + i) * 7919LL % 9999999999991LL);
    return buf;
}
std::string order(int run, int i)
{
    char buf[32];
    // The last part is the record's number across all runs, which keeps orders distinct although
    // the first part repeats after 900 runs: run 613, record 42 gives 230714-000061342.
    std::snprintf(buf, sizeof buf, "%06d-%09d", 230101 + run % 900, run * kRecordsPerRun + i);
    return buf;
}

struct World {
    QTemporaryDir dir;
    std::unique_ptr<RunHistory> history;

    World()
    {
        const auto start = std::chrono::steady_clock::now();
        history = std::make_unique<RunHistory>(std::filesystem::path(dir.path().toStdString()) / "history.sqlite3");
        for (int r = 0; r < kRuns; ++r) {
            // Run r starts r days after the first day, at 9:00 local time, so day offsets in the
            // date filters below are also run numbers.
            const QDateTime started(kFirstDay.addDays(r), QTime(9, 0), QTimeZone::systemTimeZone());
            const auto id = history->start_run({platform(r), shop_account(r), "vorn1", started});
            history->set_shop_name(id, shop_name(r));
            ReturnBatch b;
            // Records 49 and 99 of each run get an empty tracking number, 2,000 in the whole
            // history.
            for (int i = 0; i < kRecordsPerRun; ++i)
                b.add(Value(order(r, i)), Value("2024-05-01 08:00:00"),
                      i % 50 == 49 ? Field() : Field(Value(tracking(r, i))), Value("不想要了"));
            // A few tracking numbers hold LIKE's own characters.
            if (r % 100 == 0)
                b.kuaidino[0] = Value("JT_100%-" + std::to_string(r));
            history->add_records(id, b, shop_name(r));
            history->finish_run(id, {started.addSecs(120), kRecordsPerRun, 0,
                                     ImportCounts{kRecordsPerRun, 0}, "采集完成"});
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Goes to stderr so that it stays out of the benchmark report on stdout.
        std::fprintf(stderr, "history of %d records in %d runs written in %.1f s\n", kRuns * kRecordsPerRun, kRuns, s);
    }
};

World& world()
{
    static World w;
    return w;
}

// The search is a copy, so setting the limit here leaves the registered case alone. The limit
// applies to the listed records; the count comes separately from the result.
void run_search(benchmark::State& state, RecordSearch search)
{
    RunHistory& h = *world().history;
    search.limit = 500;
    std::int64_t count = 0;
    for (auto _ : state) {
        SearchResult r = h.search(search);
        count = r.count;
        benchmark::DoNotOptimize(r);
    }
    state.counters["matches"] = static_cast<double>(count);
}

RecordSearch text(std::string t)
{
    RecordSearch s;
    s.text = std::move(t);
    return s;
}

// The text cases are mostly cut from record 42 of run 613, so they are known to have a match.
// Changing the generators above changes what these pieces find.
void register_cases()
{
    const std::string parcel = tracking(613, 42);
    RecordSearch filters;
    // Platform 2 and shop-5 meet every 60 runs; between days 300 and 600 these are runs 305, 365,
    // 425, 485 and 545, together 500 records.
    filters.platform = platform(5);
    filters.shop_account = shop_account(5);
    filters.from = kFirstDay.addDays(300);
    filters.to = kFirstDay.addDays(600);
    // Nine digits after the YT, here 000048576. The platform and the start day 600 are chosen so
    // that run 613 still qualifies.
    RecordSearch text_and_filters = text(parcel.substr(2, 9));
    text_and_filters.platform = platform(613);
    text_and_filters.from = kFirstDay.addDays(600);
    RecordSearch platform_only;
    platform_only.platform = Platform::dy;

    const std::pair<const char*, RecordSearch> cases[] = {
        {"whole_tracking_number", text(parcel)},
        {"part_of_tracking_number", text(parcel.substr(6, 7))},
        {"part_of_order_number", text(order(613, 42).substr(7))},
        {"shop_name", text(shop_name(7))},
        {"percent_and_underscore", text("T_100%")},
        {"two_characters", text("12")},
        {"platform_shop_and_dates", filters},
        {"text_platform_and_dates", text_and_filters},
        {"platform_only", platform_only},
        {"no_match", text("ZZ9999999")},
    };
    // RegisterBenchmark keeps its own copy of the search, which matters because cases is gone by
    // the time the benchmarks run.
    for (const auto& [name, search] : cases)
        benchmark::RegisterBenchmark(name, run_search, search)->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Fills the history now, so that writing the 100,000 records does not fall into the first
    // benchmark.
    world();
    register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
