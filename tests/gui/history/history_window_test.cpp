// The history window on the offscreen platform: opened from the main window's
// "历史记录" button, the runs newest first with the selected run's records below,
// refresh, export through the save-dialog seam, an unreadable database, the search
// over every run's records, and shots.
#include "gui/desktop.h"
#include "gui/history/history_window.h"
#include "base/accounts/login_state.h"
#include "gui/mainwindow/window_a.h"
#include "base/history/run_export.h"
#include "base/history/run_history.h"
#include "tests/support/grab.h"
#include "tests/support/wait.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QStackedWidget>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using namespace censhuo;
using namespace censhuo::history;

namespace {

// Drives the history window through a real main window and compares its tables, labels and
// exported files with what was written to a RunHistory database. The base fixture points HOME at a
// temporary folder before it asks for the default database path, answers save dialogs from
// dialog_answer and logs each request. Tests write runs through db, open the window with
// open_from_main_window, then act on its widgets; a run written while the window is open shows
// after another button press or a refresh. A derived fixture adds a third run and works the
// search. Expected values follow from the number k that records() gives each parcel.
std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Times are built in the system zone, so the wall-clock text expected in the tables holds on a
// machine in whatever zone.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute), QTimeZone::systemTimeZone());
}

// Makes n parcels numbered from offset. Equal arguments give equal parcels, which is how a test
// puts the same parcel into several runs; offsets far enough apart keep runs distinct.
ReturnBatch records(int n, int offset)
{
    const char* reasons[] = {"不想要了", "商品破损", "尺码不合适", "发错货", "七天无理由退货"};
    ReturnBatch b;
    for (int i = 0; i < n; ++i) {
        // k decides each field. For k = 12 the order is 240501-100012, the time 2024-05-01
        // 12:22:00 (12 % 3 = 0 gives day 1, 12 % 10 = 2 gives both twos), the parcel YT752103012
        // and the reason 尺码不合适 (12 % 5 = 2). When k % 4 is 3, as for 11, the time is left empty.
        const int k = offset + i;
        b.add(Value("240501-" + std::to_string(100000 + k)),
              k % 4 == 3 ? Field() : Field(Value("2024-05-0" + std::to_string(1 + k % 3) + " 1" + std::to_string(k % 10) + ":2" +
                                                 std::to_string(k % 10) + ":00")),
              Value("YT75210" + std::to_string(3000 + k)), Value(std::string(reasons[k % 5])));
    }
    return b;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && files_.isValid());
        const char* old = std::getenv("HOME");
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        old_home_ = old ? old : "";
        // Has to come before default_path() is asked for below, so that the database lands in the
        // temporary home and not in the user's own.
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        install_history_actions();
        // Stands in for the file dialog: it notes the parent and the request, then returns
        // whatever dialog_answer holds at that moment. Tests therefore set the answer before they
        // click.
        desktop::set_file_dialog([this](QWidget* parent, const desktop::FileRequest& r) {
            dialog_parent = parent;
            requests.push_back(r);
            return dialog_answer;
        });
        db = std::make_unique<RunHistory>(RunHistory::default_path());
    }
    // Undoes SetUp from the window down: the windows go before the database handle, and the dialog
    // hook, which captures this fixture, is removed before the fixture itself is destroyed.
    void TearDown() override
    {
        main_window.reset(); // takes its history window with it
        db.reset();
        desktop::set_file_dialog({});
        // The actions are shared by the whole WindowA class, so they would otherwise stay
        // installed for tests that run later in the same process.
        WindowA::actions() = {};
        setenv("HOME", old_home_.c_str(), 1);
    }

    // The two runs of the shots: a Taobao run (records only) and, later, a Pinduoduo
    // run that skipped two lines and had the other four taken.
    void write_two_runs()
    {
        older = db->start_run({Platform::tb, "tb_zhanghao01", "vorn_demo", at(1, 9, 5)});
        db->set_shop_name(older, "生意好");
        db->add_records(older, records(3, 0), "生意好");
        // The two nullopt values mean that no interception count and no import result exist. The
        // runs table shows them as blank cells, not as 0.
        db->finish_run(older, {at(1, 9, 8), 3, std::nullopt, std::nullopt, "采集完成"});

        newer = db->start_run({Platform::pdd, "pdd_shop_a", "vorn_demo", at(2, 14, 30)});
        db->set_shop_name(newer, "示例旗舰店");
        // One flag per record, true for skipped. Records 0 and 3 are skipped, which leaves the
        // four that the ImportCounts below reports as taken.
        db->add_records(newer, records(6, 10), "示例旗舰店", {true, false, false, true, false, false});
        db->finish_run(newer, {at(2, 14, 36), 4, 2, ImportCounts{std::int64_t{4}, std::int64_t{0}}, "采集完成"});
    }

    // Makes the main window on first use and keeps it, so a second call presses the same button
    // again. It also checks that exactly one history window hangs directly under the main window,
    // and returns null if there is none.
    HistoryWindow* open_from_main_window()
    {
        if (!main_window) {
            main_window = std::make_unique<WindowA>();
            main_window->show();
        }
        main_window->history_button->click();
        QApplication::processEvents();
        const auto windows = main_window->findChildren<HistoryWindow*>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_EQ(windows.size(), 1);
        return windows.isEmpty() ? nullptr : windows.front();
    }

    static QString cell(const QAbstractItemModel* m, int row, int column)
    {
        return m->data(m->index(row, column)).toString();
    }

    fs::path file(const QString& name) const { return fs::path(files_.filePath(name).toStdString()); }

    std::unique_ptr<RunHistory> db;
    std::unique_ptr<WindowA> main_window;
    // Run ids, 0 until write_two_runs() has filled them in.
    std::int64_t older = 0;
    std::int64_t newer = 0;
    // The path the next save dialog returns; empty means the dialog was cancelled.
    QString dialog_answer;
    QWidget* dialog_parent = nullptr;
    std::vector<desktop::FileRequest> requests;

