// The run history as a run writes it through RunRecord: what each kind of upload
// leaves for a later run that skips what was taken, and a history database that
// fails, which must never cost the collection its upload.
#include "base/run/run_context.h"
#include "base/run/run_record.h"

#include "base/run/run_options.h"
#include "base/util/console.h"
#include "base/history/run_history.h"
#include "tests/support/console_capture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using collection::UploadReport;
using collection::UploadState;

namespace {

// The run's lines, with the counts these tests ask of them.
class ConsoleCapture : public censhuo::testing::ConsoleCapture {
public:
    int count_starting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool has(const std::string& line) const
    {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

ReturnBatch records(int n, const std::string& tag = "")
{
    ReturnBatch b;
    for (int i = 0; i < n; ++i)
        b.add(Value("PO" + tag + std::to_string(i)), Value("2025-01-0" + std::to_string(1 + i % 9) + " 08:00:00"),
              Value("YT" + tag + std::to_string(i)), Value(std::string("不想要了")));
    return b;
}

UploadReport report(std::optional<bool> result, bool maybe, std::optional<std::string> success,
                    std::optional<std::string> failure)
{
    UploadReport r(result, maybe);
    r.success_count = std::move(success);
    r.failure_count = std::move(failure);
    return r;
}

const std::string kLine = "⚠️ 本次采集不记入历史记录";

class RunRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    fs::path db() const { return fs::path(dir_.path().toStdString()) / "history.sqlite3"; }

    // One run of `batch` whose upload answers with `answer`; the batches the
    // uploader was handed.
    std::vector<ReturnBatch> run(const ReturnBatch& batch, const UploadReport& answer, bool skip,
                                 const fs::path& database, UploadState* state = nullptr)
    {
        run::RunContext context;
        context.options.skip_uploaded = skip;
        const run::Scope scope(std::move(context));
        std::vector<ReturnBatch> sent;
        collect::RunRecord record(history::Platform::pdd, "shop1", "vorn1", database);
        record.shop_name("pdd示例店");
        const UploadState s = record.upload(batch, "pdd示例店", [&](const ReturnBatch& b) {
            sent.push_back(b);
            return answer;
        });
        if (state)
            *state = s;
        record.finish(batch.size(), 0, "结果");
        return sent;
    }

    QTemporaryDir dir_;
};

} // namespace

// Only an import that reported every line taken lets a later run skip them: a
// failure count, an unreadable count, a count that differs or a batch that never
// arrived sends everything again.
TEST_F(RunRecordTest, WhatAnUploadLeavesForTheNextRunThatSkips)
{
    struct Case {
        const char* name;
        UploadReport answer;
        std::optional<std::int64_t> lines_sent;
        history::RecordState state;
        std::size_t skipped_next;
    };
    const std::vector<Case> cases = {
        {"every line taken", report(true, false, "5", "0"), 5, history::RecordState::accepted, 5},
        {"one line failed", report(false, false, "4", "1"), 5, history::RecordState::submitted, 0},
        {"counts unreadable, may have gone in", report(false, true, std::nullopt, std::nullopt), 5,
         history::RecordState::submitted, 0},
        {"success count differs", report(false, false, "3", "0"), 5, history::RecordState::submitted, 0},
        {"never submitted (vorn login failed)", report(std::nullopt, false, std::nullopt, std::nullopt),
         std::nullopt, history::RecordState::not_uploaded, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path database = db().parent_path() / (std::string(c.name) + ".sqlite3");
        ConsoleCapture out;
        run(records(5), c.answer, false, database);
        {
            history::RunHistory h(database);
            const auto runs = h.runs();
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].lines_sent, c.lines_sent);
            EXPECT_EQ(runs[0].shop_name, std::optional<std::string>("pdd示例店"));
            for (const auto& r : h.records(runs[0].id))
                EXPECT_EQ(r.state, c.state);
        }
        UploadState state = UploadState::not_run;
        const auto sent = run(records(5), report(true, false, "5", "0"), true, database, &state);
        EXPECT_TRUE(out.has("已跳过 " + std::to_string(c.skipped_next) + " 条已上传记录"));
        if (c.skipped_next == 5) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(state, UploadState::not_run);
            EXPECT_TRUE(out.has("全部记录此前均已上传，本次没有需要上传的数据"));
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].size(), 5u);
            EXPECT_EQ(state, UploadState::done);
        }
        EXPECT_EQ(out.count_starting(kLine), 0);
    }
}

