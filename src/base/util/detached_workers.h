#pragma once
// Detached background threads of one kind (login attempts, collection runs,
// update checks), counted so that a caller can refuse a second run while one
// goes on and tests can wait for the last one to end. The threads are detached:
// a worker whose window is gone still finishes, and the program ending ends it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace censhuo {

class DetachedWorkers {
public:
    // Runs fn on a new detached thread; it counts as running until fn returns or throws
    // (a throw is written to the error stream and goes no further).
    void start(std::function<void()> fn);

    int running() const;
    // True once none runs; false when the time-out passes first.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    void wait_idle() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    int running_ = 0;
};

} // namespace censhuo
