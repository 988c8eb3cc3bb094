// The same history cases against both databases: the SQLite file and a shared
// PostgreSQL database (a throwaway cluster of this test program). Runs and records
// written and read back with their kinds, refusals, the search with each criterion,
// the workstation on every run, and the skip decision read through another
// connection (what a second workstation sees).
#include "base/history/history_settings.h"
#include "base/history/run_history.h"
#include "base/history/skip_uploaded.h"
#include "history_fixture.h"
#include "tests/support/pg_cluster.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;
using namespace history_fixture;
using censhuo::testing::PgCluster;

namespace {

// The text a search is expected to look through: an absent value gives "", where no non-empty
// needle can be found, and a whole number gives its decimal digits, such as 240501000000101 for
// the second order of run 1.
std::string text_of(const Field& f)
{
    if (!f)
        return "";
    if (const auto* s = std::get_if<std::string>(&*f))
        return *s;
    return std::to_string(std::get<std::int64_t>(*f));
}

// Folds A to Z only. The bytes of a Chinese character in UTF-8 are all above 0x7F, so they pass
// unchanged, and the outcome doesn't hang on the locale.
std::string fold(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

enum class Kind { sqlite, postgres };

// Each TEST_P of this fixture runs once per Kind, with h as the connection under test and open()
// for further ones. SetUp takes a new database each time, which is what lets the tests state exact
// counts and lists.
class Backends : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        if (GetParam() == Kind::sqlite)
            database_ = (fs::path(dir_.path().toStdString()) / "history.sqlite3").string();
        else
            database_ = PgCluster::shared().fresh_uri();
        h = open();
    }

    // Another connection to the same history (a second workstation, or the window).
    std::unique_ptr<RunHistory> open() const
    {
        if (GetParam() == Kind::sqlite)
            return std::make_unique<RunHistory>(fs::path(database_));
        return RunHistory::open(database_);
    }

    // Three finished runs of two workstations and one still open, as the search
    // cases below read them: run i has batch(i, n) and shop name shop(i).
    void write_fixture()
    {
        // The run number doubles as the start minute, so run 4, the open one, is also the newest.
        // The sizes add up to 21 records, and each workstation has two runs.
        const struct {
            int run;
            int n;
            Platform platform;
            const char* workstation;
            bool finish;
        } runs[] = {
            {1, 7, Platform::pdd, "前台-A", true},
            {2, 5, Platform::dy, "仓库-B", true},
            {3, 6, Platform::pdd, "仓库-B", true},
            {4, 3, Platform::tb, "前台-A", false},
        };
        for (const auto& r : runs) {
            const std::int64_t id =
                h->start_run({r.platform, "shop" + std::to_string(r.run), "vorn1", at(r.run), r.workstation});
            // The account, shop1, and the shop name, 示例店1, differ, so a search by one can't pass
            // by finding the other.
            h->set_shop_name(id, shop(r.run));
            h->add_records(id, batch(r.run, r.n), shop(r.run));
            // All n lines are reported imported and none refused, which is what makes the run's
            // records count as accepted; run 4 skips this and stays unfinished.
            if (r.finish)
                h->finish_run(id, {at(r.run).addSecs(30), r.n, 0, ImportCounts{std::int64_t{r.n}, std::int64_t{0}},
                                   "采集完成"});
            ids.push_back(id);
            sizes.push_back(r.n);
            workstations.push_back(r.workstation);
            platforms.push_back(r.platform);
        }
    }

    std::unique_ptr<RunHistory> h;
    // Parallel lists filled by write_fixture: index k belongs to run k + 1.
    std::vector<std::int64_t> ids;
    std::vector<int> sizes;
    std::vector<std::string> workstations;
    std::vector<Platform> platforms;

private:
    QTemporaryDir dir_;
    std::string database_;
};

