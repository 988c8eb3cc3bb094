/*
 * Turns runs, the records of one run and search matches into the cell and header text that Qt
 * table views ask for. Each model holds its rows in a vector that its setter replaces whole inside
 * a model reset, so attached views read the new rows afterwards. Runs are formatted by a switch on
 * the column number, records come straight from history::export_row, and matches combine run
 * fields with reordered values of that export row. Bad indexes and unhandled roles give an empty
 * QVariant.
 */
#include "gui/history/history_models.h"

#include "base/history/run_export.h"

#include <QDateTime>

#include <iterator>
#include <optional>
#include <string>

namespace censhuo {
namespace {

using history::RecordInfo;
using history::RecordMatch;
using history::RunInfo;

// The workstation comes last: the columns before it keep their places.
const char* const kRunColumns[] = {"开始时间", "结束时间", "平台", "店铺账号", "店铺名称", "售后", "拦截",
                                   "记录数",   "跳过",     "成功", "失败",     "结果",     "工作站"};
// Taken from the array, so a heading added there widens the table by itself. The switch in
// RunsModel::cell_text and the alignment range in RunsModel::data go by position and have to be
// changed along with it.
constexpr int kRunColumnCount = static_cast<int>(std::size(kRunColumns));

const char* const kMatchColumns[] = {"采集开始", "采集结束", "平台",     "店铺账号", "店铺名称",
                                     "快递单号", "订单号",   "上传状态", "退货原因", "退货时间"};
constexpr int kMatchColumnCount = static_cast<int>(std::size(kMatchColumns));

QString u8(const std::string& s) { return QString::fromStdString(s); }

QString time_text(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A missing count gives a blank cell, while a count of zero is shown as "0".
QString count_text(const std::optional<std::int64_t>& n) { return n ? QString::number(*n) : QString(); }

} // namespace

// ---- runs ----

void RunsModel::set_runs(std::vector<RunInfo> runs)
{
    // The views must hear of the reset before the vector changes and again after it. It also drops
    // their selection and current index, so a caller that wants to keep a row selected has to
    // select it again.
    beginResetModel();
    runs_ = std::move(runs);
    endResetModel();
}

// The pointer leads into runs_ and is valid until the next set_runs(); whoever needs the run for
// longer must copy it. An invalid index has row -1 and so ends in nullptr here.
const RunInfo* RunsModel::run_at(int row) const
{
    if (row < 0 || row >= static_cast<int>(runs_.size()))
        return nullptr;
    return &runs_[static_cast<std::size_t>(row)];
}

int RunsModel::row_of(std::int64_t id) const
{
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

int RunsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(runs_.size());
}

int RunsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRunColumnCount; }

QString RunsModel::cell_text(const RunInfo& run, int column)
{
    switch (column) {
    case 0:
        return time_text(run.started);
    case 1:
        return run.finished ? time_text(*run.finished) : QString();
    case 2:
        return u8(history::platform_name(run.platform));
    case 3:
        return u8(run.shop_account);
    case 4:
        return run.shop_name ? u8(*run.shop_name) : QString();
    case 5:
        return count_text(run.after_sales_count);
    case 6:
        return count_text(run.intercept_count);
    case 7:
        return QString::number(run.record_count);
    case 8:
        return QString::number(run.skipped_count);
    case 9:
    case 10: {
        // Blank when nothing was submitted; "未知" when the result could not be read.
        if (!run.lines_sent)
            return QString();
        // With lines sent, a success count of 3 shows "3", and an absent count shows "未知" instead
        // of a blank.
        const auto& n = column == 9 ? run.success_count : run.failure_count;
        return n ? QString::number(*n) : QStringLiteral("未知");
    }
    case 11:
        // The stored result is shown once the run has an end time; until then the cell reads
        // "未完成", matching the blank end time in column 1.
        return run.finished ? u8(run.result) : QStringLiteral("未完成");
    case 12:
        return u8(run.workstation);
    default:
        return {};
    }
}

QVariant RunsModel::data(const QModelIndex& index, int role) const
{
    const RunInfo* run = run_at(index.row());
    if (!run)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell_text(*run, index.column());
    // Columns 5 to 10 are the six number columns, from 售后 to 失败; right alignment puts their digits
    // under each other.
    if (role == Qt::TextAlignmentRole && index.column() >= 5 && index.column() <= 10)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant RunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal && section >= 0 && section < kRunColumnCount)
        return QString::fromUtf8(kRunColumns[section]);
    return {};
}

// ---- records ----

void RecordsModel::set_records(std::vector<RecordInfo> records)
{
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

int RecordsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const
{
    // The width follows the export's header, so a column added to the export appears here without
    // a change. data() relies on export_row() giving at least that many values.
    return parent.isValid() ? 0 : static_cast<int>(history::export_header().size());
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= rowCount() || index.column() < 0 || index.column() >= columnCount())
        return {};
    // The whole export row is built for one cell, so the cost of a repaint grows with the number
    // of visible cells.
    const std::vector<std::string> row = history::export_row(records_[static_cast<std::size_t>(index.row())]);
    const QString text = u8(row[static_cast<std::size_t>(index.column())]);
    if (role == Qt::ToolTipRole)
        return text;
    if (role == Qt::DisplayRole) {
        // One line per table row; the tool tip shows the value as it is.
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QStringLiteral("↵"));
        return shown;
    }
    return {};
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    const auto& header = history::export_header();
    if (section < 0 || section >= static_cast<int>(header.size()))
        return {};
    return u8(header[static_cast<std::size_t>(section)]);
}

// ---- search matches ----

void MatchesModel::set_matches(std::vector<RecordMatch> matches)
{
    beginResetModel();
    matches_ = std::move(matches);
    endResetModel();
}

int MatchesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(matches_.size());
}

int MatchesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kMatchColumnCount; }

// Picks from the export row by position, since this table orders the fields differently: column 5
// (快递单号) is row[1], while column 4 (店铺名称) is row[5]. A change in the order of export_row() must be
// followed here, or values land under the wrong headings.
QString MatchesModel::cell_text(const RecordMatch& m, int column)
{
    // The record's fields as the export shows them: 序号, 快递单号, 订单号, 退货原因,
    // 退货时间, 店铺名称, 上传状态, 上传内容.
    const std::vector<std::string> row = history::export_row(m.record);
    switch (column) {
    case 0:
        return time_text(m.started);
    case 1:
        return m.finished ? time_text(*m.finished) : QString();
    case 2:
        return u8(history::platform_name(m.platform));
    case 3:
        return u8(m.shop_account);
    case 4:
        return u8(row[5]);
    case 5:
        return u8(row[1]);
    case 6:
        return u8(row[2]);
    case 7:
        return u8(row[6]);
    case 8:
        return u8(row[3]);
    case 9:
        return u8(row[4]);
    default:
        return {};
    }
}

QVariant MatchesModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= rowCount() || index.column() < 0 || index.column() >= columnCount())
        return {};
    const QString text = cell_text(matches_[static_cast<std::size_t>(index.row())], index.column());
    if (role == Qt::ToolTipRole)
        return text;
    if (role == Qt::DisplayRole) {
        // Line breaks are replaced in a copy for display, so a value "a\nb" shows as "a↵b" while
        // the tool tip keeps both lines.
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QStringLiteral("↵"));
        return shown;
    }
    return {};
}

QVariant MatchesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kMatchColumnCount)
        return {};
    return QString::fromUtf8(kMatchColumns[section]);
}

} // namespace censhuo
