// "全部采集" without a window or a browser: a stand-in collection run, found by
// name like the real one, and a stand-in uploader report. Accounts run one after
// another, a failed account does not end the series, a stop does, and the
// summary names every account with its records, the back office's counts and
// its result.
#include "base/run/collection_series.h"

#include "base/run/run_context.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace censhuo::platform_windows;
namespace stop = censhuo::stop;
using censhuo::ImportReport;
using censhuo::ReturnBatch;
using censhuo::RunResult;

namespace {

// Shared by the registration in SetUp and the request in run, which have to name the same entry.
constexpr censhuo::Entry<censhuo::entries::RunEntry> kFakeRun{"series_test_run", "run"};

struct World {
    stop::StopSource* source = nullptr;
    ImportReport last;
    // One entry per run, in the order they ran.
    std::vector<bool> in_series;
};
World g_world;

ReturnBatch records(int n)
{
    ReturnBatch b;
    for (int i = 0; i < n; ++i)
        b.add(std::string("O") + std::to_string(i), std::nullopt, std::nullopt, std::nullopt);
    return b;
}

// Leaves the report as the uploader would after one batch. Nothing clears it between accounts:
// "bad" and "boom" follow "ok_a" with its 3 and 0 still in place, yet their rows must show "-".
// imports is the field that moves with every upload, even when the counts repeat.
void upload(const char* success, const char* failure, bool confirmed)
{
    ++g_world.last.imports;
    g_world.last.success = success;
    g_world.last.failure = failure;
    g_world.last.confirmed = confirmed;
    g_world.last.maybe_imported = false;
}

// What an account does is in its name.
RunResult fake_run(const std::string& account, const std::string&, const std::string&, const std::string&)
{
    // Asked from inside the run, because the answer is false again once the series is over.
    g_world.in_series.push_back(censhuo::run::in_series());
    censhuo::console_line("collecting " + account);
    if (account.starts_with("ok")) {
        upload("3", "0", true);
        return records(3);
    }
    // One of three records refused and the import not confirmed: the collection worked, but the
    // row must end as "上传失败".
    if (account == "refused") {
        upload("2", "1", false);
        return records(3);
    }
    // An empty result without a stop is how a run reports a failed login.
    if (account == "bad")
        return std::nullopt;
    // The exception has to be caught by the series, turned into a row and a log line, and must not
    // keep the next account from running.
    if (account == "boom")
        throw std::runtime_error("tab crashed");
    if (account == "halt") {
        // The operator presses stop; the run takes its stop path.
        g_world.source->request_stop();
        // The request alone does not say that this run was cut short; noting it does, and the row
        // becomes "已停止".
        stop::current().note_stopped();
        censhuo::console_line("采集已停止");
        return records(1);
    }
    return records(0);
}

class Series : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_world = World{};
        // After the assignment above, which would otherwise clear the pointer again.
        g_world.source = &source_;
        auto& registry = censhuo::ModuleRegistry::instance();
        registry.reset();
        registry.add_builtin(kFakeRun.module, [](censhuo::Module& m) { m.add(kFakeRun, &fake_run); });
        // The report is read when the entry is called, so the series sees what the latest run left
        // there.
        registry.add_builtin(censhuo::entries::last_import.module,
                             [](censhuo::Module& m) { m.add(censhuo::entries::last_import, [] { return g_world.last; }); });
    }
    void TearDown() override { censhuo::ModuleRegistry::instance().reset(); }

    // Returns after the whole series, with its messages in log_ in the order they came.
    std::vector<SeriesRow> run(const std::vector<std::string>& names)
    {
        std::vector<SeriesAccount> accounts;
        for (const auto& n : names)
            accounts.push_back({n, "pw-" + n});
        CollectionRequest base{kFakeRun, "pdd退货管理", {}, {}, "vorn", "vpw", source_.token()};
        return run_series(base, accounts, [this](const std::string& msg) { log_.push_back(msg); });
    }

    // Gives the position of the first equal entry, so that tests can compare which of two messages
    // came earlier; -1 if there is none.
    long find(const std::string& entry) const
    {
        for (std::size_t i = 0; i < log_.size(); ++i)
            if (log_[i] == entry)
                return static_cast<long>(i);
        return -1;
    }

    // The summary's rows as cells, trimmed.
    static std::vector<std::vector<std::string>> cells(const std::string& summary)
    {
        std::vector<std::vector<std::string>> rows;
        // Starting at the first line feed skips the headline, which the tests compare on its own.
        std::size_t start = summary.find('\n');
        while (start != std::string::npos) {
            const std::size_t end = summary.find('\n', start + 1);
            // The last line has no line feed after it; npos then makes substr take the rest.
            const std::string line = summary.substr(start + 1, end == std::string::npos ? end : end - start - 1);
            std::vector<std::string> row;
            std::size_t from = 0;
            for (;;) {
                const std::size_t bar = line.find(" | ", from);
                std::string cell = line.substr(from, bar == std::string::npos ? bar : bar - from);
                // Cuts the padding: "bad   " becomes "bad". For a cell of blanks alone
                // find_last_not_of gives npos, and npos + 1 is 0, so the whole cell is erased.
                cell.erase(cell.find_last_not_of(' ') + 1);
                row.push_back(cell);
                if (bar == std::string::npos)
                    break;
                // Past the three characters of the separator " | ".
                from = bar + 3;
            }
            rows.push_back(row);
            start = end;
        }
        return rows;
    }

    stop::StopSource source_;
    std::vector<std::string> log_;
};

