#include "base/history/shop_lease.h"

#include "base/history/history_settings.h"
#include "base/history/pg_history.h"

#include <QDateTime>

#include <chrono>
#include <thread>

namespace censhuo::history {

namespace {

// The first key of every lease's advisory lock (the second is the shop's row id), so
// that the program's locks never meet another application's in the same database.
constexpr std::int64_t kLeaseClass = 0x43534c45; // "CSLE"

bool try_lock(pg::Connection& c, std::int64_t id)
{
    return c
        .exec("SELECT pg_try_advisory_lock($1::integer, $2::integer)", pg::Params().add(kLeaseClass).add(id))
        .boolean(0, 0);
}

// The workstation whose connection holds the lock now, as its row names it; empty
// when no connection holds it, or the holder has not written its name yet.
std::string current_holder(pg::Connection& c, std::int64_t id)
{
    pg::Result r = c.exec("SELECT s.workstation FROM shop_leases s JOIN pg_locks l ON l.pid = s.holder_pid"
                          " WHERE s.id = $2 AND l.locktype = 'advisory' AND l.granted AND l.objsubid = 2"
                          " AND l.classid = $1::integer::oid AND l.objid = $2::integer::oid",
                          pg::Params().add(kLeaseClass).add(id));
    return r.rows() > 0 ? r.text(0, 0) : std::string();
}

} // namespace

ShopLease::ShopLease(const std::string& database, Platform platform, const std::string& shop_account,
                     const std::string& workstation, const std::string& series_began)
    : shop_account_(shop_account)
{
    if (database.empty())
        return;
    const std::string me = workstation.empty() ? workstation_name() : workstation;
    workstation_ = me;
    try {
        if (!is_postgres_uri(database))
            throw HistoryError("history_database 不是 PostgreSQL 连接地址: " + redact_connection_text(database));
        conn_ = std::make_unique<pg::Connection>(database, "censhuo lease");
        pg::migrate(*conn_, pg::migrations());
        conn_->exec("INSERT INTO shop_leases (platform, shop_account) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                    pg::Params().add(platform_key(platform)).add(shop_account));
        key_ = conn_->exec("SELECT id FROM shop_leases WHERE platform = $1 AND shop_account = $2",
                           pg::Params().add(platform_key(platform)).add(shop_account))
                   .integer(0, 0);
        // The holder writes its name just after it takes the lock: a short wait for
        // the name, taking the lock instead if the holder lets go meanwhile.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (try_lock(*conn_, key_)) {
                if (!series_began.empty()) {
                    pg::Result by = conn_->exec("SELECT collected_by FROM shop_leases WHERE id = $1"
                                                " AND collected_by IS NOT NULL AND collected_by <> $2"
                                                " AND collected_at >= $3::timestamptz",
                                                pg::Params().add(key_).add(me).add(series_began));
                    if (by.rows() > 0) {
                        holder_ = by.text(0, 0);
                        state_ = LeaseState::collected;
                        release();
                        return;
                    }
                }
                conn_->exec("UPDATE shop_leases SET workstation = $2, holder_pid = pg_backend_pid(), taken_ms = $3"
                            " WHERE id = $1",
                            pg::Params().add(key_).add(me).add(std::int64_t{QDateTime::currentMSecsSinceEpoch()}));
                state_ = LeaseState::go;
                return;
            }
            holder_ = current_holder(*conn_, key_);
            if (!holder_.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (holder_.empty())
            holder_ = "另一台工作站";
        state_ = LeaseState::leased;
        conn_.reset();
    } catch (const std::exception& e) {
        conn_.reset();
        state_ = LeaseState::unreachable;
        error_ = redact_connection_text(e.what());
    }
}

ShopLease::~ShopLease() { release(); }

void ShopLease::release()
{
    if (!conn_)
        return;
    try {
        conn_->exec("UPDATE shop_leases SET holder_pid = NULL WHERE id = $1 AND holder_pid = pg_backend_pid()",
                    pg::Params().add(key_));
        conn_->exec("SELECT pg_advisory_unlock($1::integer, $2::integer)", pg::Params().add(kLeaseClass).add(key_));
    } catch (const std::exception&) {
        // Closing the connection below releases the lock all the same.
    }
    conn_.reset();
}

void ShopLease::mark_collected()
{
    if (!conn_ || state_ != LeaseState::go)
        return;
    try {
        conn_->exec("UPDATE shop_leases SET collected_by = $2, collected_at = now() WHERE id = $1",
                    pg::Params().add(key_).add(workstation_));
    } catch (const std::exception&) {
        // A lost connection has ended the lease as well; the run says so itself.
    }
}

std::string ShopLease::series_start(const std::string& database)
{
    if (database.empty() || !is_postgres_uri(database))
        return {};
    try {
        pg::Connection c(database, "censhuo series");
        // Text that reads back as the same instant whatever the session's time zone.
        return c.exec("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')").text(0, 0);
    } catch (const std::exception&) {
        return {};
    }
}

bool ShopLease::held()
{
    if (state_ != LeaseState::go)
        return false;
    return !conn_ || conn_->alive();
}

std::string ShopLease::line() const
{
    switch (state_) {
    case LeaseState::go:
        return "";
    case LeaseState::leased:
        return "店铺 " + shop_account_ + " 正在由 " + holder_ + " 采集，已跳过";
    case LeaseState::collected:
        return "店铺 " + shop_account_ + " 已由 " + holder_ + " 在本轮采集，已跳过";
    case LeaseState::unreachable:
        return "❌ 无法连接共享数据库，店铺 " + shop_account_ + " 未采集（没有店铺租约，采集可能重复导入）: " + error_;
    }
    return "";
}

} // namespace censhuo::history
