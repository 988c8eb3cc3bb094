#pragma once
// Runs a call on the GUI thread for a window, from any thread, the way every
// window of the program receives its background results: the call is queued on
// the application object and runs only if the window still exists then (a
// window closed meanwhile simply misses it). A delay starts a single-shot timer
// on the GUI thread, owned by the window.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace censhuo {

// target must have been taken on the GUI thread (a QPointer made there); fn is
// called with the live window.
template <class T, class Fn>
void post_to(const QPointer<T>& target, Fn&& fn, int delay_ms = 0)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [target, fn = std::forward<Fn>(fn), delay_ms]() mutable {
            if (!target)
                return;
            if (delay_ms <= 0) {
                fn(target.data());
                return;
            }
            QTimer::singleShot(delay_ms, target.data(), [target, fn]() mutable {
                if (target)
                    fn(target.data());
            });
        },
        Qt::QueuedConnection);
}

} // namespace censhuo
