#include "gui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <stdexcept>

namespace censhuo {

bool on_gui_thread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace detail {

void run_on_gui_thread(const std::function<void()>& body)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        throw std::logic_error("没有应用程序对象，无法在界面线程上运行");
    if (QThread::currentThread() == app->thread()) {
        body();
        return;
    }
    // An exception must not leave the GUI thread's event loop: it is carried back
    // to the waiting thread.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&body, &failure] {
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace detail
} // namespace censhuo