TEST_P(Backends, RunsAndRecordsComeBackAsWrittenWithTheirWorkstation)
{
    write_fixture();
    const std::vector<RunInfo> runs = h->runs();
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // With i = 0 this gives k = 3, the open run, hence the k != 3 in the checks below.
        const std::size_t k = 3 - i; // newest first
        const RunInfo& r = runs[i];
        SCOPED_TRACE("run " + std::to_string(k + 1));
        EXPECT_EQ(r.id, ids[k]);
        EXPECT_EQ(r.platform, platforms[k]);
        EXPECT_EQ(r.workstation, workstations[k]);
        EXPECT_EQ(r.shop_name, shop(static_cast<int>(k) + 1));
        EXPECT_EQ(r.started, at(static_cast<int>(k) + 1));
        EXPECT_EQ(r.record_count, sizes[k]);
        EXPECT_EQ(r.finished.has_value(), k != 3);
        EXPECT_EQ(r.accepted_all, k != 3);
        EXPECT_EQ(r.lines_sent, k != 3 ? std::optional<std::int64_t>(sizes[k]) : std::nullopt);

        // batch() depends only on its two arguments, so calling it again yields the very values
        // write_fixture stored.
        const ReturnBatch b = batch(static_cast<int>(k) + 1, sizes[k]);
        const std::vector<RecordInfo> rs = h->records(r.id);
        ASSERT_EQ(rs.size(), b.size());
        for (std::size_t j = 0; j < rs.size(); ++j) {
            // Same value and same kind: a whole number stays a number, absent stays absent.
            EXPECT_EQ(rs[j].dingno, b.dingno[j]);
            EXPECT_EQ(rs[j].tuitime, b.tuitime[j]);
            EXPECT_EQ(rs[j].kuaidino, b.kuaidino[j]);
            EXPECT_EQ(rs[j].tuireason, b.tuireason[j]);
            EXPECT_EQ(rs[j].upload_line, upload_line(b, j, shop(static_cast<int>(k) + 1)));
            EXPECT_EQ(rs[j].state, k != 3 ? RecordState::accepted : RecordState::unfinished);
        }
    }
    // Each name once, sorted. In UTF-8 仓 starts with byte E4 and 前 with E5, so byte order gives
    // this list, and both databases must agree on it.
    EXPECT_EQ(h->workstations(), (std::vector<std::string>{"仓库-B", "前台-A"}));
    EXPECT_EQ(h->shop_accounts(), (std::vector<std::string>{"shop1", "shop2", "shop3", "shop4"}));
    // What one connection wrote, another reads.
    EXPECT_EQ(open()->runs().size(), 4u);
}

TEST_P(Backends, ARunWithoutAWorkstationTakesTheConfiguredName)
{
    ::setenv("CENSHUO_WORKSTATION_NAME", "收银台 3", 1);
    // h has been open since SetUp, so the name must be looked up when the run starts and not when
    // the history is opened.
    const std::int64_t id = h->start_run({Platform::pdd, "s", "v", at(1)});
    ::unsetenv("CENSHUO_WORKSTATION_NAME");
    EXPECT_EQ(h->run(id)->workstation, "收银台 3");
    const std::int64_t other = h->start_run({Platform::pdd, "s", "v", at(2)});
    EXPECT_FALSE(h->run(other)->workstation.empty()) << "the computer's name by default";
    EXPECT_NE(h->run(other)->workstation, "收银台 3");
}

TEST_P(Backends, WritesThatWouldMakeARunSayWhatItDidNotDoAreRefusedWhole)
{
    const std::int64_t id = h->start_run({Platform::pdd, "s", "v", at(1), "ws"});
    h->add_records(id, batch(1, 2), "店");
    ReturnBatch uneven = batch(2, 3);
    uneven.tuireason.pop_back();
    EXPECT_THROW(h->add_records(id, uneven, "店"), HistoryError);
    // The flags go one to a line, so a single flag for three lines is refused.
    EXPECT_THROW(h->add_records(id, batch(2, 3), "店", {true}), HistoryError);
    EXPECT_THROW(h->add_records(id + 1000, batch(2, 3), "店"), HistoryError);
    // From here on the run is closed: records, a shop name and a second ending are all refused.
    h->finish_run(id, {at(2), 2, 0, ImportCounts{std::int64_t{2}, std::int64_t{0}}, "采集完成"});
    EXPECT_THROW(h->add_records(id, batch(3, 1), "店"), HistoryError);
    EXPECT_THROW(h->set_shop_name(id, "别的店"), HistoryError);
    EXPECT_THROW(h->finish_run(id, {at(3), 0, 0, std::nullopt, "采集失败"}), HistoryError);
    // Read back after all the refusals: 2 records means no refused batch left some of its rows,
    // and the first ending still stands instead of 采集失败.
    const RunInfo run = *h->run(id);
    EXPECT_EQ(run.record_count, 2);
    EXPECT_EQ(run.result, "采集完成");
    EXPECT_EQ(run.lines_sent, 2);
}