using Cells = std::vector<std::vector<std::string>>;

} // namespace

TEST_F(Series, GoesOnAfterFailedAccountsAndSumsUpEveryAccount)
{
    const auto rows = run({"ok_a", "bad", "boom", "refused", "ok_b"});
    std::string all;
    for (const auto& e : log_)
        all += e + "\n";
    SCOPED_TRACE(all);

    ASSERT_EQ(rows.size(), 5u);
    // Each account announced before its run, in order, one after another.
    const std::vector<std::string> names = {"ok_a", "bad", "boom", "refused", "ok_b"};
    // Below every valid position, so the first announcement may stand at 0.
    long before = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const long at = find("第 " + std::to_string(i + 1) + "/5 个账号: " + names[i]);
        ASSERT_GT(at, before) << names[i];
        EXPECT_GT(find("collecting " + names[i]), at);
        before = at;
    }
    EXPECT_GT(find("账号 bad 采集失败"), 0);
    EXPECT_GT(find("采集异常: tab crashed"), 0);
    EXPECT_EQ(g_world.in_series, std::vector<bool>(5, true)) << "every run knows it is one of a series";
    // The mark must not outlast the series, or a later single run would take itself for part of
    // one.
    EXPECT_FALSE(censhuo::run::in_series());

    const std::string summary = log_.back();
    // "ok_a" and "ok_b" succeed; the failed login, the exception and the refused upload make the 3
    // failures.
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "全部采集结束：共 5 个账号，成功 2 个，失败 3 个");
    EXPECT_EQ(cells(summary), (Cells{{"账号", "采集条数", "上传成功", "上传失败", "结果"},
                                     {"ok_a", "3", "3", "0", "完成"},
                                     {"bad", "0", "-", "-", "登录失败"},
                                     {"boom", "0", "-", "-", "采集异常"},
                                     {"refused", "3", "2", "1", "上传失败"},
                                     {"ok_b", "3", "3", "0", "完成"}}));
}

