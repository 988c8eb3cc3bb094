#pragma once
// The history window's three tables as models: the runs, the records of one run,
// and the records a search found.

#include "base/history/run_history.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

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

} // namespace censhuo