TEST_P(Backends, SearchFindsWhatEachCriterionAsks)
{
    write_fixture();
    struct Case {
        const char* what;
        RecordSearch q;
    };
    RecordSearch by_ws;
    by_ws.workstation = "仓库-B";
    // Run 1 has 7 records and the one at i = 4 has no tracking number, so 6 are left to match; run
    // 4 shares the workstation but not the text.
    RecordSearch by_ws_text;
    by_ws_text.workstation = "前台-A";
    by_ws_text.text = "yt1-";
    RecordSearch dy;
    dy.platform = Platform::dy;
    // All four runs start on the same day, so both bounds name 2024-05-01 and the range must
    // include its ends. Untrimmed, the text would be found in no shop name; trimmed, it fits all
    // 21 records.
    RecordSearch days;
    days.from = at(2).date();
    days.to = at(3).date();
    days.text = " 示例店 ";
    // The limit of 500 is far above the 21 records, so it cuts nothing. For % and Y_ the expected
    // number is 0; taken as LIKE wildcards they would match instead.
    const std::vector<Case> cases = {
        {"tracking part, other case", RecordSearch{"yt3-", {}, {}, {}, {}, {}, 500}},
        {"order part", RecordSearch{"po2-", {}, {}, {}, {}, {}, 500}},
        {"shop name", RecordSearch{"示例店4", {}, {}, {}, {}, {}, 500}},
        {"percent is literal", RecordSearch{"%", {}, {}, {}, {}, {}, 500}},
        {"underscore is literal", RecordSearch{"Y_", {}, {}, {}, {}, {}, 500}},
        {"shop account", RecordSearch{"", {}, std::string("shop2"), {}, {}, {}, 500}},
        {"workstation", by_ws},
        {"workstation and text", by_ws_text},
        {"platform", dy},
        {"dates and a trimmed text", days},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected matches, worked out from the fixture's own records.
        std::int64_t expected = 0;
        const std::string needle = fold(QString::fromStdString(c.q.text).trimmed().toStdString());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const int run = static_cast<int>(k) + 1;
            if (c.q.platform && *c.q.platform != platforms[k])
                continue;
            if (c.q.shop_account && *c.q.shop_account != "shop" + std::to_string(run))
                continue;
            if (c.q.workstation && *c.q.workstation != workstations[k])
                continue;
            if (c.q.from && at(run).date() < *c.q.from)
                continue;
            if (c.q.to && at(run).date() > *c.q.to)
                continue;
            const ReturnBatch b = batch(run, sizes[k]);
            for (std::size_t j = 0; j < b.size(); ++j) {
                // A record counts once however many of its three texts hold the needle, and an
                // empty needle takes all records of the runs that are left.
                const bool hit = needle.empty() || fold(text_of(b.kuaidino[j])).find(needle) != std::string::npos ||
                                 fold(text_of(b.dingno[j])).find(needle) != std::string::npos ||
                                 fold(shop(run)).find(needle) != std::string::npos;
                expected += hit;
            }
        }
        const SearchResult r = h->search(c.q);
        EXPECT_EQ(r.count, expected);
        EXPECT_EQ(static_cast<std::int64_t>(r.matches.size()), expected);
        for (const RecordMatch& m : r.matches) {
            if (c.q.workstation)
                EXPECT_EQ(m.workstation, *c.q.workstation);
            EXPECT_FALSE(m.workstation.empty());
        }
    }
    RecordSearch limited;
    limited.limit = 4;
    const SearchResult few = h->search(limited);
    // count covers all matches, while the limit cuts only the list that comes back.
    EXPECT_EQ(few.count, 7 + 5 + 6 + 3);
    ASSERT_EQ(few.matches.size(), 4u);
    EXPECT_EQ(few.matches[0].run_id, ids[3]) << "newest run first";
}

// Skipping consults the history that is configured: a line one workstation's run
// got accepted is skipped by another workstation reading the same database.
TEST_P(Backends, SkipDecisionSeesWhatAnotherConnectionRecorded)
{
    const ReturnBatch taken = batch(1, 6);
    const std::int64_t a = h->start_run({Platform::pdd, "shop", "vorn1", at(1), "A"});
    // The last flag marks the sixth line as skipped by this run. So 5 lines are reported imported,
    // and that line isn't vouched for below.
    h->add_records(a, taken, "店", {false, false, false, false, false, true});
    h->finish_run(a, {at(2), 6, 0, ImportCounts{std::int64_t{5}, std::int64_t{0}}, "采集完成"});
    // A run whose import refused a line vouches for none; an open run neither.
    const std::int64_t b = h->start_run({Platform::pdd, "shop", "vorn1", at(3), "A"});
    h->add_records(b, batch(2, 3), "店");
    h->finish_run(b, {at(4), 3, 0, ImportCounts{std::int64_t{2}, std::int64_t{1}}, "采集完成"});
    const std::int64_t c = h->start_run({Platform::pdd, "shop", "vorn1", at(5), "A"});
    h->add_records(c, batch(3, 2), "店");

    const std::unique_ptr<RunHistory> other = open();
    // The loop adds the first two lines of runs 2 and 3. A row depends only on its run and index,
    // so batch(2, 2) repeats the start of the batch(2, 3) stored above.
    ReturnBatch next = taken;
    for (int n : {2, 3})
        for (std::size_t i = 0; i < batch(n, 2).size(); ++i)
            next.add(batch(n, 2).dingno[i], batch(n, 2).tuitime[i], batch(n, 2).kuaidino[i], batch(n, 2).tuireason[i]);
    const SkipDecision d = decide_skip(*other, batch_lines(next, "店"), "vorn1");
    // Ten lines: five accepted through run a, the flagged sixth, two of the run with a refusal and
    // two of the open run.
    EXPECT_EQ(d.accepted, (std::vector<bool>{true, true, true, true, true, false, false, false, false, false}));
    EXPECT_EQ(d.log_line(), "已跳过 5 条已上传记录");
    EXPECT_EQ(decide_skip(*other, batch_lines(next, "店"), "vorn2").count, 0u) << "another vorn account";
    // The shop name is part of the upload line, so the same records under another name are
    // different lines.
    EXPECT_EQ(decide_skip(*other, batch_lines(taken, "别的店"), "vorn1").count, 0u) << "another shop name";
}

