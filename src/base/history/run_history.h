#pragma once
// The run history: every collection run with its records and the line sent for each,
// in an SQLite database in the per-user folder, or in a PostgreSQL database that
// several workstations share (setting history_database).
//
// Each write is one transaction, committed before the call returns, so a process
// that dies keeps every earlier run; the run it was in keeps what was committed and
// stays without an end. One RunHistory is one connection: use it from one thread.
// Several connections (a collection in one process, the history window in another)
// may use the same file at once.

#include "base/backoffice/return_batch.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace censhuo::history {

// Any failure of the database: opening, a schema from a later program, a write that
// did not commit, a call about a run that does not exist or has already ended.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Platform { pdd, dy, tb };

// The key stored in the database ("pdd", "dy", "tb") and back.
std::string platform_key(Platform platform);
std::optional<Platform> platform_from_key(const std::string& key);
// The platform's name as the windows show it: "拼多多", "抖音", "淘宝".
std::string platform_name(Platform platform);

struct RunStart {
    Platform platform = Platform::pdd;
    std::string shop_account;
    // The vorn user name the run uploads with (never the password); empty when none.
    std::string vorn_account;
    QDateTime started;
    // The workstation that runs it; empty: this workstation (workstation_name()).
    std::string workstation;
};

// What the back office's import result said. A count that could not be read ("未知",
// no result page, digits beyond 64 bits) is absent.
struct ImportCounts {
    std::optional<std::int64_t> success;
    std::optional<std::int64_t> failure;
};

// A count as the uploader reads it: decimal digits only, else absent.
std::optional<std::int64_t> count_from_text(const std::string& digits);

struct RunEnd {
    QDateTime finished;
    std::optional<std::int64_t> after_sales_count;
    std::optional<std::int64_t> intercept_count;
    // Present when the run submitted its records that were not skipped to the import;
    // absent when nothing was submitted (Taobao, a failed login, nothing to send).
    std::optional<ImportCounts> upload;
    std::string result; // e.g. "采集完成"
};

struct RunInfo {
    std::int64_t id = 0;
    Platform platform = Platform::pdd;
    std::string shop_account;
    std::string vorn_account;
    std::string workstation; // empty for runs recorded before workstations were kept
    std::optional<std::string> shop_name;
    QDateTime started;
    std::optional<QDateTime> finished; // absent: still running, or the process died
    std::optional<std::int64_t> after_sales_count;
    std::optional<std::int64_t> intercept_count;
    std::int64_t record_count = 0;
    std::int64_t skipped_count = 0;
    // Lines submitted to the import; absent when nothing was submitted.
    std::optional<std::int64_t> lines_sent;
    std::optional<std::int64_t> success_count;
    std::optional<std::int64_t> failure_count;
    std::string result;
    // The back office took every line this run submitted (see accepts_all_lines).
    bool accepted_all = false;
};

enum class RecordState {
    unfinished,   // the run has not ended (or its process died)
    not_uploaded, // the run submitted nothing
    skipped,      // left out: an earlier run's import already took this line
    submitted,    // sent, but the counts do not show that every line was taken
    accepted,     // sent, and the import took every line of the run
};
// "未完成", "未上传", "已跳过", "已提交", "已导入".
std::string record_state_text(RecordState state);

struct RecordInfo {
    std::int64_t seq = 0; // 0-based position in the run
    Field dingno;
    Field tuitime;
    Field kuaidino;
    Field tuireason;
    std::string shop_name;   // the shop name the line carries
    std::string upload_line; // the line that was (or would have been) sent
    RecordState state = RecordState::unfinished;
};

// What the history window searches: every criterion that is set must hold.
struct RecordSearch {
    // Any part of a tracking number, an order number or the shop name a record's line
    // carries; ends trimmed, case of Latin letters ignored, every character literal
    // (% and _ too). Blank: any record.
    std::string text;
    std::optional<Platform> platform;
    std::optional<std::string> shop_account; // exact
    std::optional<std::string> workstation;  // exact
    // The run's start, local dates, both days included.
    std::optional<QDate> from;
    std::optional<QDate> to;
    // At most this many matches come back, newest run first; the count covers all.
    std::size_t limit = 500;
};