TEST_F(Series, StopEndsTheWholeSeries)
{
    const auto rows = run({"ok_a", "halt", "ok_b"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[2].run.has_value());
    // At least 0, as find gives -1 for a missing entry.
    EXPECT_GE(find("账号 halt 采集已停止"), 0);
    EXPECT_EQ(find("第 3/3 个账号: ok_b"), -1);
    EXPECT_EQ(find("collecting ok_b"), -1);
    const std::string summary = log_.back();
    // The four groups add up to the accounts given: 1 + 0 + 1 + 1 = 3. A stopped account counts
    // neither as a success nor as a failure.
    EXPECT_EQ(summary.substr(0, summary.find('\n')),
              "全部采集已停止：共 3 个账号，成功 1 个，失败 0 个，已停止 1 个，未开始 1 个");
    // The stopped account keeps its one collected record but has no upload, and the one not
    // started shows "-" even for the records.
    EXPECT_EQ(cells(summary), (Cells{{"账号", "采集条数", "上传成功", "上传失败", "结果"},
                                     {"ok_a", "3", "3", "0", "完成"},
                                     {"halt", "1", "-", "-", "已停止"},
                                     {"ok_b", "-", "-", "-", "未开始"}}));
}

// The results that no run above reaches, and an upload that may have gone in.
TEST(SeriesResult, NamesEveryWayAnAccountEnds)
{
    ImportReport uncertain;
    uncertain.maybe_imported = true;
    struct Case {
        AccountRun run;
        const char* text;
        bool success;
    };
    // The runs are filled by position: end, records, upload report. Completed with 0 records is a
    // success, whereas 4 records without a report are not. A report that may have gone in gets its
    // own text, so that someone checks it.
    const std::vector<Case> cases = {
        {{RunEnd::completed, 0, std::nullopt}, "完成（无数据）", true},
        {{RunEnd::completed, 4, std::nullopt}, "未上传", false},
        {{RunEnd::completed, 4, uncertain}, "上传结果待核对", false},
        {{RunEnd::not_loaded, 0, std::nullopt}, "无法加载采集模块", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SeriesRow row{"shop", c.run};
        EXPECT_EQ(result_text(row), c.text);
        EXPECT_EQ(succeeded(row), c.success);
    }
}

// Wide characters take two columns: the separators of every row stand in the
// same columns whatever the account names are made of.
TEST(SeriesSummary, ColumnsLineUpWithChineseNames)
{
    // The first name is 7 characters, 21 bytes in UTF-8 and 14 columns wide; the second is 6 of
    // each. Padding by bytes or by characters would set the bars apart.
    std::vector<SeriesRow> rows = {{"拼多多旗舰店甲", AccountRun{RunEnd::login_failed, 0, std::nullopt}},
                                   {"shop-b", AccountRun{RunEnd::completed, 12, std::nullopt}}};
    const std::string summary = summary_table(rows);
    // Walks the bytes but counts display columns, and notes the column at which each separator
    // begins.
    auto columns_of_bars = [](const std::string& line) {
        std::vector<std::size_t> at;
        std::size_t col = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c & 0xC0) == 0x80)
                continue; // a continuation byte: the character was counted
            // Noted before the column moves on, so the position is that of the blank in front of
            // the bar.
            if (line.compare(i, 3, " | ") == 0)
                at.push_back(col);
            col += c >= 0xE0 ? 2 : 1; // every non-ASCII character here is wide
        }
        return at;
    };
    std::vector<std::vector<std::size_t>> bars;
    std::size_t start = summary.find('\n');
    while (start != std::string::npos) {
        const std::size_t end = summary.find('\n', start + 1);
        bars.push_back(columns_of_bars(summary.substr(start + 1, end == std::string::npos ? end : end - start - 1)));
        start = end;
    }
    // The header and two accounts. A line feed at the end of the summary would add a fourth, empty
    // line and fail here.
    ASSERT_EQ(bars.size(), 3u) << summary;
    // Five cells have four separators between them. Without this check, three rows with no
    // separator at all would also count as lined up.
    EXPECT_EQ(bars[0].size(), 4u);
    EXPECT_EQ(bars[1], bars[0]) << summary;
    EXPECT_EQ(bars[2], bars[0]) << summary;
}
