/*
 * Keeps runs and their records in a SQLite file and gives callers one front, RunHistory, which
 * passes its calls to the backend chosen at opening: that file or a PostgreSQL database. Opening
 * the file brings its schema up to date before any query is made. A run is begun by start_run,
 * filled by set_shop_name and add_records, and closed by finish_run, after which those three
 * refuse it. The writes here run inside in_transaction, so each takes effect whole or not at all.
 * The state of a record is not stored but worked out on reading from its skipped flag and the row
 * of its run.
 */
#include "base/history/run_history.h"

#include "base/history/history_db.h"
#include "base/history/history_settings.h"
#include "base/util/paths.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace censhuo::history {

using namespace db;
namespace {

// There is one hook for the whole process, not one per database, so a hook that is set runs in the
// transactions of every open SqliteBackend.
std::mutex hook_mutex;
std::function<void()> before_commit_hook; // guarded by hook_mutex



// SQLite keeps this number in the database file itself. A new file reads 0, which makes migrate
// begin with the first step.
int user_version(sqlite3* db)
{
    Statement s(db, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// Copies the hook under the lock and calls it after release, so a hook may itself call
// set_before_commit_hook without a deadlock.
void run_before_commit_hook()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = before_commit_hook;
    }
    if (hook)
        hook();
}

// BEGIN IMMEDIATE takes the write lock at once, so two processes that write at the
// same time wait for each other (busy time-out) instead of failing half way.
void in_transaction(sqlite3* db, const std::function<void()>& body)
{
    // Stays outside the try: if BEGIN fails, no transaction of ours is open and there is nothing
    // to roll back.
    exec(db, "BEGIN IMMEDIATE");
    try {
        body();
        // Runs when the body's changes are made but not yet committed; a hook that throws
        // therefore undoes all of them.
        run_before_commit_hook();
        exec(db, "COMMIT");
    } catch (...) {
        // The result is ignored on purpose of the rethrow below: the caller gets the first error,
        // not one from the rollback.
        sqlite().exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}



// Steps of the schema. Never change a step that has shipped: add one.
const std::vector<std::string> kMigrations = {
    // 0 -> 1
    R"sql(
CREATE TABLE runs (
    id                INTEGER PRIMARY KEY,
    platform          TEXT    NOT NULL,
    shop_account      TEXT    NOT NULL,
    vorn_account      TEXT    NOT NULL DEFAULT '',
    shop_name         TEXT,
    started_ms        INTEGER NOT NULL,
    finished_ms       INTEGER,
    after_sales_count INTEGER,
    intercept_count   INTEGER,
    lines_sent        INTEGER,
    success_count     INTEGER,
    failure_count     INTEGER,
    accepted_all      INTEGER NOT NULL DEFAULT 0 CHECK (accepted_all IN (0, 1)),
    result            TEXT    NOT NULL DEFAULT ''
);
CREATE INDEX runs_newest ON runs (started_ms DESC, id DESC);
CREATE TABLE records (
    run_id      INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    seq         INTEGER NOT NULL,
    dingno,
    tuitime,
    kuaidino,
    tuireason,
    shop_name   TEXT    NOT NULL,
    upload_line TEXT    NOT NULL,
    skipped     INTEGER NOT NULL DEFAULT 0 CHECK (skipped IN (0, 1)),
    PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE INDEX records_by_line ON records (upload_line);
)sql",
    // 1 -> 2: the search of the history window. A trigram index finds any part of a
    // tracking number, order number or shop name without reading every record; its row
    // id is the record's key (run id in the high 32 bits, seq in the low 32), kept in
    // step with the records by triggers. The shop account filter reads runs by account.
    R"sql(
CREATE VIRTUAL TABLE records_text USING fts5 (kuaidino, dingno, shop_name, tokenize = 'trigram');
INSERT INTO records_text (rowid, kuaidino, dingno, shop_name)
    SELECT (run_id << 32) + seq, kuaidino, dingno, shop_name FROM records;
CREATE TRIGGER records_text_insert AFTER INSERT ON records BEGIN
    INSERT INTO records_text (rowid, kuaidino, dingno, shop_name)
        VALUES ((new.run_id << 32) + new.seq, new.kuaidino, new.dingno, new.shop_name);
END;
CREATE TRIGGER records_text_delete AFTER DELETE ON records BEGIN
    DELETE FROM records_text WHERE rowid = (old.run_id << 32) + old.seq;
END;
CREATE TRIGGER records_text_update AFTER UPDATE OF run_id, seq, kuaidino, dingno, shop_name ON records BEGIN
    DELETE FROM records_text WHERE rowid = (old.run_id << 32) + old.seq;
    INSERT INTO records_text (rowid, kuaidino, dingno, shop_name)
        VALUES ((new.run_id << 32) + new.seq, new.kuaidino, new.dingno, new.shop_name);
END;
CREATE INDEX runs_by_shop ON runs (shop_account, started_ms);
)sql",
    // 2 -> 3: the workstation that ran each run (empty for the runs before it).
    R"sql(
ALTER TABLE runs ADD COLUMN workstation TEXT NOT NULL DEFAULT '';
CREATE INDEX runs_by_workstation ON runs (workstation, started_ms);
)sql",
};

