/*
 * Lets the operator browse collected runs with their records, search the records of the whole
 * history and export one run as CSV or Excel. The constructor builds and connects the widgets,
 * then refresh() opens the database and fills the runs, the records and the filter lists. Page 0
 * shows the runs and page 1 the matches; search() picks the page by whether current_search() finds
 * a criterion. The export buttons depend on both the page and the selected run. Database errors
 * are caught in the window and shown in red, and history_ stays null until an open has succeeded.
 */
#include "gui/history/history_window.h"

#include "base/history/history_settings.h"

#include "gui/desktop.h"
#include "gui/message_boxes.h"
#include "gui/mainwindow/window_a.h"
#include "base/history/run_export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace censhuo {
namespace {

using history::RecordInfo;
using history::RecordMatch;
using history::RunInfo;

// Typing searches once the operator pauses, not at every key.
constexpr int kSearchPauseMs = 250;
// A tracking or order number is a few dozen characters; this bounds what a paste brings.
constexpr int kSearchMaxLength = 200;

QString u8(const std::string& s) { return QString::fromStdString(s); }

// Goes through UTF-16, so Chinese file names do not depend on the narrow code page of the system.
std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdU16String()); }

} // namespace

// ---- window ----

namespace {

// Builds a read-only table with single row selection, which lets selected_run() take the first
// selected row as the whole selection. The view does not own the model; both are children of the
// window.
QTableView* make_table(QWidget* parent, QAbstractItemModel* model)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    view->verticalHeader()->setVisible(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    return view;
}

QWidget* captioned(QWidget* parent, const QString& caption, QWidget* body)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(caption, box));
    // The body was created with another parent; it moves into the box, which from then on owns it.
    body->setParent(box);
    layout->addWidget(body, 1);
    return box;
}

} // namespace

// With Qt::Window it is a window of its own yet still a child of the parent: it is destroyed with
// the parent, and open_history_window() can find it there. An empty database path makes refresh()
// open the configured database.
HistoryWindow::HistoryWindow(QWidget* parent, std::filesystem::path database)
    : QWidget(parent, Qt::Window), database_(std::move(database))
{
    // Closing destroys the window, so the next call of open_history_window() builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("历史记录"));
    resize(1000, 620);

    // The first export is offered in the documents folder, or in the home folder when that one is
    // unknown or does not exist.
    export_folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (export_folder_.isEmpty() || !QFileInfo(export_folder_).isDir())
        export_folder_ = QDir::homePath();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->setSpacing(8);
    // Top to bottom; the order is also the widgets' focus chain.
    build_search_row(root);
    build_pages(root);
    build_button_row(root);
    // Connecting comes after building: the widgets must exist, and the values set while building
    // must not start searches.
    connect_buttons();
    connect_search();

    // Cleared before refresh(), so that an error met while loading stays visible.
    set_status(QString(), QStringLiteral("green"));
    refresh();
    show();
}

void HistoryWindow::build_search_row(QVBoxLayout* root)
{
    auto* search_row = new QHBoxLayout();
    search_edit = new QLineEdit(this);
    search_edit->setPlaceholderText(QStringLiteral("快递单号、订单号或店铺名称（任意部分）"));
    search_edit->setClearButtonEnabled(true);
    search_edit->setMaxLength(kSearchMaxLength);
    platform_combo = new QComboBox(this);
    // This entry carries an empty text as data, which current_search() reads as no platform
    // filter. The other entries carry the platform's key.
    platform_combo->addItem(QStringLiteral("全部平台"), QString());
    for (history::Platform p : {history::Platform::pdd, history::Platform::dy, history::Platform::tb})
        platform_combo->addItem(u8(history::platform_name(p)), u8(history::platform_key(p)));
    shop_combo = new QComboBox(this);
    shop_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    shop_combo->setMinimumContentsLength(10);
    workstation_combo = new QComboBox(this);
    workstation_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    workstation_combo->setMinimumContentsLength(8);
    // Added without data, so currentData() is an invalid QVariant and means no filter. A
    // workstation with an empty name would still carry valid data and remain a filter of its own.
    workstation_combo->addItem(QStringLiteral("全部工作站"));
    date_box = new QCheckBox(QStringLiteral("采集日期"), this);
    from_edit = new QDateEdit(QDate::currentDate().addDays(-30), this);
    to_edit = new QDateEdit(QDate::currentDate(), this);
    // The date fields stay disabled until the date box is ticked, as their values do not count
    // before that.
    for (QDateEdit* e : {from_edit, to_edit}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setEnabled(false);
    }
    clear_search_button = new QPushButton(QStringLiteral("清除"), this);
    search_row->addWidget(new QLabel(QStringLiteral("搜索:"), this));
    search_row->addWidget(search_edit, 1);
    search_row->addWidget(platform_combo);
    search_row->addWidget(shop_combo);
    search_row->addWidget(workstation_combo);
    search_row->addSpacing(6);
    search_row->addWidget(date_box);
    search_row->addWidget(from_edit);
    search_row->addWidget(new QLabel(QStringLiteral("至"), this));
    search_row->addWidget(to_edit);
    search_row->addWidget(clear_search_button);
    root->addLayout(search_row);
}

