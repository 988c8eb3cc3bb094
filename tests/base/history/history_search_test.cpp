// Finding a parcel in the history: text (any part of a tracking number, order number
// or shop name), platform, shop account and date range over several runs, the count,
// texts with LIKE's own characters, and a database of the first schema upgraded.
#include "base/history/run_history.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;

namespace {

// The fixture's starts and ends and the values expected of them come from here, in the machine's
// own time zone, so a comparison such as later.started with at(7, 10) does not depend on where it
// runs.
QDateTime at(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute), QTimeZone::systemTimeZone());
}

// Flattens a field for comparison: absent gives "None", text comes back as it is, a whole number
// in decimal. The kind is lost, so the number 9001 and the text "9001" look the same here.
std::string text_of(const Field& f)
{
    if (!f)
        return "None";
    if (const auto* s = std::get_if<std::string>(&*f))
        return *s;
    return std::to_string(std::get<std::int64_t>(*f));
}

// Four runs of three platforms and three shop accounts over a week. Tracking and
// order numbers hold the LIKE characters next to look-alikes that an unescaped
// pattern would also find.
class HistorySearch : public ::testing::Test {
protected:
    // Runs are added from the oldest to the newest start, so the newest-first order the tests
    // expect is D, C, B, A, and inside a run the order of the add calls. Records total 4 + 3 + 1 +
    // 2 = 10.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        h = std::make_unique<RunHistory>(file());

        // A: Pinduoduo, 1 May, every line taken.
        {
            const auto id = h->start_run({Platform::pdd, "pdd-shop-a", "vorn1", at(1, 9)});
            h->set_shop_name(id, "岑朔旗舰店");
            ReturnBatch b;
            b.add(Value("240501-1001"), Value("2024-05-01 08:00:00"), Value("YT7521000001"), Value("不想要了"));
            // The percent sign and underscore are part of this number. Unescaped, the search text
            // 4%_5 would also match the next record's SF12340X5, with % standing for 0 and _ for
            // X.
            b.add(Value("240501-1002"), Value("2024-05-01 08:10:00"), Value("SF1234%_5"), Value("破损"));
            b.add(Value("240501-1003"), Field(), Value("SF12340X5"), Value("发错货"));
            // The order number is an integer and there is no tracking number: the record must
            // still be found by part of its digits, and it shows as "None" in the expected lists.
            b.add(Value(std::int64_t{24050300777}), Value("2024-05-01 08:30:00"), Field(), Value("尺码不合适"));
            h->add_records(id, b, "岑朔旗舰店");
            h->finish_run(id, {at(1, 9, 5), 4, 0, ImportCounts{4, 0}, "采集完成"});
        }
        // B: Douyin, 3 May at midnight, the import refused a line.
        {
            // Midnight is the very first moment of 3 May, so a range starting that day must
            // include it and a range ending on 2 May must not.
            const auto id = h->start_run({Platform::dy, "dy-shop", "vorn1", at(3, 0)});
            h->set_shop_name(id, "抖音小店");
            ReturnBatch b;
            b.add(Value("DY-2001"), Value("2024-05-03 07:00:00"), Value("JT_100%"), Value("七天无理由"));
            // Look-alike of the record before it: unescaped, T_1 would match T-1 and 100% would
            // match 1000.
            b.add(Value("DY-2002"), Value("2024-05-03 07:05:00"), Value("JT-1000"), Value("七天无理由"));
            b.add(Value("PO\"7\"Q"), Value("2024-05-03 07:10:00"), Value("YT7521000003"), Value("质量问题"));
            h->add_records(id, b, "抖音小店");
            // Two lines taken and one refused: the counts do not say which one, so none of the
            // three may pass as accepted.
            h->finish_run(id, {at(3, 0, 5), 2, 1, ImportCounts{2, 1}, "采集完成"});
        }
        // C: Taobao, late on 5 May, never ended.
        {
            // Half an hour before the end of 5 May, so a range whose last day is 5 May must reach
            // to the end of that day, not just to its midnight.
            const auto id = h->start_run({Platform::tb, "tb-shop", "", at(5, 23, 30)});
            ReturnBatch b;
            b.add(Value("TB3001"), Value("2024-05-05 22:00"), Value("退货物流 ZTO88\\01"), Value("不想要了"));
            h->add_records(id, b, "淘宝店铺");
        }
        // D: the A shop again on 7 May; the parcel of A was left out as already taken.
        {
            const auto id = h->start_run({Platform::pdd, "pdd-shop-a", "vorn1", at(7, 10)});
            h->set_shop_name(id, "岑朔旗舰店");
            ReturnBatch b;
            b.add(Value("240501-1001"), Value("2024-05-01 08:00:00"), Value("YT7521000001"), Value("不想要了"));
            b.add(Value("240507-4002"), Value("2024-05-07 09:00:00"), Value("YT7521000004"), Value("破损"));
            // One mark per record: the first is skipped, so a single line counts as sent, and the
            // one line taken below accepts the second record.
            h->add_records(id, b, "岑朔旗舰店", {true, false});
            h->finish_run(id, {at(7, 10, 5), 2, 0, ImportCounts{1, 0}, "采集完成"});
        }
    }

    fs::path file() const { return fs::path(dir_.path().toStdString()) / "history.sqlite3"; }

    std::unique_ptr<RunHistory> h;