// read_run fetches these columns by position, 0 to 16, so a change of order or a new column must
// be made in both places. The text stops after FROM so that callers can append their own WHERE or
// ORDER BY. The two counts are taken from the records at each read and so also hold for a run
// still in progress.
constexpr const char* kRunColumns =
    "SELECT id, platform, shop_account, vorn_account, shop_name, started_ms, finished_ms, after_sales_count,"
    " intercept_count, lines_sent, success_count, failure_count, result, accepted_all,"
    " (SELECT count(*) FROM records WHERE run_id = runs.id),"
    " (SELECT count(*) FROM records WHERE run_id = runs.id AND skipped = 1), workstation"
    " FROM runs";

// Expects a statement built from kRunColumns that stands on a row. Columns that may be NULL become
// empty optionals, which keeps "not known" apart from 0; an empty finished means the run has not
// ended.
RunInfo read_run(const Statement& s)
{
    RunInfo r;
    r.id = s.integer(0);
    // An unknown key can only come from a later program, which the version check keeps out.
    r.platform = platform_from_key(s.text(1)).value_or(Platform::pdd);
    r.shop_account = s.text(2);
    r.vorn_account = s.text(3);
    r.shop_name = s.opt_text(4);
    r.started = from_ms(s.integer(5));
    if (!s.is_null(6))
        r.finished = from_ms(s.integer(6));
    r.after_sales_count = s.opt_integer(7);
    r.intercept_count = s.opt_integer(8);
    r.lines_sent = s.opt_integer(9);
    r.success_count = s.opt_integer(10);
    r.failure_count = s.opt_integer(11);
    r.result = s.text(12);
    r.accepted_all = s.integer(13) != 0;
    r.record_count = s.integer(14);
    r.skipped_count = s.integer(15);
    r.workstation = s.text(16);
    return r;
}




} // namespace

// Builds a LIKE pattern that finds the text anywhere, with the wildcards in it taken literally:
// 50%_a becomes %50\%\_a%. SQLite has no escape character by default, so a query there must say
// ESCAPE '\'. Empty input gives %%, which matches any text that is not NULL.
std::string contains_pattern(const std::string& text)
{
    std::string p = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            p += '\\';
        p += c;
    }
    p += '%';
    return p;
}

// These keys are stored in runs.platform. Changing one would leave existing rows with a key that
// platform_from_key no longer knows, and read_run would show them as pdd.
std::string platform_key(Platform platform)
{
    switch (platform) {
    case Platform::pdd:
        return "pdd";
    case Platform::dy:
        return "dy";
    case Platform::tb:
        return "tb";
    }
    return "pdd";
}

// Looks the key up by trying platform_key on each listed platform, so the two cannot disagree. A
// platform added to the enumeration has to be added to this list as well. The match is exact,
// including case.
std::optional<Platform> platform_from_key(const std::string& key)
{
    for (Platform p : {Platform::pdd, Platform::dy, Platform::tb})
        if (platform_key(p) == key)
            return p;
    return std::nullopt;
}

