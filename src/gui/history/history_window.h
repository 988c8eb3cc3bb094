#pragma once
// The history window ("历史记录"): every recorded collection run, newest first, the
// selected run's records below it, and export of that run to CSV or .xlsx; a search
// over every run's records by text, platform, shop account and dates. It only reads
// the history database; the runs write it. The export's file is chosen through
// desktop::choose_file (tests answer it there).

#include "base/history/run_history.h"
#include "gui/history/history_models.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace censhuo {

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the database (the SQLite file; an empty path: the configured history,
    // which may be the shared database), fills the tables, selects the newest run and
    // shows itself, transient for parent. Deletes itself when closed.
    HistoryWindow(QWidget* parent, std::filesystem::path database);

    QTableView* runs_view = nullptr;
    QTableView* records_view = nullptr;
    RunsModel* runs_model = nullptr;
    RecordsModel* records_model = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* export_csv_button = nullptr;
    QPushButton* export_xlsx_button = nullptr;
    QLabel* status_label = nullptr;

    // The search: text, platform (item data: the platform key, empty for all), shop
    // account (item data: the account; the first item, all, has none), workstation
    // (the same) and the dates of the run's start when date_box is checked.
    QLineEdit* search_edit = nullptr;
    QComboBox* platform_combo = nullptr;
    QComboBox* shop_combo = nullptr;
    QComboBox* workstation_combo = nullptr;
    QCheckBox* date_box = nullptr;
    QDateEdit* from_edit = nullptr;
    QDateEdit* to_edit = nullptr;
    QPushButton* clear_search_button = nullptr;
    QLabel* match_count_label = nullptr;
    QStackedWidget* pages = nullptr; // the runs, or the matches while a search is set
    QTableView* matches_view = nullptr;
    MatchesModel* matches_model = nullptr;

    // Rows a search shows at most; the count covers every match.
    static constexpr std::size_t kMatchRows = 500;

    // The search the fields describe; nullopt when none is set (the runs are shown).
    std::optional<history::RecordSearch> current_search() const;
    // Runs the search now (typing runs it after a short pause).
    void search();
    // Empties every search field and shows the runs again.
    void clear_search();

    // Reads the runs again, keeping the selected run selected when it is still there.
    void refresh();
    // The selected run, if any.
    std::optional<history::RunInfo> selected_run() const;
    void export_csv();
    void export_xlsx();

    // The status line and its colour name ("green", "red", "blue").
    void set_status(const QString& text, const QString& colour);
    QString status_colour() const { return status_colour_; }

private:
    // The constructor's parts, in the order it calls them.
    void build_search_row(QVBoxLayout* root);
    void build_pages(QVBoxLayout* root);
    void build_button_row(QVBoxLayout* root);
    void connect_buttons();
    void connect_search();

    void show_selected_records();
    void fill_shop_accounts();
    void fill_workstations();
    void export_run(bool xlsx);

    std::filesystem::path database_;
    std::unique_ptr<history::RunHistory> history_;
    QString export_folder_;
    QString status_colour_;
    QTimer* search_timer_ = nullptr;
};

// The main window's "历史记录" action: the history window of that main window, made
// when there is none, else brought to the front with its runs read again.
void open_history_window(QWidget* main_window);

// Gives the main window's "历史记录" button its action.
void install_history_actions();

} // namespace censhuo
