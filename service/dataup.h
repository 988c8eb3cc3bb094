#pragma once
// The batch uploader: writes a ReturnBatch as the back office's import lines,
// logs in through the shared service browser, pastes the lines into the
// batch-import page, submits them and reads the success and failure counts.
//
// Module state is process-wide and unlocked: one upload runs at a time (the
// collection button stays disabled while a run goes).

#include "browser/browser_page.h"
#include "common/return_batch.h"

#include <optional>
#include <string>
#include <vector>

namespace censhuo::dataup {

// The module's process-wide state. Callers change it only through the
// operations below; tests read it.
struct State {
    std::string shopname = "生意好";
    std::vector<Field> dingno;
    std::vector<Field> tuitime;
    std::vector<Field> kuaidino;
    std::vector<Field> tuireason;
    std::string vorn_username;
    std::string vorn_password;
};
State& state();

// Stores the vorn account for the caller's run; the password is never printed.
void set_vorn_account(const std::string& username, const std::string& password);

// Stores the shop name written as the last field of every line.
void set_shop_name(const std::string& name);

// The upload text: one line per record, "kuaidino;;dingno;;tuireason;;tuitime;;shopname",
// lines joined by a line feed, none after the last. Values go out as they are.
std::string format_batch_data();

// Sleep, wait for the document to finish loading (failures ignored), sleep 1 s.
void safe_wait_page_stable(BrowserPage& page, double wait_time = 2);

// The page's HTML; a read that fails because the page was reloaded under it is
// retried. Nothing when max_retries is 0.
std::optional<std::string> safe_get_html(BrowserPage& page, int max_retries = 3,
                                         double retry_delay = 2);

// Replaces the module's lists with the given ones and runs the caller's upload.
std::optional<bool> process_page_data(std::vector<Field> page_dingno,
                                      std::vector<Field> page_tuitime,
                                      std::vector<Field> page_kuaidino,
                                      std::vector<Field> page_tuireason);

// Logs in and uploads the module's lists. Absent when the login did not happen
// or failed; otherwise whether the import looks successful.
std::optional<bool> main(bool is_from_caller = false);

namespace detail {
// The upload on a logged-in page, from the empty-batch check to the result
// (no login, no clean-up); main runs it between the two.
bool upload_on_page(BrowserPage& page);

// What the result page says: the line to print and the result.
struct ImportOutcome {
    std::string line;
    bool result = false;
};
ImportOutcome read_import_result(const std::optional<std::string>& html);

// The decimal digits right after the first occurrence of marker that is
// followed by at least one digit; nothing when there is no such occurrence.
std::optional<std::string> count_after(const std::string& html, const std::string& marker);

// The script that fills the text area when typing fails; the text enters it as
// a JSON string literal.
std::string fill_script(const std::string& text);
} // namespace detail

} // namespace censhuo::dataup
