// Export of a run: the CSV bytes, and both files read back by real readers (Python's
// csv module, openpyxl) in a child process and compared cell by cell.
#include "base/history/run_export.h"
#include "history_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;
using namespace history_fixture;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which then fails the comparison with the expected content.
std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the reader made of the file.
nlohmann::json read_back(const std::string& kind, const fs::path& file)
{
    censhuo::testing::ChildOptions options;
    options.args = {censhuo::testing::qbuild_path(READ_EXPORT_PY), QString::fromStdString(kind), QString::fromStdString(file.string())};
    const auto run = censhuo::testing::run_program(QStringLiteral(TEST_PYTHON), options, std::chrono::seconds(60));
    // EXPECT rather than ASSERT, because ASSERT may only be used in functions returning void. If
    // the child failed, its error output is shown, and parse throws on output that is not JSON.
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    return nlohmann::json::parse(run.text);
}

// Builds a record without a database. The upload line comes from the upload_line function, through
// a batch of one record and index 0, so it agrees with the fields.
RecordInfo record(std::int64_t seq, Field dingno, Field tuitime, Field kuaidino, Field tuireason,
                  RecordState state = RecordState::accepted)
{
    RecordInfo r;
    r.seq = seq;
    r.dingno = dingno;
    r.tuitime = tuitime;
    r.kuaidino = kuaidino;
    r.tuireason = tuireason;
    r.shop_name = "示例店";
    ReturnBatch b;
    b.add(dingno, tuitime, kuaidino, tuireason);
    r.upload_line = upload_line(b, 0, r.shop_name);
    r.state = state;
    return r;
}

// Records with everything a spreadsheet could get wrong: quotes, commas, line feeds,
// the import separator, long digit runs, text that looks like a formula, an absent value.
std::vector<RecordInfo> tricky_records()
{
    // The 18-digit order number is beyond 2^53, where a spreadsheet's floating-point number loses
    // exact digits, and the tracking number after it would lose its leading zeros as well. The
    // characters =, -, @ and + each begin at least one cell.
    return {
        record(0, Value("A88"), std::nullopt, Value("YT01"), Value("不想要了")),
        record(1, Value(std::int64_t{240501123456789012}), Value("2024-05-01 08:00:00"), Value("0012345678901234567"),
               Value("尺码\"偏小\", 换货"), RecordState::skipped),
        record(2, Value("B,2"), Value("2024-05-02 09:30:00"), std::nullopt, Value("第一行\n第二行;;第三段"),
               RecordState::submitted),
        record(3, Value("=1+1"), Value("2024-05-03 10:00:00"), Value("-5"), Value("@SUM(A1:A9)"),
               RecordState::not_uploaded),
        record(4, Value("C4"), Value("2024-05-04 11:00:00"), Value("+86"), Value("=HYPERLINK(\"http://x\",\"点\")")),
    };
}

class Export : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    fs::path file(const std::string& name) const { return fs::path(dir_.path().toStdString()) / name; }
    // Hidden files are listed too, so a temporary part under a dotted name would be noticed.
    QStringList leftovers() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

private:
    QTemporaryDir dir_;
};

TEST_F(Export, RowsHoldWhatWasSent)
{
    const RecordInfo r = tricky_records()[0];
    EXPECT_EQ(export_header(), (std::vector<std::string>{"序号", "快递单号", "订单号", "退货原因", "退货时间",
                                                         "店铺名称", "上传状态", "上传内容"}));
    // The number shown is seq + 1. An absent time is "None" in its own column and in the upload
    // content.
    EXPECT_EQ(export_row(r), (std::vector<std::string>{"1", "YT01", "A88", "不想要了", "None", "示例店", "已导入",
                                                       "YT01;;A88;;不想要了;;None;;示例店"}));
}

