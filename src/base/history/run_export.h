#pragma once
// Export of one run's records to CSV and to .xlsx, for spreadsheet programs.

#include "base/history/run_history.h"

#include <filesystem>
#include <string>
#include <vector>

namespace censhuo::history {

// The columns of both exports: 序号, 快递单号, 订单号, 退货原因, 退货时间, 店铺名称,
// 上传状态, 上传内容. The four record fields read as in the upload line ("None" for an
// absent value), so a row holds what the back office was sent.
const std::vector<std::string>& export_header();
std::vector<std::string> export_row(const RecordInfo& record);

// The CSV text: UTF-8 with a byte order mark, lines ended by CR LF, a field quoted
// when it holds a quote, comma, CR or LF (quotes doubled). A field that a spreadsheet
// would take for a formula (starting with = + - @, tab or CR) gets a leading "'".
std::string csv_text(const std::vector<RecordInfo>& records);

// Writes the file whole or not at all: a failure leaves an existing file as it was.
// Both throw HistoryError.
void export_csv(const std::vector<RecordInfo>& records, const std::filesystem::path& file);
// One sheet "记录": the header, then one row per record; 序号 as a number, every
// other cell as text (order and tracking numbers stay exact, nothing is a formula).
void export_xlsx(const std::vector<RecordInfo>& records, const std::filesystem::path& file);

// A file name for the run's export: platform, shop account and start time, with
// characters that a file name cannot hold replaced by "_".
std::string export_file_name(const RunInfo& run, const std::string& suffix);

} // namespace censhuo::history
