#pragma once
// The history window ("历史记录"): every recorded collection run, newest first, the
// selected run's records below it, and export of that run to CSV or .xlsx; a search
// over every run's records by text, platform, shop account and dates. It only reads
// the history database; the runs write it.

#include "base/history/run_history.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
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

namespace censhuo {

// The runs, one row each, in the order given (newest first).
class RunsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_runs(std::vector<history::RunInfo> runs);
    const history::RunInfo* run_at(int row) const;
    int row_of(std::int64_t id) const; // -1 when absent

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The text of one cell, as the table shows it.
    static QString cell_text(const history::RunInfo& run, int column);

private:
    std::vector<history::RunInfo> runs_;
};

// The records of one run, with the columns of the export.
class RecordsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_records(std::vector<history::RecordInfo> records);
    const std::vector<history::RecordInfo>& records() const { return records_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<history::RecordInfo> records_;
};

// The records a search found, with the run each came from.
class MatchesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_matches(std::vector<history::RecordMatch> matches);
    const std::vector<history::RecordMatch>& matches() const { return matches_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString cell_text(const history::RecordMatch& match, int column);

private:
    std::vector<history::RecordMatch> matches_;
};

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the database, fills the tables, selects the newest run and shows itself,
    // transient for parent. Deletes itself when closed.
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
    // account (item data: the account; the first item, all, has none) and the dates
    // of the run's start when date_box is checked.
    QLineEdit* search_edit = nullptr;
    QComboBox* platform_combo = nullptr;
    QComboBox* shop_combo = nullptr;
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

    // What the save dialog is asked.
    struct SaveDialogRequest {
        QString title;
        QString suggested_path; // folder and file name
        QString name_filter;
        QString default_suffix;
    };
    // Returns the chosen file, or an empty text when the dialog was cancelled.
    using SaveDialog = std::function<QString(QWidget* parent, const SaveDialogRequest&)>;
    // Tests answer the dialog here; an empty function restores the real dialog.
    static void set_save_dialog(SaveDialog dialog);

private:
    void show_selected_records();
    void fill_shop_accounts();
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
