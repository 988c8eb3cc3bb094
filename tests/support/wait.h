#pragma once
// Waiting in tests for something another thread or process does: poll a
// condition until it holds or the time-out passes. With a Qt application in the
// process, its events are handled meanwhile, so posted calls to windows land.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace censhuo::testing {

// True as soon as pred() holds; false when the time-out passes first. pred is
// asked once more at the end.
template <class Pred>
bool wait_until(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The same, where a check that throws E (for example a page read while the
// document is being replaced) counts as "not yet".
template <class E, class Pred>
bool wait_until_ignoring(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return wait_until(
        [&] {
            try {
                return static_cast<bool>(pred());
            } catch (const E&) {
                return false;
            }
        },
        timeout);
}

} // namespace censhuo::testing
