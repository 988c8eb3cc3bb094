#include "base/util/stop_request.h"

#include "base/util/pause.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace censhuo::stop {

struct StopToken::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> requested{false};
    std::atomic<bool> stopped{false};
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

void StopSource::request_stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->requested.store(true);
    }
    state_->changed.notify_all();
}

StopToken current() { return t_current; }

bool requested() { return t_current.stop_requested(); }

void throw_if_requested()
{
    if (requested())
        throw Stopped{};
}

bool wait(double seconds) { return t_current.wait(seconds); }

namespace detail {

CurrentStop::CurrentStop(StopToken token) : previous_(t_current) { t_current = std::move(token); }

CurrentStop::~CurrentStop() { t_current = std::move(previous_); }

} // namespace detail

} // namespace censhuo::stop