// A line is taken only under the same vorn account, and only the records not
// taken are handed to the uploader, in their order.
TEST_F(RunRecordTest, SkipsOnlyLinesTakenUnderTheSameVornAccount)
{
    ConsoleCapture out;
    run(records(3, "a"), report(true, false, "3", "0"), false, db());
    ReturnBatch mixed = records(3, "a");
    mixed.append(records(2, "b"));
    const auto sent = run(mixed, report(true, false, "2", "0"), true, db());
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(field_text(sent[0].dingno[0]), "POb0");
    EXPECT_EQ(field_text(sent[0].dingno[1]), "POb1");
    EXPECT_TRUE(out.has("已跳过 3 条已上传记录"));

    // Another vorn account's run skips nothing.
    run::RunContext context;
    context.options.skip_uploaded = true;
    const run::Scope scope(std::move(context));
    collect::RunRecord other(history::Platform::pdd, "shop1", "vorn2", db());
    std::size_t handed = 0;
    other.upload(mixed, "pdd示例店", [&](const ReturnBatch& b) {
        handed = b.size();
        return report(true, false, std::to_string(b.size()), "0");
    });
    EXPECT_EQ(handed, 5u);
    EXPECT_TRUE(out.has("已跳过 0 条已上传记录"));
}

// The database cannot be opened (a folder in its place, a schema from a later
// program): one line, and the whole batch is still uploaded.
TEST_F(RunRecordTest, ADatabaseThatCannotBeOpenedCostsOneLineNotTheUpload)
{
    const fs::path folder = db().parent_path() / "a-folder.sqlite3";
    fs::create_directories(folder);
    const fs::path newer = db().parent_path() / "newer.sqlite3";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    for (const fs::path& database : {folder, newer}) {
        for (bool skip : {false, true}) {
            SCOPED_TRACE(database.filename().string() + (skip ? ", skipping" : ""));
            ConsoleCapture out;
            UploadState state = UploadState::not_run;
            const auto sent = run(records(4), report(true, false, "4", "0"), skip, database, &state);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].size(), 4u);
            EXPECT_EQ(state, UploadState::done);
            ASSERT_EQ(out.count_starting(kLine), 1);
            for (const auto& l : out.lines())
                if (l.rfind(kLine, 0) == 0)
                    EXPECT_EQ(l.find("也不跳过已上传记录") != std::string::npos, skip) << l;
            EXPECT_EQ(out.count_starting("已跳过"), 0);
        }
    }
    EXPECT_TRUE(fs::is_directory(folder));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 99) << "a later program's database is left as it is";
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

// A write the database refuses in the middle of a run: one line, the upload goes
// on with every record, no later write is tried, and the run is ended with the
// cause instead of reading as a run whose process died.
TEST_F(RunRecordTest, AWriteRefusedMidRunEndsTheRunWithItsCause)
{
    ConsoleCapture out;
    std::vector<ReturnBatch> sent;
    {
        collect::RunRecord record(history::Platform::pdd, "shop1", "vorn1", db());
        record.shop_name("示例店");
        // Another connection makes the database refuse every record from now on.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other,
                               "CREATE TRIGGER refuse BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, '磁盘已满');"
                               " END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
        record.upload(records(3), "示例店", [&](const ReturnBatch& b) {
            sent.push_back(b);
            return report(true, false, "3", "0");
        });
        EXPECT_FALSE(record.recording());
        record.finish(3, 0, "结果");
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 3u);
    ASSERT_EQ(out.count_starting(kLine), 1);
    history::RunHistory h(db());
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].finished.has_value());
    EXPECT_EQ(runs[0].record_count, 0);
    EXPECT_EQ(runs[0].result.rfind("历史记录不完整: ", 0), 0u) << runs[0].result;
    EXPECT_NE(runs[0].result.find("磁盘已满"), std::string::npos) << runs[0].result;
}

// A Taobao parse that stopped inside a record leaves its last fields missing: the
// record is kept with them absent, the records before it whole.
TEST_F(RunRecordTest, ARecordCutShortIsKeptWithItsMissingValuesAbsent)
{
    ReturnBatch cut = records(3);
    cut.kuaidino.pop_back();
    cut.tuireason.pop_back();
    ConsoleCapture out;
    {
        collect::RunRecord record(history::Platform::tb, "shop1", "", db());
        record.collected(cut, "示例店");
        EXPECT_TRUE(record.recording());
        record.finish(3, std::nullopt, "结果");
    }
    EXPECT_EQ(out.count_starting(kLine), 0);
    history::RunHistory h(db());
    const auto recs = h.records(h.runs().at(0).id);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(field_text(recs[1].tuireason), "不想要了");
    EXPECT_EQ(field_text(recs[2].dingno), "PO2");
    EXPECT_FALSE(recs[2].kuaidino.has_value());
    EXPECT_FALSE(recs[2].tuireason.has_value());
    EXPECT_EQ(recs[2].state, history::RecordState::not_uploaded);
}

// A run that a failure leaves is ended as such; its records stay.
TEST_F(RunRecordTest, ARunLeftByAFailureIsEndedAsAborted)
{
    ConsoleCapture out;
    try {
        collect::RunRecord record(history::Platform::pdd, "shop1", "vorn1", db());
        record.collected(records(2), "示例店");
        throw std::runtime_error("标签页已关闭");
    } catch (const std::runtime_error&) {
    }
    history::RunHistory h(db());
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "采集异常中止");
    EXPECT_EQ(runs[0].record_count, 2);
    EXPECT_EQ(out.count_starting(kLine), 0);
}
