#pragma once
// A collection run that is one account of a series ("全部采集": every saved
// account of a window, one after another). Nobody retypes a stored account or
// password in the browser while the rest of the series waits, so a merchant
// login in a series
//   - ends as a failed login when the back end refuses the account or the
//     password, instead of watching for the operator to correct it, and
//   - quits the browser it started whenever it fails, so that the next
//     account's login never meets it (no two platform browsers at once).
// Outside a series the logins behave as always.
//
// Like the stop token, the mark belongs to the thread that runs the collection.

namespace censhuo::series {

bool in_series();

// Marks the calling thread as running a series while it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool previous_;
};

} // namespace censhuo::series
