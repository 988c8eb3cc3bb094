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
// The row also keeps who last collected the shop and when, by the server's clock:
// a series on one workstation does not collect again a shop that another
// workstation collected after the series began (series_start()), so two
// workstations running the same series never import a shop twice, whatever order
// their shops come in.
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
    collected,   // another workstation collected it since the series began: skip the shop
    unreachable, // the shared database cannot be asked: do not collect without the lease
};

class ShopLease {
public:
    // Takes the lease for database (a history_database value; empty: SQLite, always
    // go). workstation empty: workstation_name(). series_began: series_start()'s
    // mark of the series the run belongs to (empty: none). Never throws: a failure
    // is LeaseState::unreachable with its cause.
    ShopLease(const std::string& database, Platform platform, const std::string& shop_account,
              const std::string& workstation = {}, const std::string& series_began = {});
    // Releases the lease.
    ~ShopLease();
    ShopLease(const ShopLease&) = delete;
    ShopLease& operator=(const ShopLease&) = delete;

    LeaseState state() const { return state_; }
    bool go() const { return state_ == LeaseState::go; }
    // The workstation that holds the lease (leased), or collected the shop (collected).
    const std::string& holder() const { return holder_; }
    // Why the database could not be asked (unreachable); never holds a password.
    const std::string& error() const { return error_; }
    // The one line a run prints for a shop it does not collect ("" when go):
    // "店铺 {account} 正在由 {workstation} 采集，已跳过", "店铺 {account} 已由
    // {workstation} 在本轮采集，已跳过", or the unreachable database's line.
    std::string line() const;
    // Whether the lease is still held: the holding connection still answers.
    bool held();
    // Gives the lease up now (the destructor does it too).
    void release();
    // Notes in the row that this workstation collected the shop now (its batch went,
    // or may have gone, to the back office). Failures are ignored: the lease's end
    // is what keeps two runs apart, this only spares a later series the shop.
    void mark_collected();

    // The server's time now, as a mark for series_began; empty with the SQLite
    // history or when the database cannot be asked (the leases then say so).
    static std::string series_start(const std::string& database);

private:
    std::string shop_account_;
    std::string workstation_;
    LeaseState state_ = LeaseState::go;
    std::string holder_;
    std::string error_;
    std::unique_ptr<pg::Connection> conn_;
    std::int64_t key_ = 0;
};

} // namespace censhuo::history