void HistoryWindow::build_pages(QVBoxLayout* root)
{
    // The runs with the selected run's records, or the matches of a search.
    runs_model = new RunsModel(this);
    records_model = new RecordsModel(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    runs_view = make_table(this, runs_model);
    records_view = make_table(this, records_model);
    splitter->addWidget(captioned(splitter, QStringLiteral("采集运行（最新的在前）:"), runs_view));
    splitter->addWidget(captioned(splitter, QStringLiteral("所选运行的记录:"), records_view));
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    matches_model = new MatchesModel(this);
    matches_view = make_table(this, matches_model);
    auto* matches_page = new QWidget(this);
    auto* matches_layout = new QVBoxLayout(matches_page);
    matches_layout->setContentsMargins(0, 0, 0, 0);
    matches_layout->setSpacing(4);
    match_count_label = new QLabel(matches_page);
    matches_layout->addWidget(match_count_label);
    matches_view->setParent(matches_page);
    matches_layout->addWidget(matches_view, 1);

    pages = new QStackedWidget(this);
    // The order of adding gives the page numbers that search() and show_selected_records() use: 0
    // for the runs, 1 for the matches.
    pages->addWidget(splitter);
    pages->addWidget(matches_page);
    root->addWidget(pages, 1);
}

void HistoryWindow::build_button_row(QVBoxLayout* root)
{
    auto* buttons = new QHBoxLayout();
    refresh_button = new QPushButton(QStringLiteral("刷新"), this);
    export_csv_button = new QPushButton(QStringLiteral("导出CSV"), this);
    export_xlsx_button = new QPushButton(QStringLiteral("导出Excel"), this);
    status_label = new QLabel(this);
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons->addWidget(refresh_button);
    buttons->addSpacing(10);
    buttons->addWidget(export_csv_button);
    buttons->addWidget(export_xlsx_button);
    buttons->addSpacing(10);
    buttons->addWidget(status_label, 1);
    root->addLayout(buttons);
}

void HistoryWindow::connect_buttons()
{
    connect(refresh_button, &QPushButton::clicked, this, &HistoryWindow::refresh);
    connect(export_csv_button, &QPushButton::clicked, this, &HistoryWindow::export_csv);
    connect(export_xlsx_button, &QPushButton::clicked, this, &HistoryWindow::export_xlsx);
    // The selection model exists since make_table() set the model. Setting another model on the
    // view would create a new selection model, and this connection would stay with the old one.
    connect(runs_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryWindow::show_selected_records);
}

void HistoryWindow::connect_search()
{
    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(kSearchPauseMs);
    connect(search_timer_, &QTimer::timeout, this, &HistoryWindow::search);
    // Each change of the text restarts the single-shot timer, so the search starts 250 ms after
    // the last key. The overload without arguments is chosen because the signal's text is of no
    // use to the timer.
    connect(search_edit, &QLineEdit::textChanged, search_timer_, qOverload<>(&QTimer::start));
    // Return and the choices below search at once, without the pause.
    connect(search_edit, &QLineEdit::returnPressed, this, &HistoryWindow::search);
    connect(platform_combo, &QComboBox::currentIndexChanged, this, &HistoryWindow::search);
    connect(shop_combo, &QComboBox::currentIndexChanged, this, &HistoryWindow::search);
    connect(workstation_combo, &QComboBox::currentIndexChanged, this, &HistoryWindow::search);
    connect(date_box, &QCheckBox::toggled, this, [this](bool on) {
        from_edit->setEnabled(on);
        to_edit->setEnabled(on);
        search();
    });
    connect(from_edit, &QDateEdit::dateChanged, this, &HistoryWindow::search);
    connect(to_edit, &QDateEdit::dateChanged, this, &HistoryWindow::search);
    connect(clear_search_button, &QPushButton::clicked, this, &HistoryWindow::clear_search);
}

void HistoryWindow::set_status(const QString& text, const QString& colour)
{
    status_colour_ = colour;
    QPalette pal = status_label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    status_label->setPalette(pal);
    status_label->setText(text);
}

// Returns a copy, because the model's pointer ends with the next set_runs(). refresh() holds the
// copy across that call, and export_run() holds it while the file dialog runs.
std::optional<RunInfo> HistoryWindow::selected_run() const
{
    const QModelIndexList rows = runs_view->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    if (const RunInfo* run = runs_model->run_at(rows.constFirst().row()))
        return *run;
    return std::nullopt;
}

// Reloads the window from the database and restores the selection. The database is opened on the
// first call and kept; after an error history_ is dropped, so the next refresh tries to open it
// again.
void HistoryWindow::refresh()
{
    // Must be taken before set_runs(), whose reset clears the selection. The run is found again by
    // its id, since rows shift: with one new run on top, a run from row 0 is now in row 1.
    const std::optional<RunInfo> keep = selected_run();
    std::vector<RunInfo> runs;
    try {
        if (!history_)
            history_ = database_.empty() ? history::RunHistory::open_configured()
                                         : std::make_unique<history::RunHistory>(database_);
        runs = history_->runs();
    } catch (const std::exception& e) {
        // A database that cannot be read (a later program's, damaged) is shown, not changed.
        history_.reset();
        runs_model->set_runs({});
        records_model->set_records({});
        export_csv_button->setEnabled(false);
        export_xlsx_button->setEnabled(false);
        set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
        return;
    }
    // From here on the old selection is gone; when the kept run no longer exists, row 0 is
    // selected instead.
    runs_model->set_runs(std::move(runs));
    int row = keep ? runs_model->row_of(keep->id) : -1;
    if (row < 0 && runs_model->rowCount() > 0)
        row = 0;
    if (row >= 0)
        runs_view->selectRow(row);
    // The model reset clears the selection without a selectionChanged signal. With no runs left
    // nothing else would empty the records table or disable the export buttons.
    show_selected_records();
    runs_view->resizeColumnsToContents();
    fill_shop_accounts();
    fill_workstations();
    // Matches on display may be out of date after a reload, so a standing search is run again.
    // This comes after the filter lists are filled, as a filter may have fallen back to its first
    // entry.
    if (current_search())
        search();
}

// Rebuilds the list from the database and keeps the chosen account when it still occurs. If
// reading fails, the list shrinks to its first entry and the error goes to the status line.
void HistoryWindow::fill_shop_accounts()
{
    const QVariant keep = shop_combo->currentData();
    std::vector<std::string> accounts;
    try {
        if (history_)
            accounts = history_->shop_accounts();
    } catch (const std::exception& e) {
        set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
    }
    // clear(), addItem() and setCurrentIndex() would each be able to emit currentIndexChanged and
    // start a search on a half-filled list. refresh() searches afterwards if needed.
    const QSignalBlocker quiet(shop_combo);
    shop_combo->clear();
    shop_combo->addItem(QStringLiteral("全部店铺账号"));
    for (const std::string& a : accounts)
        shop_combo->addItem(u8(a), u8(a));
    // An account chosen before stays chosen; one that has no runs any more falls back to all.
    const int index = keep.isValid() ? shop_combo->findData(keep) : 0;
    // findData() gives -1 for an account that is gone, and the maximum turns that into 0, the
    // entry for all accounts.
    shop_combo->setCurrentIndex(std::max(index, 0));
}

void HistoryWindow::fill_workstations()
{
    const QVariant keep = workstation_combo->currentData();
    std::vector<std::string> names;
    try {
        if (history_)
            names = history_->workstations();
    } catch (const std::exception& e) {
        set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
    }
    // Silenced for the same reason as the shop list: rebuilding must not search.
    const QSignalBlocker quiet(workstation_combo);
    workstation_combo->clear();
    workstation_combo->addItem(QStringLiteral("全部工作站"));
    for (const std::string& n : names)
        workstation_combo->addItem(u8(n), u8(n));
    // With "B" chosen and the names A, B, C, findData() gives 2, as entry 0 stands for all
    // workstations. If B is gone it gives -1 and entry 0 is chosen.
    const int index = keep.isValid() ? workstation_combo->findData(keep) : 0;
    workstation_combo->setCurrentIndex(std::max(index, 0));
}

// Collects the filters into one query, or returns nullopt when none is set; search() takes that as
// the sign to go back to the runs. The row limit is not a criterion.
std::optional<history::RecordSearch> HistoryWindow::current_search() const
{
    history::RecordSearch q;
    q.limit = kMatchRows;
    // Blanks at the ends are dropped, so a field holding nothing but spaces counts as empty.
    q.text = search_edit->text().trimmed().toStdString();
    const QString platform = platform_combo->currentData().toString();
    if (!platform.isEmpty())
        q.platform = history::platform_from_key(platform.toStdString());
    const QVariant shop = shop_combo->currentData();
    if (shop.isValid())
        q.shop_account = shop.toString().toStdString();
    const QVariant workstation = workstation_combo->currentData();
    if (workstation.isValid())
        q.workstation = workstation.toString().toStdString();
    if (date_box->isChecked()) {
        q.from = from_edit->date();
        q.to = to_edit->date();
    }
    // Testing q.from is enough for the dates, because from and to are set together.
    if (q.text.empty() && !q.platform && !q.shop_account && !q.workstation && !q.from)
        return std::nullopt;
    return q;
}

// Applies the current filters, whichever widget called it. It changes the page, the match table
// and the export buttons, and leaves the runs and their selection as they are.
void HistoryWindow::search()
{
    // Cancels a pause still running. Otherwise Return pressed 100 ms after the last key would
    // search now and once more 150 ms later.
    search_timer_->stop();
    const std::optional<history::RecordSearch> q = current_search();
    if (!q) {
        matches_model->set_matches({});
        match_count_label->clear();
        pages->setCurrentIndex(0);
        // Back on the runs page, the exports are possible again if a run is still selected there.
        const bool run = selected_run().has_value();
        export_csv_button->setEnabled(run);
        export_xlsx_button->setEnabled(run);
        return;
    }
    pages->setCurrentIndex(1);
    // The exports take the selected run, which the matches hide.
    export_csv_button->setEnabled(false);
    export_xlsx_button->setEnabled(false);
    // The last refresh() could not open or read the database. The matches page stays in front and
    // says why it is empty.
    if (!history_) {
        matches_model->set_matches({});
        match_count_label->setText(QStringLiteral("历史记录无法打开，不能搜索"));
        return;
    }
    history::SearchResult result;
    try {
        result = history_->search(*q);
    } catch (const std::exception& e) {
        matches_model->set_matches({});
        match_count_label->setText(QStringLiteral("搜索失败"));
        set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
        return;
    }
    // Taken before the matches are moved into the model. The count covers the hits beyond the
    // limit too: a count of 12 with 5 matches gives the text naming both numbers, while 5 with 5
    // names the count alone.
    const auto shown = static_cast<std::int64_t>(result.matches.size());
    if (result.count == 0)
        match_count_label->setText(QStringLiteral("没有找到匹配的记录"));
    else if (result.count > shown)
        match_count_label->setText(
            QStringLiteral("找到 %1 条记录，显示最新的 %2 条（最新的运行在前）:").arg(result.count).arg(shown));
    else
        match_count_label->setText(QStringLiteral("找到 %1 条记录（最新的运行在前）:").arg(result.count));
    matches_model->set_matches(std::move(result.matches));
    matches_view->resizeColumnsToContents();
    // Caps a column at 220 pixels, so one long value cannot push the others out of view: 340
    // becomes 220, 90 stays 90.
    for (int c = 0; c < matches_model->columnCount(); ++c)
        matches_view->setColumnWidth(c, std::min(matches_view->columnWidth(c), 220));
}

void HistoryWindow::clear_search()
{
    {
        // Without the blockers each reset below could start a search with the filters only partly
        // cleared. They end with this block, before the single search() that follows.
        const QSignalBlocker a(search_edit), b(platform_combo), c(shop_combo), d(date_box), e(workstation_combo);
        search_edit->clear();
        platform_combo->setCurrentIndex(0);
        shop_combo->setCurrentIndex(0);
        workstation_combo->setCurrentIndex(0);
        date_box->setChecked(false);
        // The date box is silenced, so its toggled handler does not run and the fields have to be
        // disabled here. Their dates are kept.
        from_edit->setEnabled(false);
        to_edit->setEnabled(false);
    }
    search();
}

// Runs on a change of selection and from refresh(). Without a selected run, or when reading fails,
// the records table is emptied, so records of an earlier run do not stay under another one.
void HistoryWindow::show_selected_records()
{
    const std::optional<RunInfo> run = selected_run();
    // refresh() also comes here while matches are in front; the exports must then stay disabled,
    // as the run they would take is hidden.
    const bool runs_shown = pages->currentIndex() == 0;
    export_csv_button->setEnabled(run.has_value() && runs_shown);
    export_xlsx_button->setEnabled(run.has_value() && runs_shown);
    std::vector<RecordInfo> records;
    if (run && history_) {
        try {
            records = history_->records(run->id);
        } catch (const std::exception& e) {
            set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
        }
    }
    records_model->set_records(std::move(records));
    records_view->resizeColumnsToContents();
    // The upload line is the last, stretched column; keep the others readable.
    for (int c = 0; c + 1 < records_model->columnCount(); ++c)
        records_view->setColumnWidth(c, std::min(records_view->columnWidth(c), 220));
}

void HistoryWindow::export_csv() { export_run(false); }
void HistoryWindow::export_xlsx() { export_run(true); }

// Exports the run selected when the button was pressed: its copy is taken before the dialog opens,
// so the file name offered and the records written belong to the same run.
void HistoryWindow::export_run(bool xlsx)
{
    const std::optional<RunInfo> run = selected_run();
    if (!run || !history_) {
        set_status(QStringLiteral("请先选择一次采集运行"), QStringLiteral("red"));
        return;
    }
    const std::string suffix = xlsx ? "xlsx" : "csv";
    desktop::FileRequest request;
    request.mode = desktop::FileRequest::Mode::Save;
    request.title = xlsx ? QStringLiteral("导出Excel") : QStringLiteral("导出CSV");
    request.suggested_path = QDir(export_folder_).filePath(u8(history::export_file_name(*run, suffix)));
    request.name_filters = {xlsx ? QStringLiteral("Excel 工作簿 (*.xlsx)") : QStringLiteral("CSV 文件 (*.csv)")};
    request.default_suffix = u8(suffix);
    // The dialog runs its own event loop; the window may be gone when it returns.
    QPointer<HistoryWindow> self(this);
    const QString chosen = desktop::choose_file(this, request);
    // The pointer is checked first, and members may be used only after this line, since QPointer
    // turns null when the window is destroyed. An empty text means the dialog was cancelled, which
    // leaves the status line unchanged.
    if (!self || chosen.isEmpty())
        return;
    try {
        // Read from the database by the run's id, not taken from the table. An error here or while
        // writing ends in the status line.
        const std::vector<RecordInfo> records = history_->records(run->id);
        if (xlsx)
            history::export_xlsx(records, fs_path(chosen));
        else
            history::export_csv(records, fs_path(chosen));
        // Remembered after a successful export, so the next dialog starts in the folder that
        // worked.
        export_folder_ = QFileInfo(chosen).absolutePath();
        // The count is filled in first and the path last, so a percent sign followed by a digit in
        // the path is not taken for a placeholder.
        set_status(QStringLiteral("已导出 %1 条记录到 %2").arg(records.size()).arg(QDir::toNativeSeparators(chosen)),
                   QStringLiteral("green"));
    } catch (const std::exception& e) {
        set_status(QString::fromUtf8(e.what()), QStringLiteral("red"));
    }
}

// Keeps one history window per main window: an open one is reloaded and brought to the front, also
// from the minimised state.
void open_history_window(QWidget* main_window)
{
    if (auto* open = main_window->findChild<HistoryWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
        open->refresh();
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    std::filesystem::path database; // empty: the shared database the settings name
    // With no database set, the default path is passed on. Otherwise the path stays empty and the
    // window opens the configured one itself. If the settings cannot be read, an error box appears
    // and no window is built.
    try {
        if (history::history_database().empty())
            database = history::RunHistory::default_path();
    } catch (const std::exception& e) {
        MessageBoxes::error(main_window, QStringLiteral("错误"),
                            QStringLiteral("无法打开历史记录: ") + QString::fromUtf8(e.what()));
        return;
    }
    // The pointer is not kept: the window shows itself, belongs to the main window and deletes
    // itself on closing.
    new HistoryWindow(main_window, database);
}

void install_history_actions()
{
    // Has to run before the action is used. The handler captures nothing and opens the history for
    // the window it is given.
    WindowA::actions().open_history = [](WindowA& w) { open_history_window(&w); };
}

} // namespace censhuo