private:
    QTemporaryDir home_;
    // Kept apart from home_, so that counting the files here finds exports and not the database.
    QTemporaryDir files_;
    std::string old_home_;
};

TEST_F(HistoryWindowTest, MainWindowButtonOpensOneWindowAndBringsItBack)
{
    write_two_runs();
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(main_window->history_button->text(), QStringLiteral("历史记录"));
    EXPECT_TRUE(main_window->history_button->isEnabled()); // no login needed
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("历史记录"));
    EXPECT_EQ(w->runs_model->rowCount(), 2);

    // A second press shows the same window with the runs read again.
    db->start_run({Platform::dy, "dy_new", "v", at(3, 8, 0)});
    // The same pointer as before: while the window is open, the button reuses it instead of adding
    // a second one.
    EXPECT_EQ(open_from_main_window(), w);
    EXPECT_EQ(w->runs_model->rowCount(), 3);
    // start_run without finish_run leaves a run open, and its result column says so.
    EXPECT_EQ(cell(w->runs_model, 0, 11), QStringLiteral("未完成"));

    // Closed, it goes; the next press makes a new one.
    w->close();
    QApplication::processEvents();
    // Destruction on close is a deferred delete, which processEvents() does not carry out when
    // called from here, outside a running event loop. Sending those events by hand makes the
    // window go now; w dangles from this point on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(main_window->findChildren<HistoryWindow*>().isEmpty());
    EXPECT_TRUE(open_from_main_window());
}