// A file of the schema before workstations were kept takes the step that adds them:
// its runs keep everything and name no workstation; new runs name theirs.
TEST(SqliteWorkstationStep, AnEarlierFileGetsTheColumnAndKeepsItsRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / "history.sqlite3";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &raw), SQLITE_OK);
        // Applying just the first two steps builds a real file of version 2, with a runs table
        // that has no workstation column for the INSERT to fill.
        const std::vector<std::string> first_two(detail::migrations().begin(), detail::migrations().begin() + 2);
        EXPECT_EQ(detail::migrate(raw, first_two), 2);
        ASSERT_EQ(sqlite3_exec(raw,
                               "INSERT INTO runs (platform, shop_account, vorn_account, started_ms, finished_ms, result)"
                               " VALUES ('dy', 'old_shop', 'v', 1714521600000, 1714521660000, '采集完成')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    RunHistory h(file);
    EXPECT_EQ(h.schema_version(), 3);
    const std::int64_t id = h.start_run({Platform::pdd, "new_shop", "v", at(1), "前台-A"});
    const std::vector<RunInfo> runs = h.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].shop_account, "old_shop"); // the older one
    EXPECT_EQ(runs[1].workstation, "");
    EXPECT_EQ(runs[1].result, "采集完成");
    EXPECT_EQ(h.run(id)->workstation, "前台-A");
    // The empty name of the old run isn't listed as a workstation.
    EXPECT_EQ(h.workstations(), std::vector<std::string>{"前台-A"});
}

// Where the settings come from: the environment first, then settings.json in the
// per-user folder; nothing set means the SQLite file and the computer's name.
TEST(HistorySettings, EnvironmentOverridesTheSettingsFileWhichOverridesTheDefaults)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // getenv may return null, and a std::string can't be built from that.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::unsetenv("CENSHUO_HISTORY_DATABASE");
    ::unsetenv("CENSHUO_WORKSTATION_NAME");
    const std::string computer = workstation_name();
    EXPECT_EQ(history_database(), "");
    EXPECT_FALSE(computer.empty());

    fs::create_directories(fs::path(home.path().toStdString()) / ".censhuo_software");
    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before the next line reads it.
    std::ofstream(fs::path(home.path().toStdString()) / ".censhuo_software" / "settings.json")
        << R"({"history_database": "postgresql://team@db.example/censhuo", "workstation_name": "前台-A"})";
    // The same call gave "" before the file was there, so the settings can't be kept from the
    // first call.
    EXPECT_EQ(history_database(), "postgresql://team@db.example/censhuo");
    EXPECT_EQ(workstation_name(), "前台-A");

    ::setenv("CENSHUO_HISTORY_DATABASE", "postgresql:///other", 1);
    ::setenv("CENSHUO_WORKSTATION_NAME", "仓库-B", 1);
    EXPECT_EQ(history_database(), "postgresql:///other");
    EXPECT_EQ(workstation_name(), "仓库-B");
    ::unsetenv("CENSHUO_HISTORY_DATABASE");
    ::unsetenv("CENSHUO_WORKSTATION_NAME");
    ::setenv("HOME", old_home.c_str(), 1);

    // A value that is no PostgreSQL URI is refused, its password not repeated.
    try {
        RunHistory::open("mysql://u:Secret1@h/db");
        ADD_FAILURE() << "opened";
    } catch (const HistoryError& e) {
        EXPECT_EQ(std::string(e.what()).find("Secret1"), std::string::npos) << e.what();
    }
}

// The lambda gives the suffix in test names, sqlite or postgres, in place of 0 and 1; the suffixes
// must differ and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(History, Backends, ::testing::Values(Kind::sqlite, Kind::postgres),
                         [](const auto& info) { return info.param == Kind::sqlite ? "sqlite" : "postgres"; });

} // namespace
