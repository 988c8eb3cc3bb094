#pragma once
// Records and runs the history tests write, shared with the child process that is
// killed in the middle of a run.

#include "base/backoffice/return_batch.h"
#include "base/history/run_history.h"

#include <QDateTime>
#include <QTimeZone>

#include <string>

namespace history_fixture {

using censhuo::Field;
using censhuo::ReturnBatch;
using censhuo::Value;

// n records of run `run`: text, whole numbers, absent values, Chinese, and the
// characters the import format does not escape.
inline ReturnBatch batch(int run, int n)
{
    ReturnBatch b;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(run) + "-" + std::to_string(i);
        Field order = (i % 3 == 1) ? Field(Value(std::int64_t{240501000000000 + run * 100 + i}))
                                   : Field(Value("PO" + k));
        Field time = (i % 4 == 3) ? Field() : Field(Value("2024-05-0" + std::to_string(1 + i % 9) + " 08:00:0" +
                                                          std::to_string(i % 10)));
        Field tracking = (i % 5 == 4) ? Field() : Field(Value("YT" + k));
        Field reason = Value(i % 2 ? std::string("不想要了, \"尺码\"不合适") : std::string("质量问题;;破损\n二次"));
        b.add(order, time, tracking, reason);
    }
    return b;
}

inline QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(8, minute), QTimeZone::systemTimeZone());
}

// The batch the killed child is writing when it stops.
constexpr int kLargeBatch = 30000;

inline std::string shop(int run) { return "示例店" + std::to_string(run); }

// One whole run as a collection records it, accepted by the back office.
inline std::int64_t write_complete_run(censhuo::history::RunHistory& h, int run, int n)
{
    using namespace censhuo::history;
    const std::int64_t id = h.start_run({Platform::pdd, "shop" + std::to_string(run), "vorn1", at(run)});
    h.set_shop_name(id, shop(run));
    h.add_records(id, batch(run, n), shop(run));
    h.finish_run(id, {at(run).addSecs(30), n / 2, n - n / 2,
                      ImportCounts{std::int64_t{n}, std::int64_t{0}}, "采集完成"});
    return id;
}

} // namespace history_fixture
