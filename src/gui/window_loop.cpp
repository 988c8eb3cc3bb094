#include "gui/window_loop.h"

namespace censhuo {

WindowLoop::WindowLoop(QWidget* window) : window_(window)
{
    if (window)
        QObject::connect(window, &QObject::destroyed, &loop_, [this] { end(); });
}

void WindowLoop::exec()
{
    // A quit before exec() would be forgotten by QEventLoop: the flag remembers it.
    if (ended_ || !window_)
        return;
    loop_.exec();
}

void WindowLoop::end()
{
    ended_ = true;
    loop_.quit();
}

} // namespace censhuo
