/*
 * Wraps the SQLite C interface, reached through sqlite(), so that failures surface as HistoryError
 * instead of return codes. A Statement is prepared, bound, stepped while it has rows and read
 * column by column; reset readies it for another round. ReadSnapshot brackets several such reads,
 * and SqliteBackend declares the history operations on one connection.
 */
#pragma once
// What the run history's database code shares between its files: failures as
// HistoryError, one prepared statement, a read snapshot, times, record states.
// Internal to the history library.

#include "base/history/history_backend.h"
#include "base/history/run_history.h"
#include "base/history/sqlite_library.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace censhuo::history::db {

// With a connection, SQLite's own message is added. It describes the latest call on that
// connection, so call this before making another. Pass null when the failure did not come from
// SQLite.
[[noreturn]] inline void fail(sqlite3* db, const std::string& what)
{
    std::string text = "历史记录数据库出错: " + what;
    if (db) {
        text += ": ";
        text += sqlite().errmsg(db);
    }
    throw HistoryError(text);
}

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        // If this throws, the destructor does not run; nothing leaks, since SQLite leaves the
        // statement null when preparing fails.
        if (sqlite().prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            fail(db, "准备语句失败");
    }
    ~Statement() { sqlite().finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the columns read below count from 0.
    void bind(int i, std::int64_t v) { check(sqlite().bind_int64(stmt_, i, v)); }
    void bind(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound. The
        // explicit size keeps embedded zero bytes.
        check(sqlite().bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void bind_null(int i) { check(sqlite().bind_null(stmt_, i)); }
    // A named parameter (":name"); the statement must have it.
    template <typename T>
    void bind(const char* name, const T& v)
    {
        // SQLite answers 0 for a name the statement lacks and sets no error, hence the null
        // connection in the failure.
        const int i = sqlite().bind_parameter_index(stmt_, name);
        if (i == 0)
            fail(nullptr, std::string("语句没有参数 ") + name);
        bind(i, v);
    }
    void bind(int i, const std::optional<std::int64_t>& v) { v ? bind(i, *v) : bind_null(i); }
    void bind(int i, const std::optional<std::string>& v) { v ? bind(i, *v) : bind_null(i); }
    // A record's value keeps its kind: the value columns have no declared type, so
    // SQLite stores text as text and a whole number as a number.
    void bind(int i, const Field& f)
    {
        if (!f)
            bind_null(i);
        else if (const auto* s = std::get_if<std::string>(&*f))
            bind(i, *s);
        else
            bind(i, std::get<std::int64_t>(*f));
    }

    // True while there is a row.
    bool step()
    {
        // Anything but a row or the end throws, a locked database included.
        const int rc = sqlite().step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(db_, "执行语句失败");
    }
    void reset()
    {
        // A statement must be reset before it can be bound again. Reset alone keeps the old
        // values, so they are cleared too, and a parameter left unbound in the next round is NULL
        // instead of a leftover.
        sqlite().reset(stmt_);
        sqlite().clear_bindings(stmt_);
    }

    bool is_null(int c) const { return sqlite().column_type(stmt_, c) == SQLITE_NULL; }
    std::int64_t integer(int c) const { return sqlite().column_int64(stmt_, c); }
    std::optional<std::int64_t> opt_integer(int c) const
    {
        // SQLite reads NULL as the integer 0, so the type is checked first to tell the two apart.
        return is_null(c) ? std::nullopt : std::optional<std::int64_t>(integer(c));
    }
    std::string text(int c) const
    {
        // The text is fetched before its size, because fetching may convert the value and the size
        // must be that of the converted form. NULL gives an empty string; opt_text keeps the
        // difference.
        const auto* p = reinterpret_cast<const char*>(sqlite().column_text(stmt_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite().column_bytes(stmt_, c))) : std::string();
    }
    std::optional<std::string> opt_text(int c) const
    {
        return is_null(c) ? std::nullopt : std::optional<std::string>(text(c));
    }
    Field field(int c) const
    {
        // The type is asked before the value is read, as a conversion could change the answer.
        // Reals and blobs come back as text.
        switch (sqlite().column_type(stmt_, c)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return Value(integer(c));
        default:
            return Value(text(c));
        }
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(db_, "绑定参数失败");
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

inline void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite().exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = "历史记录数据库出错: ";
        text += err ? err : sqlite().errmsg(db);
        // SQLite allocated the message, so SQLite frees it, after it was copied and before the
        // throw. Freeing null does nothing.
        sqlite().free(err);
        throw HistoryError(text);
    }
}

inline QDateTime from_ms(std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(); }

// An invalid time is stored as the present moment.
inline std::int64_t to_ms(const QDateTime& t)
{
    return t.isValid() ? t.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

// The first test that applies decides: a skipped record of a run still going is unfinished, and a
// submitted one of a finished run is accepted only if accepted_all holds.
inline RecordState record_state(bool run_finished, bool skipped, bool submitted, bool accepted_all)
{
    if (!run_finished)
        return RecordState::unfinished;
    if (skipped)
        return RecordState::skipped;
    if (!submitted)
        return RecordState::not_uploaded;
    return accepted_all ? RecordState::accepted : RecordState::submitted;
}

// A read transaction for the length of a scope: everything read in it comes from one
// snapshot, even while another process writes.
class ReadSnapshot {
public:
    // BEGIN takes no snapshot yet; the first read does. SQLite refuses a BEGIN inside a
    // transaction, so two of these cannot overlap on one connection.
    explicit ReadSnapshot(sqlite3* db) : db_(db) { exec(db, "BEGIN"); }
    // Calls SQLite directly and drops the result, because the exec above throws and a destructor
    // must not.
    ~ReadSnapshot() { sqlite().exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* db_;
};

// The history in an SQLite file of this workstation.
class SqliteBackend final : public detail::Backend {
public:
    explicit SqliteBackend(const std::filesystem::path& file);
    ~SqliteBackend() override;
    SqliteBackend(const SqliteBackend&) = delete;
    SqliteBackend& operator=(const SqliteBackend&) = delete;

    int schema_version() const override;
    std::string location() const override;
    bool shared() const override { return false; }

    std::int64_t start_run(const RunStart& start) override;
    void set_shop_name(std::int64_t run, const std::string& shop_name) override;
    void add_records(std::int64_t run, const ReturnBatch& batch, const std::string& shop_name,
                     const std::vector<bool>& skipped) override;
    void finish_run(std::int64_t run, const RunEnd& end) override;

    std::vector<RunInfo> runs() const override;
    std::optional<RunInfo> run(std::int64_t id) const override;
    std::vector<RecordInfo> records(std::int64_t run) const override;
    SearchResult search(const RecordSearch& search) const override;
    std::vector<std::string> shop_accounts() const override;
    std::vector<std::string> workstations() const override;
    bool line_accepted(const std::string& upload_line, const std::string& vorn_account) const override;
    bool import_run(const RunInfo&, const std::vector<RecordInfo>&, const std::string&) override
    {
        // Refuses before touching the arguments or the file.
        throw HistoryError("历史记录数据库出错: 只能把历史记录导入共享数据库（PostgreSQL）");
    }

private:
    void write(const std::function<void()>& body);

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

} // namespace censhuo::history::db
