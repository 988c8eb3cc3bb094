#pragma once
// How a platform window's entry keeps its contract (build the window, return once
// it has been closed) with Qt's rule that widgets live on the GUI thread.

#include <functional>

class QWidget;

namespace censhuo::platform_windows {

// build makes the window (on the GUI thread); a failure there propagates to the
// caller. Called off the GUI thread, the build is handed to the GUI thread and
// this thread waits until the window is destroyed. Called on the GUI thread (a
// program run on its own), a local event loop runs until then. Without any
// application object, one is made for the duration.
void run_window_until_closed(const std::function<QWidget*()>& build);

} // namespace censhuo::platform_windows
