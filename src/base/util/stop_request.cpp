/*
 * Carries a stop request from a source to the tokens that share its state, and on to child
 * sources. Waiting threads sleep on the state's condition variable and wake early when the request
 * comes. Each thread has its own current token, which CurrentStop installs and puts back.
 */
#include "base/util/stop_request.h"

#include "base/util/pause.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace censhuo::stop {

struct StopToken::State {
    // Guards children and the setting of requested; the flags are atomic so that they can be read
    // without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> requested{false};
    std::atomic<bool> stopped{false};
    // Sources made with this one as their parent (under `mutex`).
    std::vector<std::weak_ptr<State>> children;
};

namespace {
thread_local StopToken t_current;
using Clock = std::chrono::steady_clock;
} // namespace

// False when the state has a request by the time the wait ends; a token of no
// source simply sleeps.
bool StopToken::wait_on(Clock::duration duration) const
{
    if (!state_) {
        if (duration > Clock::duration::zero())
            std::this_thread::sleep_for(duration);
        return true;
    }
    if (duration <= Clock::duration::zero())
        return !state_->requested.load();
    std::unique_lock lock(state_->mutex);
    // wait_for returns the predicate's value, so a request made before or during the wait gives
    // false and a plain time-out gives true.
    return !state_->changed.wait_for(lock, duration, [this] { return state_->requested.load(); });
}

bool StopToken::stop_requested() const { return state_ && state_->requested.load(); }

bool StopToken::wait_for(std::chrono::milliseconds duration) const { return wait_on(duration); }

bool StopToken::wait(double seconds) const
{
    const double s = scaled(seconds);
    return wait_on(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s > 0 ? s : 0)));
}

void StopToken::note_stopped() const
{
    if (state_)
        state_->stopped.store(true);
}

bool StopToken::run_stopped() const { return state_ && state_->stopped.load(); }

StopSource::StopSource() : state_(std::make_shared<StopToken::State>()) {}

void StopSource::request_on(const std::shared_ptr<StopToken::State>& state)
{
    std::vector<std::weak_ptr<StopToken::State>> children;
    {
        std::lock_guard lock(state->mutex);
        // Set under the mutex: otherwise a waiter could test the flag, miss the notification and
        // sleep out its whole time.
        state->requested.store(true);
        // Taking the list out lets the children be stopped without holding this lock, and leaves a
        // second request nothing to pass on.
        children.swap(state->children);
    }
    state->changed.notify_all();
    for (const auto& weak : children)
        if (auto child = weak.lock())
            request_on(child);
}

StopSource::StopSource(const StopToken& parent) : StopSource()
{
    if (!parent.state_)
        return;
    bool already = false;
    {
        // Test and registration share the lock with request_on, so a request either finds this
        // child in the list or is seen here as already made.
        std::lock_guard lock(parent.state_->mutex);
        already = parent.state_->requested.load();
        if (!already)
            parent.state_->children.push_back(state_);
    }
    if (already)
        request_stop();
}

void StopSource::request_stop() { request_on(state_); }

StopToken current() { return t_current; }

bool requested() { return t_current.stop_requested(); }

void throw_if_requested()
{
    if (requested())
        throw Stopped{};
}

bool wait(double seconds) { return t_current.wait(seconds); }

namespace detail {

// Saving the previous token lets installations nest; they must end in reverse order, on the thread
// that made them.
CurrentStop::CurrentStop(StopToken token) : previous_(t_current) { t_current = std::move(token); }

CurrentStop::~CurrentStop() { t_current = std::move(previous_); }

} // namespace detail

} // namespace censhuo::stop
