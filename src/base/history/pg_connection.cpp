#include "base/history/pg_connection.h"

#include "base/history/history_settings.h"

#include "base/platform/system_library.h"

#include <libpq-fe.h>

#include <QString>

namespace censhuo::history::pg {

namespace {

// Server settings of every session (see the header for why these numbers). The
// server's notices ("... already exists, skipping" from the schema's bookkeeping)
// would reach the tools' error stream on every connection; warnings still do.
constexpr const char* kSessionOptions =
    "-c statement_timeout=15000 -c lock_timeout=10000 -c idle_in_transaction_session_timeout=60000"
    " -c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5 -c tcp_keepalives_count=3"
    " -c client_connection_check_interval=5000 -c client_min_messages=warning";

// libpq is loaded at the first connection, not with the program: it maps libssl
// and libcrypto, which a workstation with the SQLite history never needs.
#define CENSHUO_PQ_FUNCTIONS(X)                                                                                        \
    X(clear)                                                                                                           \
    X(connectdbParams)                                                                                                 \
    X(errorMessage)                                                                                                    \
    X(exec)                                                                                                            \
    X(execParams)                                                                                                      \
    X(finish)                                                                                                          \
    X(getisnull)                                                                                                       \
    X(getlength)                                                                                                       \
    X(getvalue)                                                                                                        \
    X(ntuples)                                                                                                         \
    X(resultErrorMessage)                                                                                              \
    X(resultStatus)                                                                                                    \
    X(status)

// The functions of the loaded library, named without their "PQ".
struct Libpq {
    platform::SystemLibrary file{"libpq", 5};
#define CENSHUO_PQ_SLOT(name) decltype(&::PQ##name) name = nullptr;
    CENSHUO_PQ_FUNCTIONS(CENSHUO_PQ_SLOT)
#undef CENSHUO_PQ_SLOT

    Libpq()
    {
#define CENSHUO_PQ_BIND(name) file.bind(name, "PQ" #name);
        CENSHUO_PQ_FUNCTIONS(CENSHUO_PQ_BIND)
#undef CENSHUO_PQ_BIND
    }
};

const Libpq& pq()
{
    // A failed load throws and is tried again at the next connection.
    try {
        static const Libpq loaded;
        return loaded;
    } catch (const platform::SystemLibraryError& e) {
        if (e.symbol().empty())
            throw HistoryError("历史记录数据库出错: 无法加载 PostgreSQL 客户端库 " + e.file() + ": " + e.detail());
        throw HistoryError("历史记录数据库出错: PostgreSQL 客户端库 " + e.file() + " 缺少 " + e.symbol());
    }
}

std::string trimmed(const char* text)
{
    return text ? QString::fromUtf8(text).trimmed().toStdString() : std::string();
}

} // namespace

std::string describe_failure(const std::string& what, const std::string& location, const std::string& detail)
{
    std::string text = "历史记录数据库出错: " + what + "（" + location + "）";
    if (!detail.empty())
        text += ": " + redact_connection_text(detail);
    return text;
}

Result::~Result() { pq().clear(r_); }

int Result::rows() const { return pq().ntuples(r_); }

bool Result::is_null(int row, int col) const { return pq().getisnull(r_, row, col) != 0; }

std::string Result::text(int row, int col) const
{
    return std::string(pq().getvalue(r_, row, col), static_cast<std::size_t>(pq().getlength(r_, row, col)));
}

std::optional<std::string> Result::opt_text(int row, int col) const
{
    return is_null(row, col) ? std::nullopt : std::optional<std::string>(text(row, col));
}

std::int64_t Result::integer(int row, int col) const
{
    const std::string t = text(row, col);
    try {
        return std::stoll(t);
    } catch (const std::exception&) {
        throw HistoryError("历史记录数据库出错: 不是整数: " + t);
    }
}

std::optional<std::int64_t> Result::opt_integer(int row, int col) const
{
    return is_null(row, col) ? std::nullopt : std::optional<std::int64_t>(integer(row, col));
}

bool Result::boolean(int row, int col) const { return text(row, col) == "t"; }

Connection::Connection(const std::string& uri, const std::string& application_name)
    : location_(redact_connection_text(uri))
{
    // Keywords after dbname override what the URI says, so the bounds always hold.
    const char* keywords[] = {"dbname",
                              "connect_timeout",
                              "client_encoding",
                              "application_name",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "options",
                              nullptr};
    const char* values[] = {uri.c_str(), "5",  "UTF8", application_name.c_str(), "1", "10", "5", "3", "30000",
                            kSessionOptions, nullptr};
    conn_ = pq().connectdbParams(keywords, values, 1);
    if (!conn_)
        throw HistoryError(describe_failure("无法连接", location_, "内存不足"));
    if (pq().status(conn_) != CONNECTION_OK) {
        const std::string detail = trimmed(pq().errorMessage(conn_));
        pq().finish(conn_);
        conn_ = nullptr;
        throw HistoryError(describe_failure("无法连接", location_, detail));
    }
}

Connection::~Connection() { pq().finish(conn_); }

namespace {

// A result that is no success becomes the failure, with the server's own text.
Result checked(PGresult* raw, pg_conn* conn, const std::string& location)
{
    Result r(raw);
    const ExecStatusType status = raw ? pq().resultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return r;
    std::string detail = trimmed(raw ? pq().resultErrorMessage(raw) : nullptr);
    if (detail.empty())
        detail = trimmed(pq().errorMessage(conn));
    const bool lost = pq().status(conn) != CONNECTION_OK;
    throw HistoryError(describe_failure(lost ? "与数据库的连接已断开" : "执行语句失败", location, detail));
}

} // namespace

Result Connection::exec(const std::string& sql, const Params& params)
{
    std::vector<const char*> values;
    values.reserve(params.values().size());
    for (const auto& v : params.values())
        values.push_back(v ? v->c_str() : nullptr);
    return checked(pq().execParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                nullptr, 0),
                   conn_, location_);
}

void Connection::exec_script(const std::string& sql) { checked(pq().exec(conn_, sql.c_str()), conn_, location_); }

void Connection::rollback_quietly()
{
    if (pq().status(conn_) == CONNECTION_OK)
        pq().clear(pq().exec(conn_, "ROLLBACK"));
}

bool Connection::alive()
{
    if (pq().status(conn_) != CONNECTION_OK)
        return false;
    PGresult* r = pq().exec(conn_, "SELECT 1");
    const bool ok = r && pq().resultStatus(r) == PGRES_TUPLES_OK;
    pq().clear(r);
    return ok;
}

} // namespace censhuo::history::pg
