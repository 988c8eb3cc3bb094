#pragma once
// One libpq connection with the program's bounds, and statements whose every value is
// a bound parameter (PQexecParams, text format). Failures are HistoryError; no
// message ever carries a password. Internal to the history library.
//
// Bounds, so that a database that is slow or gone never hangs the program:
// - connect_timeout=5 (seconds, per address tried);
// - statement_timeout=15 s and lock_timeout=10 s for every statement, and
//   idle_in_transaction_session_timeout=60 s on the server;
// - TCP keepalives on both ends: keepalives_idle=10, keepalives_interval=5,
//   keepalives_count=3 (the client's options and the server's tcp_keepalives_*
//   for this session), tcp_user_timeout=30 s, and client_connection_check_interval
//   of 5 s on the server: a peer that vanishes is noticed within about 25-30 s;
//   a process that dies closes its socket and is noticed at once.

#include "base/history/run_history.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace censhuo::history::pg {

// The values of one statement ($1, $2, ...), as text; an absent value is NULL.
class Params {
public:
    Params& add(const std::string& v)
    {
        values_.emplace_back(v);
        return *this;
    }
    Params& add(const char* v) { return add(std::string(v)); }
    Params& add(std::int64_t v)
    {
        values_.emplace_back(std::to_string(v));
        return *this;
    }
    Params& add(int v) { return add(static_cast<std::int64_t>(v)); }
    Params& add(bool v) { return add(std::string(v ? "true" : "false")); }
    Params& add(const std::optional<std::int64_t>& v)
    {
        v ? add(*v) : add_null();
        return *this;
    }
    Params& add(const std::optional<std::string>& v)
    {
        v ? add(*v) : add_null();
        return *this;
    }
    Params& add_null()
    {
        values_.emplace_back(std::nullopt);
        return *this;
    }
    const std::vector<std::optional<std::string>>& values() const { return values_; }

private:
    std::vector<std::optional<std::string>> values_;
};

// A statement's rows, freed when it goes out of scope.
class Result {
public:
    explicit Result(pg_result* r) : r_(r) {}
    ~Result();
    Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const;
    bool is_null(int row, int col) const;
    std::string text(int row, int col) const;
    std::optional<std::string> opt_text(int row, int col) const;
    std::int64_t integer(int row, int col) const;
    std::optional<std::int64_t> opt_integer(int row, int col) const;
    bool boolean(int row, int col) const;

private:
    pg_result* r_;
};

class Connection {
public:
    // Connects to the URI with the bounds above (the same for the history and for a
    // shop's lease). application_name is shown to the database's administrators
    // (pg_stat_activity).
    explicit Connection(const std::string& uri, const std::string& application_name = "censhuo");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One statement with its values bound. Throws HistoryError.
    Result exec(const std::string& sql, const Params& params = {});
    // Statements without values (the schema's steps, BEGIN, COMMIT).
    void exec_script(const std::string& sql);
    // Runs body in one transaction: committed when it returns, rolled back when it throws.
    template <class F>
    void in_transaction(F&& body)
    {
        exec_script("BEGIN");
        try {
            body();
            exec_script("COMMIT");
        } catch (...) {
            rollback_quietly();
            throw;
        }
    }
    // The server still answers (a cheap round trip).
    bool alive();

    const std::string& location() const { return location_; }

private:
    void rollback_quietly();

    pg_conn* conn_ = nullptr;
    std::string location_; // the URI without its password
};

// The PostgreSQL error text with any echo of the connection text redacted.
std::string describe_failure(const std::string& what, const std::string& location, const std::string& detail);

} // namespace censhuo::history::pg