// The name for people, also the first part of an export's file name; what the database stores is
// platform_key.
std::string platform_name(Platform platform)
{
    switch (platform) {
    case Platform::pdd:
        return "拼多多";
    case Platform::dy:
        return "抖音";
    case Platform::tb:
        return "淘宝";
    }
    return "";
}

// The wording for the 上传状态 column of the exports. The empty string is reached only by a value
// outside the enumeration.
std::string record_state_text(RecordState state)
{
    switch (state) {
    case RecordState::unfinished:
        return "未完成";
    case RecordState::not_uploaded:
        return "未上传";
    case RecordState::skipped:
        return "已跳过";
    case RecordState::submitted:
        return "已提交";
    case RecordState::accepted:
        return "已导入";
    }
    return "";
}

// Accepts nothing but the digits 0 to 9: a sign, a blank or a thousands separator gives nullopt
// rather than a partial number. Leading zeros are allowed, so "007" is 7.
std::optional<std::int64_t> count_from_text(const std::string& digits)
{
    if (digits.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The maximum ends in 5807:
        // with v = 922337203685477580 a final 7 still fits, as (max - 7) / 10 equals v, while an 8
        // gives a limit one lower and is refused.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// True only if both counts are known and account for every line: 12 sent, 12 succeeded, 0 failed.
// With 11 succeeded and 0 failed it is false, as one line is unexplained; it is also false for a
// run that sent nothing.
bool accepts_all_lines(std::optional<std::int64_t> lines_sent, const ImportCounts& counts)
{
    return lines_sent && *lines_sent > 0 && counts.failure && *counts.failure == 0 && counts.success &&
           *counts.success == *lines_sent;
}

namespace detail {

const std::vector<std::string>& migrations() { return kMigrations; }

// The version is the number of steps already taken, so it is also the index of the next one: a
// database at 1 with three steps runs steps[1], becomes 2, runs steps[2] and becomes 3. A step and
// its new version commit together, so an interruption leaves the database at a whole version from
// which the next opening goes on.
int migrate(sqlite3* db, const std::vector<std::string>& steps)
{
    const int target = static_cast<int>(steps.size());
    int version = user_version(db);
    // Comes before any write, so a database from a newer program is left as it is.
    if (version > target)
        throw HistoryError("历史记录数据库的版本 " + std::to_string(version) + " 比本程序支持的版本 " +
                           std::to_string(target) + " 新，请使用新版程序");
    while (version < target) {
        in_transaction(db, [&] {
            // Another process may have taken this step meanwhile; read again under the lock.
            version = user_version(db);
            if (version >= target)
                return;
            exec(db, steps[static_cast<std::size_t>(version)].c_str());
            exec(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        });
        // Read back rather than counted up, because another process may have moved the version
        // further.
        version = user_version(db);
    }
    return version;
}

// An empty function removes the hook. A transaction that has already taken its copy still runs the
// old one.
void set_before_commit_hook(std::function<void()> hook)
{
    std::lock_guard lock(hook_mutex);
    before_commit_hook = std::move(hook);
}

// Guards the indexing in add_records, which uses one index for all lists of the batch and for the
// flags. An empty skipped is valid and means that no record was skipped.
void check_batch(const ReturnBatch& batch, const std::vector<bool>& skipped)
{
    if (!batch.consistent())
        throw HistoryError("历史记录数据库出错: 记录的四个列表长度不一致");
    if (!skipped.empty() && skipped.size() != batch.size())
        throw HistoryError("历史记录数据库出错: 跳过标记与记录数量不一致");
}

std::unique_ptr<Backend> open_sqlite(const std::filesystem::path& file) { return std::make_unique<SqliteBackend>(file); }

} // namespace detail

db::SqliteBackend::SqliteBackend(const std::filesystem::path& file) : file_(file)
{
    const std::string name = path_text(file);
    const int rc = sqlite().open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = "历史记录数据库出错: 无法打开 " + name;
        // SQLite can return a handle even when opening fails; it carries the error text and still
        // has to be closed. Closing a null handle does nothing.
        if (db_)
            text += std::string(": ") + sqlite().errmsg(db_);
        sqlite().close(db_);
        db_ = nullptr;
        throw HistoryError(text);
    }
    // The destructor does not run for an object whose constructor throws, so the handle must be
    // closed here.
    try {
        // Set first, so that the statements below, the migration included, wait up to 10 seconds
        // for another process that holds the lock.
        sqlite().busy_timeout(db_, 10000);
        // SQLite leaves foreign keys off by default and the setting belongs to the connection.
        // Without it, deleting a run would leave its records behind, because ON DELETE CASCADE
        // would not act.
        exec(db_, "PRAGMA foreign_keys = ON");
        // Write-ahead log: the history window reads while a collection writes. FULL
        // makes a commit durable before the call returns.
        exec(db_, "PRAGMA journal_mode = WAL");
        exec(db_, "PRAGMA synchronous = FULL");
        detail::migrate(db_, detail::migrations());
    } catch (...) {
        sqlite().close(db_);
        db_ = nullptr;
        throw;
    }
}

db::SqliteBackend::~SqliteBackend() { sqlite().close(db_); }

int db::SqliteBackend::schema_version() const { return user_version(db_); }

std::string db::SqliteBackend::location() const { return path_text(file_); }

// Calls must not be nested: SQLite refuses a BEGIN inside an open transaction. That is why helpers
// such as require_open_run work on the handle and open none themselves.
void db::SqliteBackend::write(const std::function<void()>& body) { in_transaction(db_, body); }

// Leaves finished_ms NULL, which is what marks the run as open for the later calls. The id is
// returned only once the commit has succeeded; otherwise write throws.
std::int64_t db::SqliteBackend::start_run(const RunStart& start)
{
    std::int64_t id = 0;
    write([&] {
        Statement s(db_, "INSERT INTO runs (platform, shop_account, vorn_account, started_ms, workstation)"
                         " VALUES (?1, ?2, ?3, ?4, ?5)");
        s.bind(1, platform_key(start.platform));
        s.bind(2, start.shop_account);
        s.bind(3, start.vorn_account);
        s.bind(4, to_ms(start.started));
        s.bind(5, start.workstation);
        s.step();
        // This value belongs to the connection, so inserts by other processes do not disturb it.
        // It equals runs.id because that column is the INTEGER PRIMARY KEY.
        id = sqlite().last_insert_rowid(db_);
    });
    return id;
}

namespace {

// The run must exist and not have ended: later writes would change what an ended
// run says it sent.
void require_open_run(sqlite3* db, std::int64_t run)
{
    // Called inside the caller's write transaction, so no other process can end the run between
    // this check and the write that follows.
    Statement s(db, "SELECT finished_ms FROM runs WHERE id = ?1");
    s.bind(1, run);
    if (!s.step())
        throw HistoryError("历史记录数据库出错: 没有编号为 " + std::to_string(run) + " 的运行");
    if (!s.is_null(0))
        throw HistoryError("历史记录数据库出错: 运行 " + std::to_string(run) + " 已结束");
}

} // namespace

// Changes the row of the run only; records already added keep the shop name they were added with.
void db::SqliteBackend::set_shop_name(std::int64_t run, const std::string& shop_name)
{
    write([&] {
        require_open_run(db_, run);
        Statement s(db_, "UPDATE runs SET shop_name = ?2 WHERE id = ?1");
        s.bind(1, run);
        s.bind(2, shop_name);
        s.step();
    });
}

void db::SqliteBackend::add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                             const std::vector<bool>& skipped)
{
    // Checked before the transaction, so a malformed batch never takes the write lock.
    detail::check_batch(batch, skipped);
    write([&] {
        require_open_run(db_, run);
        // Continues the numbering of earlier batches: with seq 0 to 4 stored, a batch of three
        // gets 5, 6 and 7. For a run without records max is NULL and coalesce makes the start 0.
        // The write lock keeps a second writer from getting the same numbers.
        Statement next(db_, "SELECT coalesce(max(seq) + 1, 0) FROM records WHERE run_id = ?1");
        next.bind(1, run);
        next.step();
        const std::int64_t first = next.integer(0);
        Statement s(db_,
                    "INSERT INTO records (run_id, seq, dingno, tuitime, kuaidino, tuireason, shop_name, upload_line,"
                    " skipped) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            s.bind(1, run);
            s.bind(2, first + static_cast<std::int64_t>(i));
            s.bind(3, batch.dingno[i]);
            s.bind(4, batch.tuitime[i]);
            s.bind(5, batch.kuaidino[i]);
            s.bind(6, batch.tuireason[i]);
            s.bind(7, shop_name);
            // Stored as finished text because line_accepted later looks for exactly this string.
            s.bind(8, upload_line(batch, i, shop_name));
            s.bind(9, std::int64_t{!skipped.empty() && skipped[i] ? 1 : 0});
            s.step();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next record needs this.
            s.reset();
        }
    });
}

void db::SqliteBackend::finish_run(std::int64_t run, const RunEnd& end)
{
    write([&] {
        require_open_run(db_, run);
        // Without an upload these stay empty and are stored as NULL, which records() tells apart
        // from an upload of 0 lines. With 10 records of which 2 were skipped, lines_sent is 8, and
        // accepted_all becomes 1 only for 8 successes and 0 failures.
        std::optional<std::int64_t> lines_sent;
        ImportCounts counts;
        if (end.upload) {
            // The upload sends every record of the run that was not skipped.
            Statement n(db_, "SELECT count(*) FROM records WHERE run_id = ?1 AND skipped = 0");
            n.bind(1, run);
            n.step();
            lines_sent = n.integer(0);
            counts = *end.upload;
        }
        Statement s(db_,
                    "UPDATE runs SET finished_ms = ?2, after_sales_count = ?3, intercept_count = ?4, lines_sent = ?5,"
                    " success_count = ?6, failure_count = ?7, accepted_all = ?8, result = ?9 WHERE id = ?1");
        s.bind(1, run);
        s.bind(2, to_ms(end.finished));
        s.bind(3, end.after_sales_count);
        s.bind(4, end.intercept_count);
        s.bind(5, lines_sent);
        s.bind(6, counts.success);
        s.bind(7, counts.failure);
        s.bind(8, std::int64_t{accepts_all_lines(lines_sent, counts) ? 1 : 0});
        s.bind(9, end.result);
        s.step();
    });
}

std::vector<RunInfo> db::SqliteBackend::runs() const
{
    // Newest first; the id settles the order of runs that started in the same millisecond.
    Statement s(db_, (std::string(kRunColumns) + " ORDER BY started_ms DESC, id DESC").c_str());
    std::vector<RunInfo> out;
    while (s.step())
        out.push_back(read_run(s));
    return out;
}

std::optional<RunInfo> db::SqliteBackend::run(std::int64_t id) const
{
    Statement s(db_, (std::string(kRunColumns) + " WHERE id = ?1").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return read_run(s);
}

std::vector<RecordInfo> db::SqliteBackend::records(std::int64_t run) const
{
    // One read transaction: the run and its records from the same snapshot, even
    // while another process ends the run.
    exec(db_, "BEGIN");
    // Ends the transaction on every way out, the early return and exceptions included. Statement s
    // is declared later and so is destroyed before the COMMIT. The result is ignored, since a
    // destructor should not throw.
    struct End {
        sqlite3* db;
        ~End() { sqlite().exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db_};
    // The parameter run hides the method of that name, hence this->. As the first read after
    // BEGIN, this query fixes the snapshot that the records are then read from.
    const std::optional<RunInfo> info = this->run(run);
    if (!info)
        return {};
    Statement s(db_,
                "SELECT seq, dingno, tuitime, kuaidino, tuireason, shop_name, upload_line, skipped FROM records"
                " WHERE run_id = ?1 ORDER BY seq");
    s.bind(1, run);
    std::vector<RecordInfo> out;
    while (s.step()) {
        RecordInfo r;
        r.seq = s.integer(0);
        r.dingno = s.field(1);
        r.tuitime = s.field(2);
        r.kuaidino = s.field(3);
        r.tuireason = s.field(4);
        r.shop_name = s.text(5);
        r.upload_line = s.text(6);
        // The flags are passed by position: run finished, record skipped, lines uploaded, all
        // accepted. Three of them come from the run, so records of one run differ in state only
        // through skipped.
        r.state = record_state(info->finished.has_value(), s.integer(7) != 0, info->lines_sent.has_value(),
                               info->accepted_all);
        out.push_back(std::move(r));
    }
    return out;
}

// Asks whether the same line already went through under this account, in any run of this database.
// Acceptance is known per run, not per line: a single failure in an upload leaves accepted_all at
// 0, and then none of its lines count here.
bool db::SqliteBackend::line_accepted(const std::string& line, const std::string& vorn_account) const
{
    Statement s(db_,
                "SELECT 1 FROM records JOIN runs ON runs.id = records.run_id"
                " WHERE records.upload_line = ?1 AND records.skipped = 0 AND runs.vorn_account = ?2"
                " AND runs.finished_ms IS NOT NULL AND runs.accepted_all = 1 LIMIT 1");
    s.bind(1, line);
    s.bind(2, vorn_account);
    return s.step();
}

// ---- RunHistory: the configured backend ----

RunHistory::RunHistory(const std::filesystem::path& file) : file_(file), backend_(detail::open_sqlite(file)) {}

// Takes over a backend that is already open; file_ stays empty, as there need be no local file.
RunHistory::RunHistory(std::unique_ptr<detail::Backend> backend) : backend_(std::move(backend)) {}

RunHistory::~RunHistory() = default;

// An empty setting means the local file, a PostgreSQL address the shared database. Anything else
// is refused rather than taken for a file path, so a mistyped address does not quietly start a new
// local history. The text is redacted in the message because a connection address can contain a
// password.
std::unique_ptr<RunHistory> RunHistory::open(const std::string& database)
{
    if (database.empty())
        return std::make_unique<RunHistory>(default_path());
    if (!is_postgres_uri(database))
        throw HistoryError("历史记录数据库设置 history_database 不是 PostgreSQL 连接地址（应以 postgresql:// 开头）: " +
                           redact_connection_text(database));
    return std::unique_ptr<RunHistory>(new RunHistory(detail::open_postgres(database)));
}

std::unique_ptr<RunHistory> RunHistory::open_configured() { return open(history_database()); }

std::filesystem::path RunHistory::default_path() { return user_folder() / "history.sqlite3"; }

std::string RunHistory::location() const { return backend_->location(); }
bool RunHistory::shared() const { return backend_->shared(); }
int RunHistory::schema_version() const { return backend_->schema_version(); }

// A workstation named by the caller is kept; an empty one is filled in on a copy. Both backends
// thus receive the name ready to store.
std::int64_t RunHistory::start_run(const RunStart& start)
{
    if (!start.workstation.empty())
        return backend_->start_run(start);
    RunStart named = start;
    named.workstation = workstation_name();
    return backend_->start_run(named);
}

void RunHistory::set_shop_name(std::int64_t run, const std::string& shop_name) { backend_->set_shop_name(run, shop_name); }

// Adds no checks of its own; for the SQLite file, the batch lengths and the open run are checked
// in the backend, the latter under the write lock.
void RunHistory::add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                             const std::vector<bool>& skipped)
{
    backend_->add_records(run, batch, shop_name, skipped);
}

void RunHistory::finish_run(std::int64_t run, const RunEnd& end) { backend_->finish_run(run, end); }
std::vector<RunInfo> RunHistory::runs() const { return backend_->runs(); }
std::optional<RunInfo> RunHistory::run(std::int64_t id) const { return backend_->run(id); }
std::vector<RecordInfo> RunHistory::records(std::int64_t run) const { return backend_->records(run); }
SearchResult RunHistory::search(const RecordSearch& search) const { return backend_->search(search); }
std::vector<std::string> RunHistory::shop_accounts() const { return backend_->shop_accounts(); }
std::vector<std::string> RunHistory::workstations() const { return backend_->workstations(); }

bool RunHistory::line_accepted(const std::string& upload_line, const std::string& vorn_account) const
{
    return backend_->line_accepted(upload_line, vorn_account);
}

bool RunHistory::import_run(const RunInfo& run, const std::vector<RecordInfo>& records, const std::string& key)
{
    return backend_->import_run(run, records, key);
}

} // namespace censhuo::history
