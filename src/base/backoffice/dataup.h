#pragma once
// The batch uploader: writes a ReturnBatch as the back office's import lines,
// logs in through the shared service browser, pastes the lines into the
// batch-import page, submits them and reads the success and failure counts.
//
// Module state is process-wide and unlocked: one upload runs at a time (the
// collection button stays disabled while a run goes). A run among several at
// once gives its thread a state of its own (ThreadState); their uploads share
// the one service browser (UploadTurn).

#include "base/browser/browser_page.h"
#include "base/backoffice/import_report.h"
#include "base/backoffice/return_batch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace censhuo::dataup {

// What the last upload came to, beyond its true/false result: a caller must not
// take an import that may have gone through for one that surely did not.
enum class ImportStatus {
    none,      // no upload has run in this process
    done,      // nothing to upload, or the page's counts show every record imported
    failed,    // nothing was submitted, or the back office refused or counted failures
    uncertain, // the batch was submitted but its result could not be read
};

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
    ImportStatus last_import = ImportStatus::none;
    // Uploads started in this process, and the counts the last upload's result
    // page showed, as its digits; absent when the page gave none (nothing
    // submitted, no result page, "未知").
    std::uint64_t imports = 0;
    std::optional<std::string> last_success_count;
    std::optional<std::string> last_failure_count;
    // One of several runs at once (a ThreadState's): the upload fills a tab of
    // its own and submits in its turn.
    bool among_others = false;
};
// The calling thread's own state while a ThreadState lives on it, else the
// process-wide one.
State& state();

// Gives the calling thread a state of its own while it lives: a run among
// several at once keeps its shop name, lists, vorn account and last import
// apart from the others'.
class ThreadState {
public:
    ThreadState();
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

private:
    State own_;
    State* previous_;
};

// Runs at once share the one service browser. Each upload fills the import
// form in a tab of its own, so the page waits of several uploads overlap, while
// the back office gets one batch at a time: the service login goes one at a
// time, and the submits go in the order the uploads began (the order their
// collections finished). A turn is taken when an upload begins; wait() blocks
// until every turn taken before it has ended (and says once that it waits). A
// turn ends with its object, whether it waited or not, so an upload that fails
// before its submit holds nobody up.
class UploadTurn {
public:
    UploadTurn();
    ~UploadTurn();
    UploadTurn(const UploadTurn&) = delete;
    UploadTurn& operator=(const UploadTurn&) = delete;
    void wait();

private:
    std::uint64_t ticket_;
};

// The last upload as a caller that finds the uploader by name sees it.
ImportReport last_import();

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
// or failed; otherwise true only when the result page's counts show every record
// imported. state().last_import tells a refused import from one that may have
// gone through.
std::optional<bool> main(bool is_from_caller = false);

namespace detail {
// The upload on a logged-in page, from the empty-batch check to the result
// (no login, no clean-up); main runs it between the two. Sets state().last_import.
// With a turn the form is filled in a new tab of the page's browser (closed at
// the end) and submitted once the turn has come.
bool upload_on_page(BrowserPage& page, UploadTurn* turn = nullptr);

// What the browser shows after the submit, beside the HTML: read by one script
// (probe_result_page) so that a page without counts can be told apart.
struct ResultPage {
    std::string href;              // the document's own address ("chrome-error://..." for an error page)
    std::string ready_state;       // document.readyState
    std::optional<int> status;     // HTTP status of the document, when the browser tells it
    bool form_still_shown = false; // the import form's document was never replaced
};
// Nothing when the page cannot be asked (it is gone, or gives no answer).
std::optional<ResultPage> probe_result_page(BrowserPage& page);
// Marks the import form's document, so that a later probe sees whether a result
// page replaced it. Failures are ignored: the mark only explains a missing result.
void mark_form_page(BrowserPage& page);

// What the result page says: the line to print and how the import went.
struct ImportOutcome {
    std::string line;
    ImportStatus status = ImportStatus::failed;
    // The counts as the page showed them (digits), whatever the status.
    std::optional<std::string> success_count;
    std::optional<std::string> failure_count;
    // Said after `line` when both counts were read and do not add up to the lines
    // sent: how many were sent, taken, refused and left unaccounted for.
    std::optional<std::string> count_gap_line;
    bool result() const { return status == ImportStatus::done; }
};
// lines_sent: the lines of the submitted text. Counts that do not add up to it
// confirm nothing: some lines went unaccounted for (or the page counted lines
// that were never sent), so the import is uncertain whatever the counts say.
ImportOutcome read_import_result(const std::optional<std::string>& html,
                                 const std::optional<ResultPage>& page = std::nullopt,
                                 std::optional<std::size_t> lines_sent = std::nullopt);

// Printed after every upload whose batch was submitted but whose result could not be read.
inline constexpr const char* kMaybeImported =
    "⚠️ 这批数据可能已经导入 vorn 系统：请先在 vorn 后台核对本次导入的结果，再决定是否重新上传，以免重复导入";

// The "成功：" and "失败：" counts of a result page, each absent when not found.
std::pair<std::optional<std::string>, std::optional<std::string>> import_counts(const std::string& html);

// The decimal digits right after the first occurrence of marker that is
// followed by at least one digit; nothing when there is no such occurrence.
std::optional<std::string> count_after(const std::string& html, const std::string& marker);

// The script that fills the text area when typing fails; the text enters it as
// a JSON string literal.
std::string fill_script(const std::string& text);
} // namespace detail

} // namespace censhuo::dataup