TEST_F(Export, CsvBytesHaveTheMarkCrLfQuotingAndNoFormulas)
{
    const std::string text = csv_text(tricky_records());
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines;
    // Starts after the three bytes of the mark and splits at CR LF only, so the bare line feed
    // inside record 2's reason does not end a line: header plus five records make six.
    for (std::size_t pos = 3; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "last line without CR LF";
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "序号,快递单号,订单号,退货原因,退货时间,店铺名称,上传状态,上传内容");
    EXPECT_EQ(lines[1], "1,YT01,A88,不想要了,None,示例店,已导入,YT01;;A88;;不想要了;;None;;示例店");
    // A cell with a comma or a quote is quoted and its own quotes are doubled. The upload content
    // repeats the reason, so it needs the same treatment; the long digit runs stay bare.
    EXPECT_EQ(lines[2], "2,0012345678901234567,240501123456789012,\"尺码\"\"偏小\"\", 换货\",2024-05-01 08:00:00,"
                        "示例店,已跳过,\"0012345678901234567;;240501123456789012;;尺码\"\"偏小\"\", 换货;;"
                        "2024-05-01 08:00:00;;示例店\"");
    // A line feed inside a quoted field is kept as it is; the record's line ends with CR LF.
    EXPECT_EQ(lines[3], "3,None,\"B,2\",\"第一行\n第二行;;第三段\",2024-05-02 09:30:00,示例店,已提交,"
                        "\"None;;B,2;;第一行\n第二行;;第三段;;2024-05-02 09:30:00;;示例店\"");
    // Cells that begin with - or = or @ get an apostrophe in front. The upload content gets one
    // for its leading -5, while the =1+1 inside it needs none, as it does not start the cell.
    EXPECT_EQ(lines[4], "4,'-5,'=1+1,'@SUM(A1:A9),2024-05-03 10:00:00,示例店,未上传,"
                        "'-5;;=1+1;;@SUM(A1:A9);;2024-05-03 10:00:00;;示例店");
}

TEST_F(Export, CsvReadBackByPythonGivesEveryCell)
{
    const std::vector<RecordInfo> records = tricky_records();
    export_csv(records, file("run.csv"));
    const nlohmann::json got = read_back("csv", file("run.csv"))["rows"];
    ASSERT_EQ(got.size(), records.size() + 1);
    EXPECT_EQ(got[0].get<std::vector<std::string>>(), export_header());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> expected = export_row(records[i]);
        // export_row gives the plain text; the apostrophe is added by the CSV writer alone, so it
        // is put into the expected cells here. Record 4's +86 becomes '+86.
        for (std::string& cell : expected)
            if (!cell.empty() && std::string("=+-@").find(cell[0]) != std::string::npos)
                cell = "'" + cell;
        EXPECT_EQ(got[i + 1].get<std::vector<std::string>>(), expected) << "row " << i;
    }
}

TEST_F(Export, XlsxReadBackByOpenpyxlGivesEveryCellAsText)
{
    const std::vector<RecordInfo> records = tricky_records();
    export_xlsx(records, file("run.xlsx"));
    const nlohmann::json got = read_back("xlsx", file("run.xlsx"));
    EXPECT_EQ(got["sheets"], nlohmann::json::array({"记录"}));
    const nlohmann::json rows = got["rows"];
    ASSERT_EQ(rows.size(), records.size() + 1);
    for (std::size_t c = 0; c < export_header().size(); ++c)
        EXPECT_EQ(rows[0][c]["value"], export_header()[c]);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> expected = export_row(records[i]);
        ASSERT_EQ(rows[i + 1].size(), expected.size());
        EXPECT_EQ(rows[i + 1][0]["type"], "n");
        EXPECT_EQ(rows[i + 1][0]["value"], records[i].seq + 1);
        for (std::size_t c = 1; c < expected.size(); ++c) {
            // Text cells only: long digit runs stay exact, "=..." is never a formula.
            EXPECT_EQ(rows[i + 1][c]["type"], "s") << "row " << i << " column " << c;
            EXPECT_EQ(rows[i + 1][c]["value"], expected[c]) << "row " << i << " column " << c;
        }
    }
}