TEST_F(HistoryWindowTest, RunsNewestFirstAndTheSelectedRunsRecordsBelow)
{
    write_two_runs();
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    // Lists the first twelve columns. The table has a workstation column after them, which the
    // workstation test checks, so the loops run over these lists and not over columnCount().
    const QStringList header_expected = {"开始时间", "结束时间", "平台", "店铺账号", "店铺名称", "售后",
                                         "拦截",     "记录数",   "跳过", "成功",     "失败",     "结果"};
    for (int c = 0; c < header_expected.size(); ++c)
        EXPECT_EQ(w->runs_model->headerData(c, Qt::Horizontal).toString(), header_expected[c]);

    const QStringList newer_row = {"2024-05-02 14:30:00", "2024-05-02 14:36:00", "拼多多", "pdd_shop_a", "示例旗舰店",
                                   "4", "2", "6", "2", "4", "0", "采集完成"};
    // The blanks are the values finish_run got as nullopt. The skipped cell is still 0, since that
    // number is counted from records that do exist.
    const QStringList older_row = {"2024-05-01 09:05:00", "2024-05-01 09:08:00", "淘宝", "tb_zhanghao01", "生意好",
                                   "3", "", "3", "0", "", "", "采集完成"};
    for (int c = 0; c < newer_row.size(); ++c) {
        EXPECT_EQ(cell(w->runs_model, 0, c), newer_row[c]) << "column " << c;
        EXPECT_EQ(cell(w->runs_model, 1, c), older_row[c]) << "column " << c;
    }

    // The newest run is selected and its records are the export's rows.
    ASSERT_TRUE(w->selected_run());
    EXPECT_EQ(w->selected_run()->id, newer);
    EXPECT_TRUE(w->export_csv_button->isEnabled());
    EXPECT_TRUE(w->export_xlsx_button->isEnabled());
    // Compares the lower table with export_row() for each record of the run, so the screen and the
    // exported files cannot drift apart unnoticed. The ASSERT inside leaves just this lambda; the
    // test goes on after it.
    auto expect_records_of = [&](std::int64_t run) {
        const std::vector<RecordInfo> rs = db->records(run);
        ASSERT_EQ(w->records_model->rowCount(), static_cast<int>(rs.size()));
        for (std::size_t r = 0; r < rs.size(); ++r) {
            const std::vector<std::string> row = export_row(rs[r]);
            for (std::size_t c = 0; c < row.size(); ++c)
                EXPECT_EQ(cell(w->records_model, static_cast<int>(r), static_cast<int>(c)).toStdString(), row[c]);
        }
    };
    expect_records_of(newer);
    // Column 6 is the upload state. Record 0 was flagged as skipped; record 1 was not, and its run
    // had an import result.
    EXPECT_EQ(cell(w->records_model, 0, 6), QStringLiteral("已跳过"));
    EXPECT_EQ(cell(w->records_model, 1, 6), QStringLiteral("已导入"));

    w->runs_view->selectRow(1);
    EXPECT_EQ(w->selected_run()->id, older);
    expect_records_of(older);
    // This run finished without an import result, so its records count as not uploaded.
    EXPECT_EQ(cell(w->records_model, 0, 6), QStringLiteral("未上传"));
}

TEST_F(HistoryWindowTest, RefreshKeepsTheSelectedRunAndShowsNewOnes)
{
    write_two_runs();
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    w->runs_view->selectRow(1);
    const std::int64_t late = db->start_run({Platform::dy, "dy_shop", "v", at(4, 10, 0)});
    // An ImportCounts with nothing set differs from nullopt: the import was submitted but its
    // numbers are unknown, so the cell reads 未知 where the older run's is blank.
    db->finish_run(late, {at(4, 10, 1), 0, 0, ImportCounts{}, "采集完成"});
    w->refresh_button->click();
    ASSERT_EQ(w->runs_model->rowCount(), 3);
    EXPECT_EQ(w->runs_model->run_at(0)->id, late);
    EXPECT_EQ(cell(w->runs_model, 0, 9), QStringLiteral("未知")); // submitted, counts unreadable
    // The selection follows the run's id and not its row. The new run pushes older from row 1 to
    // row 2; keeping row 1 would have selected newer, with six records instead of three.
    EXPECT_EQ(w->selected_run()->id, older);
    EXPECT_EQ(w->records_model->rowCount(), 3);
}

