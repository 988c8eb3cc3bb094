/*
 * Counts detached threads under a mutex, and a condition variable wakes waiters as each one ends.
 * The threads use this object's members, so it must outlive them.
 */
#include "base/util/detached_workers.h"

#include "base/util/console.h"

#include <exception>
#include <thread>

namespace censhuo {

void DetachedWorkers::start(std::function<void()> fn)
{
    {
        // Counted before the thread exists, so running() is already up when start returns.
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            write_trace("worker", std::current_exception());
        }
        // Notifying under the lock keeps a waiter from returning, and perhaps destroying this
        // object, before notify_all is done.
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }).detach();
}

int DetachedWorkers::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool DetachedWorkers::wait_idle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void DetachedWorkers::wait_idle() const
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

} // namespace censhuo
