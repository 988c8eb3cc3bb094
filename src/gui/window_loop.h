#pragma once
// Runs a window until it closes: a local event loop on the GUI thread, so that the
// caller waits for the window while every other window keeps working.

#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace censhuo {

class WindowLoop {
public:
    // The loop ends when window is destroyed (a window that deletes itself on close).
    explicit WindowLoop(QWidget* window);
    WindowLoop(const WindowLoop&) = delete;
    WindowLoop& operator=(const WindowLoop&) = delete;

    // Returns once the window has been destroyed or end() has been called; at once
    // when either happened already (or window was null).
    void exec();

    // Ends the loop though the window stays: for a window that only hides when done.
    void end();

private:
    QEventLoop loop_;
    QPointer<QWidget> window_;
    bool ended_ = false;
};

} // namespace censhuo
