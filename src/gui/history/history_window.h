#pragma once
// The history window ("历史记录"): every recorded collection run, newest first, the
// selected run's records below it, and export of that run to CSV or .xlsx. It only
// reads the history database; the runs write it.

#include "base/history/run_history.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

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
    void export_run(bool xlsx);

    std::filesystem::path database_;
    std::unique_ptr<history::RunHistory> history_;
    QString export_folder_;
    QString status_colour_;
};

// The main window's "历史记录" action: the history window of that main window, made
// when there is none, else brought to the front with its runs read again.
void open_history_window(QWidget* main_window);

// Gives the main window's "历史记录" button its action.
void install_history_actions();

} // namespace censhuo
