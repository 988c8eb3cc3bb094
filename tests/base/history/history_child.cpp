// A collection process as the history sees it: two whole runs, then a third that is
// stopped inside a write transaction (add_records or finish_run) until the test
// kills it. Arguments: <database file> <add_records|finish_run>.
#include "base/history/run_history.h"
#include "history_fixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    using namespace censhuo::history;
    using namespace history_fixture;
    if (argc != 3)
        return 2;
    const std::string stop_in = argv[2];
    RunHistory h{std::filesystem::path(argv[1])};
    write_complete_run(h, 1, 7);
    write_complete_run(h, 2, 5);

    const std::int64_t id = h.start_run({Platform::dy, "shop3", "vorn1", at(3)});
    h.set_shop_name(id, shop(3));
    h.add_records(id, batch(3, 4), shop(3));

    auto stop_here = [] {
        // The transaction is open and its rows are written: tell the test, then wait.
        std::fputs("IN_TRANSACTION\n", stdout);
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    if (stop_in == "add_records")
        detail::set_before_commit_hook(stop_here);
    // Large enough that SQLite spills uncommitted pages into the write-ahead log
    // before the commit, so the kill leaves them there for the next open to discard.
    h.add_records(id, batch(30, kLargeBatch), shop(3));
    if (stop_in == "finish_run")
        detail::set_before_commit_hook(stop_here);
    h.finish_run(id, {at(3).addSecs(30), 4, kLargeBatch,
                      ImportCounts{std::int64_t{4 + kLargeBatch}, std::int64_t{0}}, "采集完成"});
    std::fputs("NOT_STOPPED\n", stdout);
    return 3;
}
