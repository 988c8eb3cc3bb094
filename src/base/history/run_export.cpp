/*
 * Turns the records of a run into a CSV file or a workbook at a path the caller chose. Both
 * formats take their cells from export_header and export_row, so they differ only in how a cell is
 * written. The CSV is built in memory and handed to write_file_atomically; the workbook is written
 * by a separately loaded module into a temporary file, which is then renamed over the target.
 * Failures of the module load, the writer, the rename or the file write reach the caller as
 * HistoryError.
 */
#include "base/history/run_export.h"
#include "base/util/file_write.h"

#include "base/util/paths.h"
#include "base/platform/files.h"
#include "base/platform/module_file.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <mutex>
#include <system_error>

namespace censhuo::history {
namespace {


// An apostrophe or a blank does not call for quotes, so a cell that only gained the leading "'"
// stays unquoted.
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

// The apostrophe goes on before the quoting is decided, so it ends up inside the quotes: =A"1
// becomes '=A"1 and is written as "'=A""1". A plain negative number is marked too: -5 is written
// as '-5.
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

using WriteXlsx = void (*)(const char*, const std::vector<std::string>*, const std::vector<std::vector<std::string>>*,
                          const std::vector<double>*, std::string*);

// Does nothing; only its address counts. It lies in the library that holds this code, which lets
// module_path_of find that library's folder whatever the working directory is.
void module_anchor() {}

// The .xlsx writer (xlsx_writer.cpp) is a module file beside this library, loaded
// at the first .xlsx export: the library it uses maps libcrypto, which nothing else
// needs at start.
WriteXlsx xlsx_writer()
{
    // The lock covers the whole load, so two exports at once do not both load the module. A
    // failure throws with write still null, and the next export tries again.
    static std::mutex m;
    static WriteXlsx write = nullptr;
    std::lock_guard lock(m);
    if (write)
        return write;
    const std::filesystem::path folder =
        platform::module_path_of(reinterpret_cast<const void*>(&module_anchor)).parent_path();
    const std::filesystem::path path = folder / platform::module_file_name("censhuo_xlsx");
    std::string error;
    platform::ModuleFile module = platform::ModuleFile::load(path, &error);
    if (!module.loaded())
        throw HistoryError("无法加载 .xlsx 导出模块: " + path_text(path) + ": " + error);
    auto fn = module.function<WriteXlsx>("censhuo_write_xlsx", &error);
    if (!fn)
        throw HistoryError("无法加载 .xlsx 导出模块: " + path_text(path) + ": " + error);
    // The pointer kept in write outlives the local module object, so the module has to stay mapped
    // after this call returns.
    module.keep_loaded();
    write = fn;
    return write;
}

} // namespace

const std::vector<std::string>& export_header()
{
    static const std::vector<std::string> header = {"序号",     "快递单号", "订单号",   "退货原因",
                                                    "退货时间", "店铺名称", "上传状态", "上传内容"};
    return header;
}

// The cells must stay in the order of export_header. seq counts from 0 and the sheet from 1, so
// the record with seq 0 is row "1".
std::vector<std::string> export_row(const RecordInfo& r)
{
    return {std::to_string(r.seq + 1), field_text(r.kuaidino), field_text(r.dingno),
            field_text(r.tuireason),   field_text(r.tuitime),  r.shop_name,
            record_state_text(r.state), r.upload_line};
}

std::string csv_text(const std::vector<RecordInfo>& records)
{
    // Spreadsheet programs recognise UTF-8 by this mark; without it the Chinese text can be read
    // in the local code page.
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
    // Made in the target's own folder so that the rename stays within one file system. On a
    // failure the destructor of part deletes the unfinished file.
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.export-XXXXXX.xlsx"));
    if (!part.open())
        export_failed(file, part.errorString().toStdString());
    // Closing keeps the file and its name, so the writer can open it by path.
    part.close();
    const std::string part_name = part.fileName().toStdString(); // UTF-8, as the library opens it

    std::vector<std::vector<std::string>> rows;
    // Runs parallel to rows: numbers[i] is the numeric form of the first cell of rows[i].
    std::vector<double> numbers;
    rows.reserve(records.size());
    numbers.reserve(records.size());
    for (const RecordInfo& r : records) {
        rows.push_back(export_row(r));
        numbers.push_back(static_cast<double>(r.seq + 1));
    }
    std::string error;
    xlsx_writer()(part_name.c_str(), &export_header(), &rows, &numbers, &error);
    if (!error.empty())
        export_failed(file, error);

    // Replaces an existing target. The error_code form keeps a failure from surfacing as a
    // filesystem_error instead of HistoryError.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(part.fileName().toStdU16String()), file, ec);
    if (ec)
        export_failed(file, ec.message());
}

std::string export_file_name(const RunInfo& run, const std::string& suffix)
{
    std::string account;
    // Unsigned, because the bytes of a UTF-8 character are above 0x7f and as signed values would
    // be negative, hence below 0x20 and replaced. An account "a/b:c." comes out as "a_b_c".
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
