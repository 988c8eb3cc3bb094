#include "base/history/run_export.h"
#include "base/util/file_write.h"

#include "base/util/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <system_error>

namespace censhuo::history {
namespace {


bool needs_quotes(const std::string& v)
{
    return v.find_first_of("\",\r\n") != std::string::npos;
}

// Spreadsheet programs run a cell that starts like this as a formula; a buyer's
// reason text must never do that on the operator's machine.
bool looks_like_formula(const std::string& v)
{
    return !v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r');
}

void append_csv_field(std::string& out, const std::string& value)
{
    std::string v = looks_like_formula(value) ? "'" + value : value;
    if (!needs_quotes(v)) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

[[noreturn]] void export_failed(const std::filesystem::path& file, const std::string& why)
{
    throw HistoryError("导出失败: " + path_text(file) + ": " + why);
}

void check_xlsx(lxw_error rc, const std::filesystem::path& file)
{
    if (rc != LXW_NO_ERROR)
        export_failed(file, lxw_strerror(rc));
}

} // namespace

const std::vector<std::string>& export_header()
{
    static const std::vector<std::string> header = {"序号",     "快递单号", "订单号",   "退货原因",
                                                    "退货时间", "店铺名称", "上传状态", "上传内容"};
    return header;
}

std::vector<std::string> export_row(const RecordInfo& r)
{
    return {std::to_string(r.seq + 1), field_text(r.kuaidino), field_text(r.dingno),
            field_text(r.tuireason),   field_text(r.tuitime),  r.shop_name,
            record_state_text(r.state), r.upload_line};
}

std::string csv_text(const std::vector<RecordInfo>& records)
{
    std::string out = "\xEF\xBB\xBF";
    auto line = [&out](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out += ',';
            append_csv_field(out, fields[i]);
        }
        out += "\r\n";
    };
    line(export_header());
    for (const RecordInfo& r : records)
        line(export_row(r));
    return out;
}

void export_csv(const std::vector<RecordInfo>& records, const std::filesystem::path& file)
{
    const std::string text = csv_text(records);
    try {
        write_file_atomically(file, FileAccess::usual, text);
    } catch (const FileWriteError& e) {
        export_failed(file, e.what());
    }
}

void export_xlsx(const std::vector<RecordInfo>& records, const std::filesystem::path& file)
{
    // The library writes the target as it goes; write beside it and move it in place
    // only when the workbook is complete.
    const QFileInfo target(qt_path(file));
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.export-XXXXXX.xlsx"));
    if (!part.open())
        export_failed(file, part.errorString().toStdString());
    part.close();
    const std::string part_name = part.fileName().toStdString(); // UTF-8, as the library opens it

    lxw_workbook* book = workbook_new(part_name.c_str());
    if (!book)
        export_failed(file, "无法创建工作簿");
    bool closed = false;
    try {
        lxw_worksheet* sheet = workbook_add_worksheet(book, "记录");
        if (!sheet)
            export_failed(file, "无法创建工作表");
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        const auto& header = export_header();
        for (std::size_t c = 0; c < header.size(); ++c)
            check_xlsx(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), header[c].c_str(), bold), file);
        const double widths[] = {6, 20, 24, 24, 20, 16, 10, 70};
        for (std::size_t c = 0; c < std::size(widths); ++c)
            worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
        worksheet_freeze_panes(sheet, 1, 0);

        lxw_row_t row = 1;
        for (const RecordInfo& r : records) {
            const std::vector<std::string> cells = export_row(r);
            check_xlsx(worksheet_write_number(sheet, row, 0, static_cast<double>(r.seq + 1), nullptr), file);
            for (std::size_t c = 1; c < cells.size(); ++c)
                check_xlsx(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr),
                           file);
            ++row;
        }
        closed = true;
        check_xlsx(workbook_close(book), file);
    } catch (...) {
        if (!closed)
            workbook_close(book);
        throw;
    }

    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(part.fileName().toStdU16String()), file, ec);
    if (ec)
        export_failed(file, ec.message());
}

std::string export_file_name(const RunInfo& run, const std::string& suffix)
{
    std::string account;
    for (unsigned char c : run.shop_account) {
        const bool bad = c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) !=
                                                      std::string_view::npos;
        account += bad ? '_' : static_cast<char>(c);
    }
    // No leading dot (a hidden file) or blank; no trailing dot or blank (Windows drops them).
    while (!account.empty() && (account.front() == '.' || account.front() == ' '))
        account.erase(account.begin());
    while (!account.empty() && (account.back() == '.' || account.back() == ' '))
        account.pop_back();
    if (account.empty())
        account = "_";
    const std::string when = run.started.toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    return platform_name(run.platform) + "_" + account + "_" + when + "." + suffix;
}

} // namespace censhuo::history
