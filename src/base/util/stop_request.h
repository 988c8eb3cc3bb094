#pragma once
// Stopping a collection run at its next safe point.
//
// Whoever starts a run (the account window's worker, a command-line tool's
// Ctrl+C) holds a StopSource and hands its token to the run in the run's context
// (base/run/run_context.h), which makes it the current one of the thread that runs
// the collection. The run, its collectors and the merchant logins read
// stop::current() at their safe points: between two list
// pages, between the two lists, before the upload starts, and in every cycle of
// a login's watch. An upload already submitted is never cut short, so that a
// batch is never half-sent.
//
// A run that ends because of the request says so with note_stopped(), so that
// its starter can tell a stopped run from one that finished after a late
// request.

#include <chrono>
#include <memory>

namespace censhuo::stop {

// Thrown out of a merchant login whose watch saw the stop request (the login
// has quit the browser it started). Not a std::exception, so that no failure
// handler takes a stop for a failed login.
struct Stopped {};

class StopToken {
public:
    // A token of no source: it never stops.
    StopToken() = default;

    bool stop_requested() const;
    // Waits the given seconds (scaled by the test time factor) unless a stop is
    // requested first. False when a stop has been requested (before or during).
    bool wait(double seconds) const;
    // The same with an unscaled duration.
    bool wait_for(std::chrono::milliseconds duration) const;

    // The run took its stop path: it ended early and uploaded nothing it had
    // not submitted.
    void note_stopped() const;
    bool run_stopped() const;

private:
    friend class StopSource;
    struct State;
    explicit StopToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool wait_on(std::chrono::steady_clock::duration duration) const;
    std::shared_ptr<State> state_;
};

class StopSource {
public:
    StopSource();
    // A source whose stop also comes with the parent's: one run of several that a
    // series started at once, so that each run notes its own stop path while the
    // series' stop reaches every one of them.
    explicit StopSource(const StopToken& parent);
    StopToken token() const { return StopToken(state_); }
    // From any thread; a second request changes nothing.
    void request_stop();
    bool stop_requested() const { return token().stop_requested(); }
    bool run_stopped() const { return token().run_stopped(); }

private:
    static void request_on(const std::shared_ptr<StopToken::State>& state);
    std::shared_ptr<StopToken::State> state_;
};

// The token of the run on the calling thread; one that never stops when none
// was installed.
StopToken current();
bool requested();
// Throws Stopped when the current token has a request.
void throw_if_requested();
// current().wait(seconds): false when a stop is requested.
bool wait(double seconds);

namespace detail {
// Makes the token the calling thread's current one while it lives. Installed by
// the run's context (run::Scope), which is the one way to start a run's stop.
class CurrentStop {
public:
    explicit CurrentStop(StopToken token);
    ~CurrentStop();
    CurrentStop(const CurrentStop&) = delete;
    CurrentStop& operator=(const CurrentStop&) = delete;

private:
    StopToken previous_;
};
} // namespace detail

} // namespace censhuo::stop