TEST_F(HistoryWindowTest, ExportsTheSelectedRunWhereTheDialogSays)
{
    write_two_runs();
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    // Read back from the database, because the suggested file name is built from the stored run.
    const RunInfo run = *db->run(newer);

    dialog_answer = QString::fromStdString(file(QStringLiteral("运行.csv")).string());
    w->export_csv_button->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(dialog_parent, w);
    EXPECT_EQ(requests[0].mode, desktop::FileRequest::Mode::Save);
    EXPECT_EQ(requests[0].title, QStringLiteral("导出CSV"));
    EXPECT_EQ(QFileInfo(requests[0].suggested_path).fileName().toStdString(), export_file_name(run, "csv"));
    EXPECT_EQ(requests[0].name_filters, QStringList{QStringLiteral("CSV 文件 (*.csv)")});
    EXPECT_EQ(requests[0].default_suffix, QStringLiteral("csv"));
    // Byte for byte what csv_text() gives for the stored records, so encoding and line ends are
    // covered too.
    EXPECT_EQ(read_bytes(file(QStringLiteral("运行.csv"))), csv_text(db->records(newer)));
    EXPECT_EQ(w->status_colour(), QStringLiteral("green"));
    // Six and not four: the skipped records are exported as well.
    EXPECT_TRUE(w->status_label->text().startsWith(QStringLiteral("已导出 6 条记录到 "))) << w->status_label->text().toStdString();

    // The next dialog starts in the folder of the last export.
    dialog_answer = QString::fromStdString(file(QStringLiteral("运行.xlsx")).string());
    w->export_xlsx_button->click();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].title, QStringLiteral("导出Excel"));
    EXPECT_EQ(requests[1].mode, desktop::FileRequest::Mode::Save);
    EXPECT_EQ(requests[1].name_filters, QStringList{QStringLiteral("Excel 工作簿 (*.xlsx)")});
    // The name x is never written; it just serves to get the absolute folder of files_ in the same
    // form as the suggestion.
    EXPECT_EQ(QFileInfo(requests[1].suggested_path).absolutePath(),
              QFileInfo(QString::fromStdString(file(QStringLiteral("x")).string())).absolutePath());
    // An xlsx file is a ZIP archive, and those begin with the letters PK.
    EXPECT_EQ(read_bytes(file(QStringLiteral("运行.xlsx"))).substr(0, 2), "PK");
    EXPECT_EQ(w->status_colour(), QStringLiteral("green"));

    // Cancelled: nothing written, the status stays.
    const QString before = w->status_label->text();
    dialog_answer.clear();
    w->export_csv_button->click();
    EXPECT_EQ(w->status_label->text(), before);
    // Still the two files from the exports above, so the cancelled one left nothing behind.
    EXPECT_EQ(QDir(QFileInfo(QString::fromStdString(file(QStringLiteral("x")).string())).absolutePath())
                  .entryList(QDir::Files)
                  .size(),
              2);

    // A folder that is not there: the failure in red.
    dialog_answer = QString::fromStdString(file(QStringLiteral("nowhere/run.csv")).string());
    w->export_csv_button->click();
    EXPECT_EQ(w->status_colour(), QStringLiteral("red"));
    EXPECT_TRUE(w->status_label->text().startsWith(QStringLiteral("导出失败: ")));
}

