// Which lines of a new batch an earlier run's import already took: only lines that a
// finished, fully accepted run with the same vorn account sent, byte for byte.
#include "base/history/skip_uploaded.h"
#include "history_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace censhuo;
using namespace censhuo::history;
using namespace history_fixture;

namespace {

class Skip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        fresh("h");
    }
    // A new empty database.
    void fresh(const std::string& name)
    {
        h = std::make_unique<RunHistory>(std::filesystem::path(dir_.path().toStdString()) / (name + ".sqlite3"));
    }

    // A run of `records` uploaded with vorn account `vorn`, ended with `counts` unless
    // finish is false.
    std::int64_t run(const ReturnBatch& records, const std::string& vorn, std::optional<ImportCounts> counts,
                     const std::vector<bool>& skipped = {}, bool finish = true)
    {
        const std::int64_t id = h->start_run({Platform::pdd, "shop", vorn, at(1)});
        h->add_records(id, records, "店", skipped);
        if (finish)
            h->finish_run(id, {at(2), 0, 0, counts, "采集完成"});
        return id;
    }

    static ImportCounts counts(std::int64_t success, std::int64_t failure) { return {success, failure}; }

    std::unique_ptr<RunHistory> h;

private:
    QTemporaryDir dir_;
};

TEST_F(Skip, ASecondIdenticalRunSkipsEveryLineTheFirstImportTook)
{
    const ReturnBatch b = batch(1, 19);
    run(b, "vorn1", counts(19, 0));
    const SkipDecision d = decide_skip(*h, batch_lines(b, "店"), "vorn1");
    EXPECT_EQ(d.count, 19u);
    EXPECT_TRUE(d.all());
    EXPECT_EQ(d.log_line(), "已跳过 19 条已上传记录");
    EXPECT_TRUE(remaining_records(b, d).empty());
}

// Lines the history cannot vouch for are sent again.
TEST_F(Skip, NothingIsSkippedUnlessAFinishedRunWithTheSameAccountHadEveryLineTaken)
{
    struct Case {
        const char* what;
        std::optional<ImportCounts> counts;
        std::string vorn;
        bool finish;
        std::size_t skipped;
    };
    const Case cases[] = {
        {"all taken", counts(5, 0), "vorn1", true, 5},
        {"one refused: which one is unknown", counts(4, 1), "vorn1", true, 0},
        {"none taken", counts(0, 5), "vorn1", true, 0},
        {"counts unreadable", ImportCounts{}, "vorn1", true, 0},
        {"success differs from lines sent", counts(3, 0), "vorn1", true, 0},
        {"nothing submitted", std::nullopt, "vorn1", true, 0},
        {"run never ended (process died)", counts(5, 0), "vorn1", false, 0},
        {"another vorn account", counts(5, 0), "vorn2", true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        fresh("case" + std::to_string(n++));
        run(batch(1, 5), c.vorn, c.counts, {}, c.finish);
        const SkipDecision d = decide_skip(*h, batch_lines(batch(1, 5), "店"), "vorn1");
        EXPECT_EQ(d.count, c.skipped) << c.what;
        EXPECT_EQ(d.accepted.size(), 5u);
    }
}

TEST_F(Skip, OnlyExactLinesMatchAndNewRecordsKeepTheirOrder)
{
    run(batch(1, 3), "vorn1", counts(3, 0));
    ReturnBatch next = batch(1, 3);
    next.append(batch(2, 2)); // two new records
    next.tuireason[1] = Value("原因改了"); // same record, reason changed on the platform
    const std::vector<std::string> lines = batch_lines(next, "店");
    const SkipDecision d = decide_skip(*h, lines, "vorn1");
    EXPECT_EQ(d.accepted, (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(d.log_line(), "已跳过 2 条已上传记录");

    const ReturnBatch rest = remaining_records(next, d);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(batch_lines(rest, "店"), (std::vector<std::string>{lines[1], lines[3], lines[4]}));

    // The same records for another shop name are other lines.
    EXPECT_EQ(decide_skip(*h, batch_lines(batch(1, 3), "别的店"), "vorn1").count, 0u);
    EXPECT_THROW(remaining_records(next, SkipDecision{{true}, 1}), std::invalid_argument);
}

// A line that an accepted run left out (skipped) was not sent by that run, so that
// run does not vouch for it; an earlier run that sent it and had it taken does.
TEST_F(Skip, SkippedRecordsOfAnAcceptedRunAreNotSentByIt)
{
    const ReturnBatch b = batch(1, 4);
    ReturnBatch first_only;
    first_only.add(b.dingno[0], b.tuitime[0], b.kuaidino[0], b.tuireason[0]);
    run(first_only, "vorn1", counts(1, 0));
    run(b, "vorn1", counts(2, 0), {true, false, false, true});
    EXPECT_EQ(decide_skip(*h, batch_lines(b, "店"), "vorn1").accepted, (std::vector<bool>{true, true, true, false}));
}

TEST_F(Skip, ARepeatedLineAndAnEmptyBatch)
{
    run(batch(1, 2), "vorn1", counts(2, 0));
    const std::vector<std::string> lines = batch_lines(batch(1, 2), "店");
    const SkipDecision d = decide_skip(*h, {lines[0], lines[0], "x;;y;;z;;None;;店"}, "vorn1");
    EXPECT_EQ(d.accepted, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(d.count, 2u);
    EXPECT_FALSE(d.all());

    const SkipDecision none = decide_skip(*h, {}, "vorn1");
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.log_line(), "已跳过 0 条已上传记录");
}

} // namespace
