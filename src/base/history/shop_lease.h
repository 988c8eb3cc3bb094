#pragma once
// A shop's lease: before a shop account's collection starts, the workstation takes the
// shop's lease in the shared database, so that two workstations never collect (and
// import) the same shop at the same time.
//
// The lease is a session-level PostgreSQL advisory lock on the shop's row of
// shop_leases, held by a connection of its own for as long as the ShopLease lives;
// the row names the workstation that holds it. A holder that dies loses the lease
// with its connection: a killed process closes its socket, which the server notices
// at once; a holder whose network is gone is noticed by the server's TCP keepalives
// (idle 10 s, then 3 probes 5 s apart) and client_connection_check_interval (5 s), so
// within about 25-30 s (see pg_connection.h).
//
// With the SQLite history (no shared database) there is nothing to share: every
// shop is "go" and nothing is held.

#include "base/history/run_history.h"

#include <memory>
#include <string>

namespace censhuo::history {

namespace pg {
class Connection;
}

enum class LeaseState {
    go,          // taken (or no shared database): collect the shop
    leased,      // another workstation holds it: skip the shop
    unreachable, // the shared database cannot be asked: do not collect without the lease
};

class ShopLease {
public:
    // Takes the lease for database (a history_database value; empty: SQLite, always
    // go). workstation empty: workstation_name(). Never throws: a failure is
    // LeaseState::unreachable with its cause.
    ShopLease(const std::string& database, Platform platform, const std::string& shop_account,
              const std::string& workstation = {});
    // Releases the lease.
    ~ShopLease();
    ShopLease(const ShopLease&) = delete;
    ShopLease& operator=(const ShopLease&) = delete;

    LeaseState state() const { return state_; }
    bool go() const { return state_ == LeaseState::go; }
    // The workstation that holds the lease (leased).
    const std::string& holder() const { return holder_; }
    // Why the database could not be asked (unreachable); never holds a password.
    const std::string& error() const { return error_; }
    // The one line a run prints for a shop it does not collect ("" when go):
    // "店铺 {account} 正在由 {workstation} 采集，已跳过", or the unreachable database's line.
    std::string line() const;
    // Whether the lease is still held: the holding connection still answers.
    bool held();
    // Gives the lease up now (the destructor does it too).
    void release();

private:
    std::string shop_account_;
    LeaseState state_ = LeaseState::go;
    std::string holder_;
    std::string error_;
    std::unique_ptr<pg::Connection> conn_;
    std::int64_t key_ = 0;
};

} // namespace censhuo::history