TEST_F(HistoryWindowTest, ADatabaseFromALaterProgramIsShownAsAnErrorAndLeftAlone)
{
    write_two_runs();
    // Closes the fixture's own handle before the file is altered through a raw connection. It
    // stays closed for the rest of the test.
    db.reset();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(RunHistory::default_path().string().c_str(), &raw), SQLITE_OK);
        // user_version is an integer SQLite stores in the database file for the application's use.
        // 99 stands for a schema newer than this program knows, and the error text has to name it.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->runs_model->rowCount(), 0);
    EXPECT_EQ(w->records_model->rowCount(), 0);
    EXPECT_FALSE(w->export_csv_button->isEnabled());
    EXPECT_FALSE(w->export_xlsx_button->isEnabled());
    EXPECT_EQ(w->status_colour(), QStringLiteral("red"));
    EXPECT_TRUE(w->status_label->text().contains(QStringLiteral("99"))) << w->status_label->text().toStdString();
    w->refresh_button->click(); // still refused, nothing changed
    EXPECT_EQ(w->runs_model->rowCount(), 0);
    sqlite3* raw = nullptr;
    // Reads through SQLite directly, since RunHistory is expected to refuse this file. Both runs
    // must still be there after the opening and the refresh.
    ASSERT_EQ(sqlite3_open(RunHistory::default_path().string().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM runs", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 2);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

TEST_F(HistoryWindowTest, Screenshots)
{
    write_two_runs();
    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    QApplication::processEvents();
    QPixmap shot = w->grab();
    // Pins the window's initial size, so a layout change that forces it larger shows up here.
    EXPECT_EQ(shot.size(), QSize(1000, 620));
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/history_window.png")));

    w->runs_view->selectRow(1);
    dialog_answer = QString::fromStdString(file(QStringLiteral("tb.xlsx")).string());
    // Exports first so that the second picture shows the status line after a successful export,
    // with the older run selected.
    w->export_xlsx_button->click();
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(dir + QStringLiteral("/history_window_exported.png")));
    ASSERT_TRUE(main_window->grab().save(dir + QStringLiteral("/main_window_history_button.png")));
}

// The search's fixture: the two runs, and a later run of the Pinduoduo shop that
// collected the same six parcels and left them all out as already taken.
class HistorySearchWindowTest : public HistoryWindowTest {
protected:
    // The base SetUp must run first, as it creates db. The window is opened last, so its runs and
    // its shop list already include all three runs.
    void SetUp() override
    {
        HistoryWindowTest::SetUp();
        write_two_runs();
        again = db->start_run({Platform::pdd, "pdd_shop_a", "vorn_demo", at(4, 10, 0)});
        db->set_shop_name(again, "示例旗舰店");
        // Same arguments as for newer, hence the same six parcels, this time all flagged as
        // skipped.
        db->add_records(again, records(6, 10), "示例旗舰店", std::vector<bool>(6, true));
        db->finish_run(again, {at(4, 10, 2), 4, 2, std::nullopt, "采集完成"});
        w = open_from_main_window();
        ASSERT_TRUE(w);
    }

    QStringList row(int r) const
    {
        QStringList out;
        for (int c = 0; c < w->matches_model->columnCount(); ++c)
            out << cell(w->matches_model, r, c);
        return out;
    }
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 0; r < w->matches_model->rowCount(); ++r)
            out << cell(w->matches_model, r, c);
        return out;
    }
    // findText gives -1 for a missing entry, and setting that index would empty the box. The
    // assert stops first and names the text that was not found.
    static void choose(QComboBox* box, const QString& text)
    {
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
    }

    HistoryWindow* w = nullptr;
    std::int64_t again = 0;
};

// "Was parcel YT… uploaded, and when?": every run that had it, newest first, with
// when the run was and what became of the parcel.
TEST_F(HistorySearchWindowTest, AParcelShowsEveryRunThatHadItAndWhatBecameOfIt)
{
    EXPECT_EQ(w->pages->currentIndex(), 0) << "the runs until a search is set";
    const QStringList header = {"采集开始", "采集结束", "平台", "店铺账号", "店铺名称",
                                "快递单号", "订单号",   "上传状态", "退货原因", "退货时间"};
    for (int c = 0; c < header.size(); ++c)
        EXPECT_EQ(w->matches_model->headerData(c, Qt::Horizontal).toString(), header[c]);

    // Spaces around the text and lower-case letters must not matter: this has to find YT752103012.
    w->search_edit->setText(QStringLiteral("  yt752103012 "));
    // Called directly, so the test does not have to wait for the pause after typing.
    w->search();
    EXPECT_EQ(w->pages->currentIndex(), 1);
    EXPECT_EQ(w->match_count_label->text(), QStringLiteral("找到 2 条记录（最新的运行在前）:"));
    ASSERT_EQ(w->matches_model->rowCount(), 2);
    // The parcel is record 2 in both runs. In the latest run every record was skipped, while newer
    // has false at that index, so there it was imported.
    EXPECT_EQ(row(0), (QStringList{"2024-05-04 10:00:00", "2024-05-04 10:02:00", "拼多多", "pdd_shop_a", "示例旗舰店",
                                   "YT752103012", "240501-100012", "已跳过", "尺码不合适", "2024-05-01 12:22:00"}));
    EXPECT_EQ(row(1), (QStringList{"2024-05-02 14:30:00", "2024-05-02 14:36:00", "拼多多", "pdd_shop_a", "示例旗舰店",
                                   "YT752103012", "240501-100012", "已导入", "尺码不合适", "2024-05-01 12:22:00"}));
    // The exports take the selected run, which the matches hide.
    EXPECT_FALSE(w->export_csv_button->isEnabled());
    EXPECT_FALSE(w->export_xlsx_button->isEnabled());

    w->clear_search_button->click();
    EXPECT_EQ(w->pages->currentIndex(), 0);
    EXPECT_TRUE(w->search_edit->text().isEmpty());
    // Clearing brings back the runs page with its selection, which is the newest run.
    EXPECT_EQ(w->selected_run()->id, again);
    EXPECT_TRUE(w->export_csv_button->isEnabled());
}