struct RecordMatch {
    std::int64_t run_id = 0;
    Platform platform = Platform::pdd;
    std::string shop_account;
    std::string workstation;
    QDateTime started;
    std::optional<QDateTime> finished;
    RecordInfo record;
};

struct SearchResult {
    std::int64_t count = 0; // every record that matches
    std::vector<RecordMatch> matches;
};

// The LIKE pattern that finds text anywhere in a value, with the escape character
// backslash: "%", "_" and backslash in the text match only themselves.
std::string contains_pattern(const std::string& text);

// Whether a run's import took every line it submitted. The back office reports only
// two counts, never which lines failed, so only an import with no failure whose
// success count equals the lines sent tells that a given line was taken; any other
// outcome (failures, unreadable counts, a success count that differs) takes none.
bool accepts_all_lines(std::optional<std::int64_t> lines_sent, const ImportCounts& counts);

namespace detail {
class Backend;
}

class RunHistory {
public:
    // Opens the SQLite database, creating the file when missing, and brings its schema
    // up to date. A database written by a later program (higher schema version) is
    // refused and left as it is.
    explicit RunHistory(const std::filesystem::path& file);
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // The history named by a history_database value: empty means the SQLite file at
    // default_path(); a PostgreSQL connection URI ("postgresql://...", "postgres://...")
    // the shared database, its schema created or brought up to date on first use.
    static std::unique_ptr<RunHistory> open(const std::string& database);
    // open() with the configured history_database (see history_settings.h).
    static std::unique_ptr<RunHistory> open_configured();

    // ~/.censhuo_software/history.sqlite3 (the folder is created when missing).
    static std::filesystem::path default_path();

    // The SQLite file; empty for a shared database.
    const std::filesystem::path& file() const { return file_; }
    // Where the history is, for messages: the file, or the database's URI without
    // its password.
    std::string location() const;
    // Whether this is the shared (PostgreSQL) database.
    bool shared() const;
    int schema_version() const;

    // A new run without an end; its id.
    std::int64_t start_run(const RunStart& start);
    void set_shop_name(std::int64_t run, const std::string& shop_name);
    // Appends the batch's records after those already added, each with its upload line
    // for shop_name. skipped, when given, runs parallel to the batch and marks records
    // left out of the upload. A batch whose lists differ in length is refused whole.
    void add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                     const std::vector<bool>& skipped = {});
    // Ends the run once; a second end is refused.
    void finish_run(std::int64_t run, const RunEnd& end);

    // Newest first (start time, then id).
    std::vector<RunInfo> runs() const;
    std::optional<RunInfo> run(std::int64_t id) const;
    // In the order they were added.
    std::vector<RecordInfo> records(std::int64_t run) const;

    // The records that match, newest run first and in their order within a run.
    SearchResult search(const RecordSearch& search) const;
    // Every shop account that has a run, in order.
    std::vector<std::string> shop_accounts() const;
    // Every workstation name that has a run, in order (runs without one left out).
    std::vector<std::string> workstations() const;

    // Whether a finished run uploading with vorn_account submitted this exact line and
    // its import took every line it submitted.
    bool line_accepted(const std::string& upload_line, const std::string& vorn_account) const;

    // Copies a run of another history (with its records as read there) into this
    // shared database once: `key` names it for good, and a run already copied under
    // that key is left alone. True when it was added. Refused for an SQLite file.
    bool import_run(const RunInfo& run, const std::vector<RecordInfo>& records, const std::string& key);

private:
    explicit RunHistory(std::unique_ptr<detail::Backend> backend);

    std::filesystem::path file_;
    std::unique_ptr<detail::Backend> backend_;
};

namespace detail {
// Step i brings the schema from version i to version i + 1 (PRAGMA user_version).
const std::vector<std::string>& migrations();
// Runs the steps the database still lacks, each in its own transaction together with
// its version; a failing step leaves the database at the version before it. Returns
// the version reached. Throws HistoryError for a database newer than the steps.
int migrate(sqlite3* db, const std::vector<std::string>& steps);
// Called inside every write transaction just before it commits (tests stop a process there).
void set_before_commit_hook(std::function<void()> hook);
} // namespace detail

} // namespace censhuo::history
