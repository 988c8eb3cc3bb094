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

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace censhuo::run {

// What a run learns on the way that its starter needs beyond the batch; shared
// by every copy of the context it was installed with.
struct RunNotes {
    // A login that waited for a person gave up at the unattended limit.
    std::atomic<bool> needs_person{false};
    // The run's exit status as a collection tool gives it (-1: the run never
    // reached its end through the run skeleton).
    std::atomic<int> exit_status{-1};
};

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
    // Set in a series that nobody watches (started by the schedule or the
    // command): a merchant login that waits for a person (SMS code, slider,
    // captcha, a refused password) gives up after these minutes (scaled by the
    // test time factor), quits its browser and the account needs a person.
    // Absent: the login waits as long as it takes, as by hand.
    std::optional<double> unattended_login_minutes;
    // The shared database's mark of when the series began (empty: no series, or the
    // SQLite history): a shop another workstation collected since then is skipped.
    std::string series_began;
    // One of several runs at once: they share the one service browser, which the
    // series closes once at its end instead of each run at its own.
    bool shares_service_browser = false;
    // Called once when the run has read its lists, before its upload (may be
    // empty): a series lets its next account start then, while this batch waits
    // for the service browser.
    std::function<void()> lists_read;
    // Where the run leaves what its starter asks afterwards (may be empty).
    std::shared_ptr<RunNotes> notes;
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

// The watch of a merchant login under the run's unattended limit, counted from
// its making. Without a limit it never gives up.
class LoginWatch {
public:
    LoginWatch();
    // True once the limit has passed: prints the login's giving-up line and
    // notes that the account needs a person. The login then quits its browser
    // (a failed login in a series always does) and fails.
    bool give_up() const;

private:
    std::optional<double> minutes_;
    std::chrono::steady_clock::time_point deadline_;
};

// The giving-up line of a login that waited the given minutes.
std::string login_gave_up_line(double minutes);

} // namespace censhuo::run
