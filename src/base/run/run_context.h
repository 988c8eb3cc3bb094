#pragma once
// The context a collection run carries: its stop, whether it is one account of a
// series ("全部采集"), and what its caller chose. Whoever starts a run (an account
// window's worker, the series, a command-line tool) installs one on the thread
// that runs it (run::Scope); the run, its collectors, the merchant logins and
// every wait read it there. Several runs at once, each on its own thread, each
// keep their own context and their own stop.
//
// The stop of the installed context is also what the layers below the run see
// as stop::current() (pauses, typing into a page), so one installation serves
// every wait.

#include "base/run/run_options.h"
#include "base/util/stop_request.h"

#include <optional>

namespace censhuo::run {

struct RunContext {
    // Checked at the run's safe points and in every wait of its logins.
    stop::StopToken stop;
    // One account of a series. Nobody retypes a stored account or password in
    // the browser while the rest of the series waits, so a merchant login in a
    // series ends as a failed login when the back end refuses the account or
    // the password, and quits the browser it started whenever it fails, so the
    // next account's login never meets it. Outside a series the logins behave
    // as always.
    bool in_series = false;
    collection::RunOptions options = collection::options_from_environment();
};

// The context installed on the calling thread; outside every scope one that never
// stops, is no series, and takes its options from the environment.
RunContext current();

// Installs the context on the calling thread while it lives (the one before comes
// back afterwards).
class Scope {
public:
    explicit Scope(RunContext context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::optional<RunContext> previous_;
    stop::detail::CurrentStop stop_;
};

// The calling thread's run is one account of a series.
inline bool in_series() { return current().in_series; }

} // namespace censhuo::run