private:
    QTemporaryDir dir_;
};

// One search and what it must return. A criterion left unset in search does not restrict it, so an
// empty RecordSearch finds every record.
struct Case {
    const char* name;
    RecordSearch search;
    std::vector<std::string> tracking; // of the matches, in the order they come
};

RecordSearch text(const std::string& t)
{
    RecordSearch s;
    s.text = t;
    return s;
}

TEST_F(HistorySearch, EachCriterionAndTheirCombinationFindExactlyTheMatchingRecordsNewestRunFirst)
{
    RecordSearch dy_only;
    dy_only.platform = Platform::dy;
    RecordSearch shop_a;
    shop_a.shop_account = "pdd-shop-a";
    RecordSearch unknown_shop;
    unknown_shop.shop_account = "pdd-shop";
    RecordSearch days_3_to_5;
    days_3_to_5.from = QDate(2024, 5, 3);
    days_3_to_5.to = QDate(2024, 5, 5);
    RecordSearch day_2;
    day_2.from = day_2.to = QDate(2024, 5, 2);
    // YT75210 alone fits four records, two of run D, one of B and one of A. The platform drops B
    // and the last day, 6 May, drops D, which leaves the parcel of A.
    RecordSearch combined = text("YT75210");
    combined.platform = Platform::pdd;
    combined.to = QDate(2024, 5, 6);
    // A first day after the last day gives an empty result, not an error and not a swapped range.
    RecordSearch reversed;
    reversed.from = QDate(2024, 5, 7);
    reversed.to = QDate(2024, 5, 1);

    const std::vector<Case> cases = {
        {"everything", {}, {"YT7521000001", "YT7521000004", "退货物流 ZTO88\\01", "JT_100%", "JT-1000",
                            "YT7521000003", "YT7521000001", "SF1234%_5", "SF12340X5", "None"}},
        {"whole tracking number", text("YT7521000001"), {"YT7521000001", "YT7521000001"}},
        {"part of a tracking number", text("21000003"), {"YT7521000003"}},
        {"Latin case ignored, ends trimmed", text("  yt7521000004\n"), {"YT7521000004"}},
        {"two characters (no index)", text("X5"), {"SF12340X5"}},
        {"order number", text("240507-40"), {"YT7521000004"}},
        {"order number kept as a number", text("24050300"), {"None"}},
        {"shop name part", text("旗舰"), {"YT7521000001", "YT7521000004", "YT7521000001", "SF1234%_5", "SF12340X5",
                                        "None"}},
        {"shop name of one run", text("抖音小店"), {"JT_100%", "JT-1000", "YT7521000003"}},
        {"percent is literal", text("%"), {"JT_100%", "SF1234%_5"}},
        {"underscore is literal", text("_"), {"JT_100%", "SF1234%_5"}},
        {"percent and underscore together", text("4%_5"), {"SF1234%_5"}},
        {"percent at the end", text("100%"), {"JT_100%"}},
        {"underscore inside", text("T_1"), {"JT_100%"}},
        {"backslash is literal", text("88\\0"), {"退货物流 ZTO88\\01"}},
        {"double quotes in the text", text("\"7\"Q"), {"YT7521000003"}},
        {"no match", text("YT9999"), {}},
        {"reason is not searched", text("不想要了"), {}},
        {"platform", dy_only, {"JT_100%", "JT-1000", "YT7521000003"}},
        {"shop account", shop_a, {"YT7521000001", "YT7521000004", "YT7521000001", "SF1234%_5", "SF12340X5", "None"}},
        {"shop account is exact", unknown_shop, {}},
        {"date range, both days included", days_3_to_5, {"退货物流 ZTO88\\01", "JT_100%", "JT-1000", "YT7521000003"}},
        {"a day without runs", day_2, {}},
        {"dates the wrong way round", reversed, {}},
        {"text, platform and date", combined, {"YT7521000001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchResult r = h->search(c.search);
        // The count comes from the search itself, so it is checked apart from the rows; ten
        // records are few enough that the default limit cuts none.
        EXPECT_EQ(r.count, static_cast<std::int64_t>(c.tracking.size()));
        std::vector<std::string> got;
        for (const RecordMatch& m : r.matches)
            got.push_back(text_of(m.record.kuaidino));
        EXPECT_EQ(got, c.tracking);
    }
}

// "Was parcel YT… uploaded, and when?": each match carries its run and what became of it.
TEST_F(HistorySearch, AMatchSaysWhichRunHadItAndWhatBecameOfIt)
{
    const SearchResult r = h->search(text("YT7521000001"));
    ASSERT_EQ(r.matches.size(), 2u);
    const RecordMatch& later = r.matches[0];
    EXPECT_EQ(later.platform, Platform::pdd);
    EXPECT_EQ(later.shop_account, "pdd-shop-a");
    EXPECT_EQ(later.started, at(7, 10));
    EXPECT_EQ(later.finished, at(7, 10, 5));
    // Left out of the later run by its skip mark, which holds even though that run's import took
    // everything it was sent.
    EXPECT_EQ(later.record.state, RecordState::skipped);
    const RecordMatch& first = r.matches[1];
    EXPECT_EQ(first.started, at(1, 9));
    EXPECT_EQ(first.record.state, RecordState::accepted);
    EXPECT_EQ(first.record.seq, 0);
    EXPECT_EQ(text_of(first.record.dingno), "240501-1001");
    EXPECT_EQ(first.record.shop_name, "岑朔旗舰店");
    EXPECT_EQ(first.record.upload_line, h->records(first.run_id).at(0).upload_line);

    const SearchResult refused = h->search(text("YT7521000003"));
    ASSERT_EQ(refused.matches.size(), 1u);
    EXPECT_EQ(refused.matches[0].platform, Platform::dy);
    EXPECT_EQ(refused.matches[0].record.state, RecordState::submitted);

    const SearchResult open = h->search(text("ZTO88"));
    ASSERT_EQ(open.matches.size(), 1u);
    EXPECT_FALSE(open.matches[0].finished.has_value());
    EXPECT_EQ(open.matches[0].record.state, RecordState::unfinished);
}

TEST_F(HistorySearch, TheLimitCutsTheRowsButNotTheCount)
{
    RecordSearch s;
    s.limit = 3;
    const SearchResult r = h->search(s);
    EXPECT_EQ(r.count, 10);
    ASSERT_EQ(r.matches.size(), 3u);
    EXPECT_EQ(text_of(r.matches[2].record.kuaidino), "退货物流 ZTO88\\01");
    // Zero means no rows, not no limit.
    s.limit = 0;
    EXPECT_EQ(h->search(s).count, 10);
    EXPECT_TRUE(h->search(s).matches.empty());
}

TEST_F(HistorySearch, ShopAccountsAreListedOnceEach)
{
    // pdd-shop-a has two runs but appears once; the list is compared in alphabetical order.
    EXPECT_EQ(h->shop_accounts(), (std::vector<std::string>{"dy-shop", "pdd-shop-a", "tb-shop"}));
}

TEST(HistoryPattern, TextIsFoundAnywhereWithLikesCharactersEscaped)
{
    EXPECT_EQ(contains_pattern("YT123"), "%YT123%");
    // In C++ notation the input is a%b_c\d. Each of the three special characters gets a backslash
    // before it, the backslash included, or the d after it would be read as escaped.
    EXPECT_EQ(contains_pattern("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
    // Empty text leaves just the two wildcards, a pattern that fits any text.
    EXPECT_EQ(contains_pattern(""), "%%");
}

// A database of the first schema with records in it gets the search index when the
// program opens it; records written before and after are found, and records that go
// leave the index with them.
TEST(HistorySearchUpgrade, AFirstSchemaDatabaseIsIndexedWhenOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / "history.sqlite3";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &raw), SQLITE_OK);
        // Only the first step is run, so the file stands at version 1, as before the search index.
        ASSERT_EQ(detail::migrate(raw, {detail::migrations().at(0)}), 1);
        const char* sql =
            "INSERT INTO runs (id, platform, shop_account, vorn_account, shop_name, started_ms, finished_ms, lines_sent,"
            " success_count, failure_count, accepted_all, result)"
            " VALUES (1, 'pdd', 'old-shop', 'vorn1', '老店', 1714521600000, 1714521660000, 2, 2, 0, 1, '采集完成');"
            "INSERT INTO records (run_id, seq, dingno, tuitime, kuaidino, tuireason, shop_name, upload_line) VALUES"
            " (1, 0, 'OLD-1', '2024-05-01 08:00:00', 'YT5550001', '破损', '老店', 'line 1'),"
            " (1, 1, 9001, NULL, NULL, '破损', '老店', 'line 2');";
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(raw);
    }
    RunHistory h(file);
    EXPECT_EQ(h.schema_version(), static_cast<int>(detail::migrations().size()));
    EXPECT_GE(h.schema_version(), 2);

    SearchResult old = h.search(text("YT5550001"));
    ASSERT_EQ(old.count, 1);
    EXPECT_EQ(old.matches[0].record.state, RecordState::accepted);
    EXPECT_EQ(h.search(text("老店")).count, 2);
    EXPECT_EQ(h.search(text("9001")).count, 1);

    const auto id = h.start_run({Platform::dy, "new-shop", "vorn1", QDateTime::currentDateTime()});
    ReturnBatch b;
    b.add(Value("NEW-1"), Field(), Value("YT5550002"), Value("破损"));
    h.add_records(id, b, "新店");
    // The common start YT555000 fits one record from before the upgrade and one added after it.
    EXPECT_EQ(h.search(text("YT555000")).count, 2);

    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.string().c_str(), &raw), SQLITE_OK);
        // SQLite normally leaves foreign keys off and the setting belongs to the connection, so
        // this one must switch them on for the deletion of the run to reach its records.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA foreign_keys = ON; DELETE FROM runs WHERE id = 1", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    // h was open all the while: it must see the other connection's deletion, leaving only
    // YT5550002.
    EXPECT_EQ(h.search(text("YT555000")).count, 1);
    EXPECT_EQ(h.search(text("老店")).count, 0);
}

} // namespace