TEST_F(HistorySearchWindowTest, FiltersNarrowTheMatchesAndTheCountFollows)
{
    // One entry for every shop plus one for each account: pdd_shop_a has two runs but is listed
    // once.
    EXPECT_EQ(w->shop_combo->count(), 3);
    EXPECT_EQ(w->shop_combo->itemText(0), QStringLiteral("全部店铺账号"));
    EXPECT_EQ(w->shop_combo->itemText(1), QStringLiteral("pdd_shop_a"));
    EXPECT_EQ(w->shop_combo->itemText(2), QStringLiteral("tb_zhanghao01"));

    struct Case {
        const char* name;
        QString text;
        QString platform;
        QString shop;
        // Without a value the date box stays unchecked and dates do not narrow the search.
        std::optional<std::pair<QDate, QDate>> dates;
        int count;
        QStringList states; // 上传状态 of the rows
    };
    const QDate may1(2024, 5, 1), may2(2024, 5, 2), may4(2024, 5, 4);
    const QStringList skipped6(6, QStringLiteral("已跳过"));
    // The states follow the flags given to newer in write_two_runs(). In the expected lists
    // skipped6 comes first because its run is later.
    const QStringList newer6 = {"已跳过", "已导入", "已导入", "已跳过", "已导入", "已导入"};
    // The day filter goes by the run and not by the parcel's return time: 1 May gives all three
    // records of older, though two of them were returned on 2 and 3 May. A bare % or _ would match
    // all 15 records as an SQL wildcard; taken literally it finds none, and the _ in pdd_shop_a
    // does not count because the text is not matched against accounts.
    const std::vector<Case> cases = {
        {"platform", "", "淘宝", "全部店铺账号", {}, 3, {"未上传", "未上传", "未上传"}},
        {"shop account", "", "全部平台", "pdd_shop_a", {}, 12, skipped6 + newer6},
        {"shop name, part", "旗舰", "全部平台", "全部店铺账号", {}, 12, skipped6 + newer6},
        {"order number, part", "100001", "全部平台", "全部店铺账号", {}, 1, {"未上传"}},
        {"text and shop that do not meet", "生意", "全部平台", "pdd_shop_a", {}, 0, {}},
        {"one day", "", "全部平台", "全部店铺账号", std::pair{may1, may1}, 3, {"未上传", "未上传", "未上传"}},
        {"two days and a text", "YT75210301", "全部平台", "全部店铺账号", std::pair{may2, may4}, 12, skipped6 + newer6},
        {"percent is only itself", "%", "全部平台", "全部店铺账号", {}, 0, {}},
        {"underscore is only itself", "_", "全部平台", "全部店铺账号", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty fields; otherwise the dates of one case would narrow the
        // next.
        w->clear_search_button->click();
        w->search_edit->setText(c.text);
        choose(w->platform_combo, c.platform);
        choose(w->shop_combo, c.shop);
        if (c.dates) {
            // Checked before the dates are set, since the date fields are enabled through this
            // box.
            w->date_box->setChecked(true);
            EXPECT_TRUE(w->from_edit->isEnabled());
            w->from_edit->setDate(c.dates->first);
            w->to_edit->setDate(c.dates->second);
        }
        w->search();
        EXPECT_EQ(w->pages->currentIndex(), 1);
        EXPECT_EQ(w->matches_model->rowCount(), c.count);
        EXPECT_EQ(column(7), c.states);
        EXPECT_EQ(w->match_count_label->text(), c.count ? QStringLiteral("找到 %1 条记录（最新的运行在前）:").arg(c.count)
                                                        : QStringLiteral("没有找到匹配的记录"));
    }
}

// Typing searches by itself once the operator pauses.
TEST_F(HistorySearchWindowTest, TypingSearchesWithoutAButton)
{
    // Just one parcel contains 3001, YT752103001 of the older run. search() is not called, so a
    // single row can come only from the search that typing starts.
    w->search_edit->setText(QStringLiteral("3001"));
    EXPECT_TRUE(censhuo::testing::wait_until([&] { return w->matches_model->rowCount() == 1; }));
    EXPECT_EQ(w->pages->currentIndex(), 1);
    EXPECT_EQ(cell(w->matches_model, 0, 5), QStringLiteral("YT752103001"));
}

TEST_F(HistorySearchWindowTest, ManyMatchesShowTheNewestAndCountThemAll)
{
    // Later than the fixture's runs, so its records lead the matches. It is never finished, which
    // is why their state reads 未完成.
    const std::int64_t big = db->start_run({Platform::dy, "dy_shop", "vorn_demo", at(5, 8, 0)});
    ReturnBatch b;
    for (int i = 0; i < 600; ++i)
        b.add(Value("DY" + std::to_string(i)), Field(), Value("LOT-" + std::to_string(i)), Value("破损"));
    db->add_records(big, b, "抖音小店");
    w->search_edit->setText(QStringLiteral("LOT-"));
    w->search();
    // The label gives the full count of 600 although the table stops at 500 rows.
    EXPECT_EQ(w->match_count_label->text(), QStringLiteral("找到 600 条记录，显示最新的 500 条（最新的运行在前）:"));
    EXPECT_EQ(w->matches_model->rowCount(), 500);
    // Within one run the records keep the order they were added in, so the newest run starts with
    // its first parcel.
    EXPECT_EQ(cell(w->matches_model, 0, 5), QStringLiteral("LOT-0"));
    EXPECT_EQ(cell(w->matches_model, 0, 7), QStringLiteral("未完成"));
}

// A refresh reads the accounts again and runs the search again, keeping its fields.
TEST_F(HistorySearchWindowTest, RefreshRunsTheSearchAgainAndKeepsTheChosenShop)
{
    choose(w->shop_combo, QStringLiteral("pdd_shop_a"));
    w->search_edit->setText(QStringLiteral("YT752103012"));
    w->search();
    ASSERT_EQ(w->matches_model->rowCount(), 2);

    ReturnBatch b;
    b.add(Value("240501-100012"), Field(), Value("YT752103012"), Value("尺码不合适"));
    // Both new runs hold the searched parcel, but one belongs to another account. With the shop
    // still chosen the matches grow from 2 to 3, and a lost choice would show 4.
    for (const char* account : {"pdd_shop_a", "a_new_shop"}) {
        const std::int64_t id = db->start_run({Platform::pdd, account, "vorn_demo", at(6, 9, 0)});
        db->add_records(id, b, "示例旗舰店");
    }
    w->refresh_button->click();
    // The refresh adds a_new_shop to the list. The choice is checked by its text, because an added
    // entry may shift the indexes.
    EXPECT_EQ(w->shop_combo->count(), 4);
    EXPECT_EQ(w->shop_combo->currentText(), QStringLiteral("pdd_shop_a"));
    EXPECT_EQ(w->search_edit->text(), QStringLiteral("YT752103012"));
    EXPECT_EQ(w->matches_model->rowCount(), 3);
    EXPECT_EQ(w->match_count_label->text(), QStringLiteral("找到 3 条记录（最新的运行在前）:"));
}

// The search as the operator sees it, for a person to look at (and the README's picture).
TEST_F(HistorySearchWindowTest, Screenshot)
{
    w->search_edit->setText(QStringLiteral("YT752103012"));
    w->search();
    QApplication::processEvents();
    ASSERT_EQ(w->matches_model->rowCount(), 2);
    EXPECT_TRUE(censhuo::testing::save_grab(*w, censhuo::testing::qbuild_path(SCREENSHOT_DIR), QStringLiteral("history_window_search.png"),
                                            QStringLiteral("history_window.png")));

    // The main window the history window came from, logged in: the README's first picture.
    set_logged_in("演示账号", "demo-pw");
    main_window->update_account_display();
    main_window->enable_all_buttons();
    QApplication::processEvents();
    EXPECT_EQ(main_window->label_account->text(), QStringLiteral("账号：演示账号"));
    EXPECT_TRUE(censhuo::testing::save_grab(*main_window, censhuo::testing::qbuild_path(SCREENSHOT_DIR),
                                            QStringLiteral("main_window_logged_in_history.png"),
                                            QStringLiteral("main_window.png")));
    // The login state lives outside the fixture and TearDown does not reset it, so it is undone
    // here for the tests that follow.
    set_logged_out();
}

} // namespace

