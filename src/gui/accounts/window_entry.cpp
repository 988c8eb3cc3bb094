/*
 * Shows a window and holds the caller until it is destroyed. An application object is ensured
 * first; then the GUI thread runs a WindowLoop, while another thread blocks on a promise fulfilled
 * by the window's destroyed signal.
 */
#include "gui/accounts/window_entry.h"

#include "gui/translations.h"
#include "gui/gui_thread.h"
#include "gui/window_loop.h"

#include <QApplication>
#include <QWidget>

#include <future>
#include <memory>
#include <stdexcept>

namespace censhuo::platform_windows {

namespace {

// On the GUI thread: the built window, shown, deleting itself when closed.
QWidget* build_and_show(const std::function<QWidget*()>& build)
{
    QWidget* window = build();
    if (!window)
        throw std::runtime_error("窗口创建失败");
    // Without this, closing would only hide the window, and the waiting thread would never wake.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

} // namespace

void run_window_until_closed(const std::function<QWidget*()>& build)
{
    std::unique_ptr<QApplication> own_app;
    if (!QCoreApplication::instance()) {
        // QApplication keeps references to argc and argv, so they must outlive it.
        static int argc = 1;
        static char name[] = "censhuo";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
        install_qt_translation(*own_app);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::runtime_error("没有图形界面，无法打开窗口");

    if (on_gui_thread()) {
        WindowLoop(build_and_show(build)).exec();
        return;
    }

    // Shared with the handler, so the promise outlives set_value even if the woken caller returns
    // first.
    auto closed = std::make_shared<std::promise<void>>();
    call_on_gui_thread([&build, closed] {
        QObject::connect(build_and_show(build), &QObject::destroyed, [closed] { closed->set_value(); });
    });
    closed->get_future().wait();
}

} // namespace censhuo::platform_windows
