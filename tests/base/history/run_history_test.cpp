// The run history database: schema versions, runs and records as written and read
// back, what an ended run refuses, the acceptance rule, and a process killed with
// SIGKILL inside a write transaction.
#include "base/history/run_history.h"
#include "history_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;
using namespace history_fixture;

namespace {

// Used to show that a refused file is byte for byte what it was; a file that cannot be read gives
// an empty string.
std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A raw connection of its own, to look at the file without the library.
class RawDb {
public:
    // Creates the file when it is not there, so migration steps can be tried on an empty database.
    // A constructor cannot use ASSERT, so a failed open is only recorded.
    explicit RawDb(const fs::path& p)
    {
        EXPECT_EQ(sqlite3_open_v2(p.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
    }
    ~RawDb() { sqlite3_close(db_); }
    sqlite3* get() const { return db_; }
    // ASSERT returns from exec alone: the calling test goes on after a failure. Freeing err when
    // it is null does nothing.
    void exec(const std::string& sql)
    {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }
    // The first column of the first row, as text ("" when there is none).
    std::string value(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        // SQL that cannot be prepared comes back as text starting with ERROR, so the comparison in
        // the test fails and shows the reason.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return "ERROR " + std::string(sqlite3_errmsg(db_));
        std::string out;
        // A NULL column has no text and leaves out empty, the same as no row. The text belongs to
        // the statement, so it is copied before sqlite3_finalize.
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    bool has_table(const std::string& name)
    {
        return value("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + name + "'") == "1";
    }

private:
    sqlite3* db_ = nullptr;
};

class History : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    fs::path file(const std::string& name = "history.sqlite3") const
    {
        return fs::path(dir_.path().toStdString()) / name;
    }

    // Every record of a run compared with the batch it was written from.
    static void expect_records(const RunHistory& h, std::int64_t run, const ReturnBatch& b, const std::string& shop_name,
                               std::int64_t first_seq = 0)
    {
        const std::vector<RecordInfo> rs = h.records(run);
        // At least, not exactly: the run may hold further records from another batch. Stopping
        // here on a shortfall keeps rs[first_seq + i] inside the vector.
        ASSERT_GE(rs.size(), first_seq + b.size());
        for (std::size_t i = 0; i < b.size(); ++i) {
            const RecordInfo& r = rs[first_seq + i];
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(r.seq, first_seq + static_cast<std::int64_t>(i));
            // Fields are compared with their kind, so a number that came back as text with the
            // same digits would fail.
            EXPECT_EQ(r.dingno, b.dingno[i]);
            EXPECT_EQ(r.tuitime, b.tuitime[i]);
            EXPECT_EQ(r.kuaidino, b.kuaidino[i]);
            EXPECT_EQ(r.tuireason, b.tuireason[i]);
            EXPECT_EQ(r.shop_name, shop_name);
            EXPECT_EQ(r.upload_line, upload_line(b, i, shop_name));
        }
    }

private:
    QTemporaryDir dir_;
};

TEST_F(History, NewFileGetsTheWholeSchemaAndKeepsItsRunsWhenOpenedAgain)
{
    {
        // The inner scope closes the first history, so the second one reads what is in the file.
        RunHistory h(file());
        EXPECT_EQ(h.schema_version(), static_cast<int>(detail::migrations().size()));
        write_complete_run(h, 1, 3);
    }
    RunHistory again(file());
    EXPECT_EQ(again.schema_version(), static_cast<int>(detail::migrations().size()));
    ASSERT_EQ(again.runs().size(), 1u);
    expect_records(again, again.runs()[0].id, batch(1, 3), shop(1));
    RawDb raw(file());
    // The WAL mode is kept in the database file, which is why a connection that never asked for it
    // reports it.
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
}

TEST_F(History, DefaultFileLivesInThePerUserFolder)
{
    const QByteArray old = qgetenv("HOME");
    // HOME points into the temporary folder just for this one call and is put back before the
    // checks. The folder named home does not exist yet, so default_path has to create the path
    // down to .censhuo_software.
    qputenv("HOME", QByteArray::fromStdString(file("home").string()));
    const fs::path p = RunHistory::default_path();
    qputenv("HOME", old);
    EXPECT_EQ(p, file("home") / ".censhuo_software" / "history.sqlite3");
    EXPECT_TRUE(fs::is_directory(p.parent_path()));
}

// Each step runs with its version in one transaction: a failing step leaves both the
// schema and the version as they were before it, and the next open carries on.
TEST_F(History, MigrationsRunStepByStepAndAFailingStepChangesNothing)
{
    RawDb raw(file());
    const std::vector<std::string> good = {"CREATE TABLE a (x)", "CREATE TABLE b (y)"};
    EXPECT_EQ(detail::migrate(raw.get(), {good[0]}), 1);
    EXPECT_TRUE(raw.has_table("a"));
    EXPECT_FALSE(raw.has_table("b"));

    // The third step succeeds in its first statement and fails in its second, so table c exists
    // for a moment and must go with the rollback.
    const std::vector<std::string> failing = {good[0], good[1], "CREATE TABLE c (z); INSERT INTO nowhere VALUES (1)"};
    EXPECT_THROW(detail::migrate(raw.get(), failing), HistoryError);
    EXPECT_EQ(raw.value("PRAGMA user_version"), "2"); // step 2 committed, step 3 did not
    EXPECT_TRUE(raw.has_table("b"));
    EXPECT_FALSE(raw.has_table("c"));

    // Goes on at step 3 with version 2 in the file. Steps 1 and 2 are not run again; CREATE TABLE
    // a would fail on the table already there.
    EXPECT_EQ(detail::migrate(raw.get(), {good[0], good[1], "CREATE TABLE c (z)"}), 3);
    EXPECT_TRUE(raw.has_table("c"));
    EXPECT_EQ(detail::migrate(raw.get(), {good[0], good[1], "CREATE TABLE c (z)"}), 3); // nothing left to do
}

TEST_F(History, LaterSchemaOrAFileThatIsNoDatabaseIsRefusedAndLeftAsItIs)
{
    {
        RunHistory h(file());
        write_complete_run(h, 1, 2);
    }
    {
        RawDb raw(file());
        // A version higher than the number of known steps, as a later program would leave it.
        raw.exec("PRAGMA user_version = 99");
    }
    EXPECT_THROW(RunHistory{file()}, HistoryError);
    {
        RawDb raw(file());
        EXPECT_EQ(raw.value("PRAGMA user_version"), "99");
        EXPECT_EQ(raw.value("SELECT count(*) FROM records"), "2");
    }

    const std::string junk = "this is not a database, just some text that is long enough to have a header\n";
    std::ofstream(file("junk.sqlite3"), std::ios::binary) << junk;
    EXPECT_THROW(RunHistory{file("junk.sqlite3")}, HistoryError);
    EXPECT_EQ(read_bytes(file("junk.sqlite3")), junk);
}

TEST_F(History, RunsComeBackNewestFirstWithEverythingTheyWereGiven)
{
    RunHistory h(file());
    const std::int64_t older = write_complete_run(h, 1, 4);
    // Two runs starting in the same millisecond: the later id is the newer one.
    const std::int64_t tb1 = h.start_run({Platform::tb, "淘宝店主", "", at(5)});
    const std::int64_t tb2 = h.start_run({Platform::tb, "淘宝店主", "", at(5)});
    h.add_records(tb2, batch(7, 2), "生意好");
    // No intercept count and no import counts: absent is not the same as 0, and is read back as
    // absent below.
    h.finish_run(tb2, {at(6), 2, std::nullopt, std::nullopt, "采集完成"});

    const std::vector<RunInfo> runs = h.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, tb2);
    EXPECT_EQ(runs[1].id, tb1);
    EXPECT_EQ(runs[2].id, older);

    const RunInfo& done = runs[2];
    EXPECT_EQ(done.platform, Platform::pdd);
    EXPECT_EQ(done.shop_account, "shop1");
    EXPECT_EQ(done.vorn_account, "vorn1");
    EXPECT_EQ(done.shop_name, shop(1));
    EXPECT_EQ(done.started, at(1));
    EXPECT_EQ(done.finished, at(1).addSecs(30));
    EXPECT_EQ(done.after_sales_count, 2);
    EXPECT_EQ(done.intercept_count, 2);
    EXPECT_EQ(done.record_count, 4);
    EXPECT_EQ(done.lines_sent, 4);
    EXPECT_EQ(done.success_count, 4);
    EXPECT_EQ(done.failure_count, 0);
    EXPECT_TRUE(done.accepted_all);
    EXPECT_EQ(done.result, "采集完成");

    // A Taobao run uploads nothing and still keeps its records.
    EXPECT_EQ(runs[0].platform, Platform::tb);
    EXPECT_FALSE(runs[0].shop_name);
    EXPECT_FALSE(runs[0].lines_sent);
    EXPECT_FALSE(runs[0].intercept_count);
    EXPECT_EQ(runs[0].record_count, 2);
    expect_records(h, tb2, batch(7, 2), "生意好");
    for (const RecordInfo& r : h.records(tb2))
        EXPECT_EQ(r.state, RecordState::not_uploaded);
    EXPECT_FALSE(runs[1].finished);
    // An unfinished run without records counts 0; an id that does not exist gives no run and an
    // empty list, not an exception.
    EXPECT_EQ(h.run(tb1)->record_count, 0);
    EXPECT_FALSE(h.run(12345));
    EXPECT_TRUE(h.records(12345).empty());
}

TEST_F(History, RecordsAddedInPartsKeepTheirOrderKindsAndSkipMarks)
{
    RunHistory h(file());
    const std::int64_t id = h.start_run({Platform::dy, "s", "v", at(1)});
    const ReturnBatch first = batch(1, 3), second = batch(2, 5);
    h.add_records(id, first, "店A");
    // One mark per record: the first and third of this batch, seq 3 and 5 of the run, are skipped.
    h.add_records(id, second, "店B", {true, false, true, false, false});
    expect_records(h, id, first, "店A");
    expect_records(h, id, second, "店B", 3);
    // A whole number stays a number, a digit text stays text.
    const std::vector<RecordInfo> rs = h.records(id);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(*rs[1].dingno));
    EXPECT_TRUE(std::holds_alternative<std::string>(*rs[0].dingno));

    // 3 + 5 records less 2 skipped leave 6 lines sent, and 6 taken with 0 failed accept the run.
    h.finish_run(id, {at(2), 3, 5, ImportCounts{std::int64_t{6}, std::int64_t{0}}, "采集完成"});
    const RunInfo run = *h.run(id);
    EXPECT_EQ(run.lines_sent, 6); // the two skipped records were not sent
    EXPECT_EQ(run.skipped_count, 2);
    EXPECT_TRUE(run.accepted_all);
    std::vector<RecordState> states;
    for (const RecordInfo& r : h.records(id))
        states.push_back(r.state);
    using S = RecordState;
    EXPECT_EQ(states, (std::vector<S>{S::accepted, S::accepted, S::accepted, S::skipped, S::accepted, S::skipped,
                                      S::accepted, S::accepted}));
}

TEST_F(History, WritesThatWouldMakeARunSayWhatItDidNotDoAreRefusedWhole)
{
    RunHistory h(file());
    const std::int64_t id = h.start_run({Platform::pdd, "s", "v", at(1)});
    h.add_records(id, batch(1, 2), "店");

    // Three refusals before the end of the run: columns of unequal length, one skip mark for three
    // records, and a run that does not exist. The count of 2 afterwards shows that no part of them
    // was written.
    ReturnBatch uneven = batch(2, 3);
    uneven.tuireason.pop_back();
    EXPECT_THROW(h.add_records(id, uneven, "店"), HistoryError);
    EXPECT_THROW(h.add_records(id, batch(2, 3), "店", {true}), HistoryError);
    EXPECT_THROW(h.add_records(999, batch(2, 3), "店"), HistoryError);
    EXPECT_EQ(h.run(id)->record_count, 2);

    // From here the run is closed: further records, a shop name and a second end are refused, and
    // the first end stays as it was.
    h.finish_run(id, {at(2), 2, 0, ImportCounts{std::int64_t{2}, std::int64_t{0}}, "采集完成"});
    EXPECT_THROW(h.add_records(id, batch(3, 1), "店"), HistoryError);
    EXPECT_THROW(h.set_shop_name(id, "别的店"), HistoryError);
    EXPECT_THROW(h.finish_run(id, {at(3), 0, 0, std::nullopt, "采集失败"}), HistoryError);
    const RunInfo run = *h.run(id);
    EXPECT_EQ(run.record_count, 2);
    EXPECT_EQ(run.result, "采集完成");
    EXPECT_EQ(run.lines_sent, 2);
    EXPECT_FALSE(run.shop_name);
}

TEST(HistoryCounts, CountTextIsDigitsThatFitElseUnknown)
{
    // The largest 64-bit value still fits and one more is unknown instead of wrapping round.
    // Leading zeros are allowed; a sign, a space or an empty text is not a count.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"19", 19},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"123456789012345678901234567890", std::nullopt},
        {"未知", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {" 3", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(count_from_text(text), expected) << text;
}

// Only an import that took exactly the lines sent, with no failure, vouches for a line.
TEST(HistoryAcceptance, OnlyAnImportWithoutFailuresThatTookEveryLineSentAcceptsThem)
{
    using C = std::optional<std::int64_t>;
    // Absent counts are unknown, and an unknown never vouches for anything, even when the other
    // two numbers agree.
    struct Case {
        const char* what;
        C lines_sent;
        C success;
        C failure;
        bool accepted;
    };
    // With 19 lines sent only 19 taken and 0 failed will do. Nothing sent is not acceptance,
    // although 0 equals 0.
    const Case cases[] = {
        {"all taken", 19, 19, 0, true},
        {"one failed", 19, 18, 1, false},
        {"all failed", 19, 0, 19, false},
        {"fewer taken, none failed", 19, 18, 0, false},
        {"more taken than sent", 19, 20, 0, false},
        {"success unknown", 19, std::nullopt, 0, false},
        {"failure unknown", 19, 19, std::nullopt, false},
        {"nothing sent", 0, 0, 0, false},
        {"no upload", std::nullopt, 19, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepts_all_lines(c.lines_sent, ImportCounts{c.success, c.failure}), c.accepted) << c.what;
}

TEST_F(History, RecordStatesFollowHowTheRunEnded)
{
    RunHistory h(file());
    struct Case {
        const char* what;
        std::optional<RunEnd> end;
        RecordState state;
    };
    // An absent end, an end without import counts and an end with unknown counts are three
    // different cases: unfinished, not uploaded and submitted. Lines went out in the last, but
    // nothing confirms them.
    const Case cases[] = {
        {"still running", std::nullopt, RecordState::unfinished},
        {"nothing uploaded", RunEnd{at(2), 3, 0, std::nullopt, "采集失败"}, RecordState::not_uploaded},
        {"all taken", RunEnd{at(2), 3, 0, ImportCounts{std::int64_t{3}, std::int64_t{0}}, "采集完成"},
         RecordState::accepted},
        {"one refused", RunEnd{at(2), 3, 0, ImportCounts{std::int64_t{2}, std::int64_t{1}}, "采集完成"},
         RecordState::submitted},
        {"counts unknown", RunEnd{at(2), 3, 0, ImportCounts{}, "采集完成"}, RecordState::submitted},
    };
    for (const Case& c : cases) {
        const std::int64_t id = h.start_run({Platform::pdd, c.what, "v", at(1)});
        h.add_records(id, batch(1, 3), "店");
        if (c.end)
            h.finish_run(id, *c.end);
        for (const RecordInfo& r : h.records(id))
            EXPECT_EQ(r.state, c.state) << c.what;
    }
    EXPECT_EQ(record_state_text(RecordState::accepted), "已导入");
    EXPECT_EQ(record_state_text(RecordState::skipped), "已跳过");
}

// A reader on one connection sees what another connection committed, while that
// one still has a run going.
TEST_F(History, TwoConnectionsShareTheFile)
{
    RunHistory writer(file());
    RunHistory reader(file());
    const std::int64_t id = writer.start_run({Platform::pdd, "s", "v", at(1)});
    writer.add_records(id, batch(1, 2), "店");
    // The run has no end yet, but start_run and add_records have each committed, so the other
    // connection sees it with its two records.
    ASSERT_EQ(reader.runs().size(), 1u);
    EXPECT_EQ(reader.runs()[0].record_count, 2);
    // The roles are swapped: the unfinished run must not hold a write lock between calls, or this
    // write could not go through.
    write_complete_run(reader, 2, 1);
    EXPECT_EQ(writer.runs().size(), 2u);
}

// A collection process killed (SIGKILL) inside a write transaction: every earlier run
// is intact, the interrupted run keeps what it had committed and has no end, and the
// file is sound and writable.
TEST_F(History, KilledProcessLosesOnlyTheWriteInProgress)
{
    struct Case {
        const char* stop_in;
        std::int64_t records_of_third_run;
    };
    // Four records of the third run are committed in both cases. Killed in add_records, the large
    // batch is lost; killed in finish_run, the batch is committed too and only the end is missing.
    // Hence 4 and 4 + kLargeBatch.
    for (const Case c : {Case{"add_records", 4}, Case{"finish_run", 4 + kLargeBatch}}) {
        SCOPED_TRACE(c.stop_in);
        const fs::path db = file(std::string("killed_") + c.stop_in + ".sqlite3");
        censhuo::testing::ChildOptions options;
        options.args = {QString::fromStdString(db.string()), QString::fromLatin1(c.stop_in)};
        censhuo::testing::ChildProcess child(censhuo::testing::qbuild_path(HISTORY_CHILD_EXE), options);
        ASSERT_TRUE(child.started());
        // The kill must wait until the child reports that it is inside the transaction; sooner,
        // there would be no write to interrupt.
        ASSERT_TRUE(child.wait_for("IN_TRANSACTION", std::chrono::minutes(5))) << child.text() << child.errors();
        // Stopped inside add_records, the large batch's pages have already spilled into
        // the write-ahead log, uncommitted: the next open must drop them.
        const fs::path wal(db.string() + "-wal");
        ASSERT_TRUE(fs::exists(wal));
        if (std::string(c.stop_in) == "add_records") {
            EXPECT_GT(fs::file_size(wal), 1'000'000u);
        }
        // SIGKILL cannot be caught, so the child has no chance to roll back or close the database.
        child.signal(SIGKILL);
        EXPECT_EQ(child.finish(std::chrono::seconds(30)), -1);
        EXPECT_FALSE(child.timed_out());
        EXPECT_TRUE(child.crashed());

        {
            // This is the first connection after the kill, so SQLite recovers the write-ahead log
            // here, before the check reads anything.
            RawDb raw(db);
            EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
        }
        RunHistory h(db);
        const std::vector<RunInfo> runs = h.runs();
        ASSERT_EQ(runs.size(), 3u);
        const RunInfo& third = runs[0];
        EXPECT_EQ(third.shop_account, "shop3");
        EXPECT_FALSE(third.finished);
        EXPECT_EQ(third.record_count, c.records_of_third_run);
        // Only the first four records are compared; after finish_run the large batch follows them
        // and is covered by the count above.
        expect_records(h, third.id, batch(3, 4), shop(3));
        for (const RecordInfo& r : h.records(third.id))
            EXPECT_EQ(r.state, RecordState::unfinished);

        for (const auto& [index, n] : {std::pair{1, 7}, std::pair{2, 5}}) {
            // Newest first with three runs: index 1 is runs[2] and index 2 is runs[1].
            const RunInfo& run = runs[3 - index];
            EXPECT_EQ(run.shop_account, "shop" + std::to_string(index));
            EXPECT_TRUE(run.finished);
            EXPECT_TRUE(run.accepted_all);
            EXPECT_EQ(run.record_count, n);
            expect_records(h, run.id, batch(index, n), shop(index));
        }
        // The file takes new runs after the crash.
        write_complete_run(h, 4, 2);
        EXPECT_EQ(h.runs().size(), 4u);
    }
}

} // namespace