// From the database to both files: a run's records as recorded.
TEST_F(Export, ARecordedRunExportsItsRecords)
{
    RunHistory h(file("h.sqlite3"));
    const std::int64_t id = write_complete_run(h, 1, 6);
    const std::vector<RecordInfo> records = h.records(id);
    export_xlsx(records, file("a.xlsx"));
    export_csv(records, file("a.csv"));
    const nlohmann::json x = read_back("xlsx", file("a.xlsx"))["rows"];
    const nlohmann::json c = read_back("csv", file("a.csv"))["rows"];
    ASSERT_EQ(x.size(), 7u);
    ASSERT_EQ(c.size(), 7u);
    // Built again with the arguments given to write_complete_run, so that the files are compared
    // with what went in, not with what h.records returned.
    const ReturnBatch b = batch(1, 6);
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(x[i + 1][7]["value"], upload_line(b, i, shop(1)));
        // Compared without an apostrophe, which holds as long as no line of the fixture begins
        // with =, +, - or @.
        EXPECT_EQ(c[i + 1][7], upload_line(b, i, shop(1)));
        EXPECT_EQ(c[i + 1][6], "已导入");
    }
}

TEST_F(Export, AFailedExportLeavesTheOldFileAndNoPartBehind)
{
    // A folder that is not there makes the export fail; it is not created on the way.
    EXPECT_THROW(export_csv(tricky_records(), file("missing/run.csv")), HistoryError);
    EXPECT_THROW(export_xlsx(tricky_records(), file("missing/run.xlsx")), HistoryError);
    EXPECT_FALSE(fs::exists(file("missing")));

    // A cell longer than a spreadsheet cell may be fails the export instead of being cut.
    std::ofstream(file("old.xlsx"), std::ios::binary) << "old";
    std::vector<RecordInfo> records = tricky_records();
    // 40000 characters are over the 32767 an Excel cell can hold. The five good records before it
    // show that a failure partway still leaves the target alone.
    records.push_back(record(5, Value("D5"), std::nullopt, Value("YT5"), Value(std::string(40000, 'x'))));
    EXPECT_THROW(export_xlsx(records, file("old.xlsx")), HistoryError);
    EXPECT_EQ(read_bytes(file("old.xlsx")), "old");
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("old.xlsx")});
}

TEST(ExportFileName, NamesThePlatformShopAndStartWithoutPathCharacters)
{
    struct Case {
        Platform platform;
        std::string account;
        std::string name;
    };
    // Leading and trailing spaces and dots go, then each character unfit for a file name becomes
    // one underscore: ../../etc/passwd loses its first two dots and turns into _.._etc_passwd. An
    // empty account becomes a single underscore, which gives three in a row with the separators.
    const Case cases[] = {
        {Platform::pdd, "shop1", "拼多多_shop1_20240501_080700.csv"},
        {Platform::dy, "../../etc/passwd", "抖音__.._etc_passwd_20240501_080700.csv"},
        {Platform::tb, "a:b*c?\"d\"<e>|f\\g", "淘宝_a_b_c__d__e__f_g_20240501_080700.csv"},
        {Platform::pdd, " .隐藏. ", "拼多多_隐藏_20240501_080700.csv"},
        {Platform::pdd, "", "拼多多___20240501_080700.csv"},
        {Platform::pdd, "tab\there", "拼多多_tab_here_20240501_080700.csv"},
    };
    for (const Case& c : cases) {
        RunInfo run;
        run.platform = c.platform;
        run.shop_account = c.account;
        // Single digits in the month, day and time are padded, so 8:07 gives 080700 and one shop's
        // names sort by time.
        run.started = QDateTime(QDate(2024, 5, 1), QTime(8, 7, 0));
        EXPECT_EQ(export_file_name(run, "csv"), c.name) << c.account;
    }
}

} // namespace
