#include "gui/accounts/window_entry.h"

#include "gui/translations.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

namespace censhuo::platform_windows {

namespace {

QWidget* build_and_show(const std::function<QWidget*()>& build, const std::function<void()>& on_closed)
{
    QWidget* window = build();
    if (!window)
        throw std::runtime_error("窗口创建失败");
    window->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(window, &QObject::destroyed, on_closed);
    window->show();
    return window;
}

} // namespace

void run_window_until_closed(const std::function<QWidget*()>& build)
{
    std::unique_ptr<QApplication> own_app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "censhuo";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
        install_qt_translation(*own_app);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::runtime_error("没有图形界面，无法打开窗口");

    if (QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        build_and_show(build, [&loop] { loop.quit(); });
        loop.exec();
        return;
    }

    auto closed = std::make_shared<std::promise<void>>();
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                build_and_show(build, [closed] { closed->set_value(); });
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    closed->get_future().wait();
}

} // namespace censhuo::platform_windows