namespace {

// Runs of two workstations in one history: the runs table names each run's
// workstation, and "全部工作站" narrows the records to one of them.
TEST_F(HistoryWindowTest, EachRunNamesItsWorkstationAndTheSearchFiltersByIt)
{
    // Parcels 40 to 43 go into both runs, so a search that ignored the workstation would find each
    // of them twice.
    const ReturnBatch parcels = records(4, 40);
    // The last field names the workstation; the runs of the other tests leave it out.
    const std::int64_t front = db->start_run({Platform::pdd, "pdd_shop_a", "vorn_demo", at(1, 9, 0), "前台-A"});
    db->add_records(front, parcels, "示例旗舰店");
    db->finish_run(front, {at(1, 9, 5), 4, 0, ImportCounts{std::int64_t{4}, std::int64_t{0}}, "采集完成"});
    const std::int64_t back = db->start_run({Platform::pdd, "pdd_shop_b", "vorn_demo", at(2, 9, 0), "仓库-B"});
    db->add_records(back, parcels, "示例二店");
    db->finish_run(back, {at(2, 9, 5), 4, 0, ImportCounts{std::int64_t{4}, std::int64_t{0}}, "采集完成"});

    HistoryWindow* w = open_from_main_window();
    ASSERT_TRUE(w);
    // The workstation is the last column, so it is found from the column count instead of a fixed
    // number.
    const int ws_column = w->runs_model->columnCount() - 1;
    EXPECT_EQ(w->runs_model->headerData(ws_column, Qt::Horizontal).toString(), QStringLiteral("工作站"));
    EXPECT_EQ(cell(w->runs_model, 0, ws_column), QStringLiteral("仓库-B"));
    EXPECT_EQ(cell(w->runs_model, 1, ws_column), QStringLiteral("前台-A"));

    ASSERT_EQ(w->workstation_combo->count(), 3);
    EXPECT_EQ(w->workstation_combo->itemText(0), QStringLiteral("全部工作站"));
    // Choosing an entry is enough to start the search: the matches page is up without a call to
    // search().
    w->workstation_combo->setCurrentIndex(w->workstation_combo->findText(QStringLiteral("前台-A")));
    ASSERT_EQ(w->pages->currentIndex(), 1);
    ASSERT_EQ(w->matches_model->rowCount(), 4);
    // The account tells the runs apart here, since pdd_shop_a was used at 前台-A and pdd_shop_b at
    // 仓库-B.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(w->matches_model, r, 3), QStringLiteral("pdd_shop_a")) << "the run of 前台-A";
    w->search_edit->setText(QStringLiteral("YT752103040"));
    w->search();
    EXPECT_EQ(w->matches_model->rowCount(), 1) << "the parcel both runs had, from one workstation only";

    w->clear_search_button->click();
    // Clearing also puts the workstation back to the entry for all of them, index 0.
    EXPECT_EQ(w->workstation_combo->currentIndex(), 0);
    EXPECT_EQ(w->pages->currentIndex(), 0);
    const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(w->grab().save(dir + QStringLiteral("/history_window_workstations.png")));
}

} // namespace
