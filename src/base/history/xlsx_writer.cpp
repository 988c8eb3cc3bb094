// The .xlsx writer, a module file of its own (censhuo_xlsx): libxlsxwriter maps
// libcrypto, which the program needs only when a run is exported as .xlsx, so
// run_export.cpp loads this file then instead of every program mapping it at start.
#include "base/platform/module_file.h"

#include <xlsxwriter.h>

#include <string>
#include <vector>

namespace {

struct Failed {
    std::string why;
};

void check(lxw_error rc)
{
    if (rc != LXW_NO_ERROR)
        throw Failed{lxw_strerror(rc)};
}

} // namespace

// Writes header and rows (the first column of a row as a number) to the workbook
// file; "" on success, else the reason.
extern "C" CENSHUO_MODULE_EXPORT void censhuo_write_xlsx(const char* file, const std::vector<std::string>* header,
                                                         const std::vector<std::vector<std::string>>* rows,
                                                         const std::vector<double>* numbers, std::string* error)
{
    error->clear();
    lxw_workbook* book = workbook_new(file);
    if (!book) {
        *error = "无法创建工作簿";
        return;
    }
    bool closed = false;
    try {
        lxw_worksheet* sheet = workbook_add_worksheet(book, "记录");
        if (!sheet)
            throw Failed{"无法创建工作表"};
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        for (std::size_t c = 0; c < header->size(); ++c)
            check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), (*header)[c].c_str(), bold));
        const double widths[] = {6, 20, 24, 24, 20, 16, 10, 70};
        for (std::size_t c = 0; c < std::size(widths); ++c)
            worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), widths[c], nullptr);
        worksheet_freeze_panes(sheet, 1, 0);

        lxw_row_t row = 1;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const std::vector<std::string>& cells = (*rows)[i];
            check(worksheet_write_number(sheet, row, 0, (*numbers)[i], nullptr));
            for (std::size_t c = 1; c < cells.size(); ++c)
                check(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr));
            ++row;
        }
        closed = true;
        check(workbook_close(book));
    } catch (const Failed& f) {
        if (!closed)
            workbook_close(book);
        *error = f.why.empty() ? std::string("写入失败") : f.why;
    } catch (const std::exception& e) {
        if (!closed)
            workbook_close(book);
        *error = e.what();
    }
}
