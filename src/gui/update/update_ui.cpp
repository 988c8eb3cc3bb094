#include "gui/update/update_ui.h"

#include "base/update/update_check.h"
#include "app/version.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/detached_workers.h"
#include "gui/message_boxes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <exception>
#include <mutex>

namespace censhuo {
namespace {

DetachedWorkers& update_checks()
{
    static DetachedWorkers checks;
    return checks;
}

std::mutex opener_mutex;
UrlOpener url_opener; // guarded by opener_mutex; empty: QDesktopServices

UrlOpener current_opener()
{
    std::lock_guard lock(opener_mutex);
    if (url_opener)
        return url_opener;
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Opening a URL talks to the desktop session, which belongs to the GUI thread: the
// check's thread hands it over and waits for the outcome. This touches no window,
// so there is nothing to guard against a window going away.
bool open_on_gui_thread(const std::string& url)
{
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    bool opened = false;
    std::exception_ptr failure;
    auto open = [&] {
        try {
            opened = current_opener()(target);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (QThread::currentThread() == app->thread())
        open();
    else
        QMetaObject::invokeMethod(app, open, Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return opened;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

void set_url_opener(UrlOpener opener)
{
    std::lock_guard lock(opener_mutex);
    url_opener = std::move(opener);
}

bool check_for_updates(bool silent, QPointer<QWidget> parent_window)
{
    update::UpdatePrompts prompts;
    prompts.ask_offer = [parent_window](const std::string& title, const std::string& text) {
        return MessageBoxes::ask_yes_no_information(parent_window, q(title), q(text));
    };
    prompts.information = [parent_window](const std::string& title, const std::string& text) {
        MessageBoxes::information(parent_window, q(title), q(text));
    };
    prompts.warning = [parent_window](const std::string& title, const std::string& text) {
        MessageBoxes::warning(parent_window, q(title), q(text));
    };
    prompts.error = [parent_window](const std::string& title, const std::string& text) {
        MessageBoxes::error(parent_window, q(title), q(text));
    };
    prompts.open_url = &open_on_gui_thread;
    return update::run_update_check(silent, APP_VERSION, prompts);
}

void start_update_check(WindowA& main_window, bool silent)
{
    // Each check has a thread of its own and shares nothing with another one; a check
    // still running when the main window closes ends with the program.
    update_checks().start([silent, owner = QPointer<QWidget>(&main_window)] {
        check_for_updates(silent, owner);
    });
}

int update_checks_running()
{
    return update_checks().running();
}

void install_update_actions()
{
    auto& actions = WindowA::actions();
    actions.check_update_manual = [](WindowA& w) { start_update_check(w, false); };
    actions.check_update_on_startup = [](WindowA& w) { start_update_check(w, true); };
    // The last step of building the main window; the timer belongs to the window,
    // so it never fires for a window that is gone.
    actions.after_construction = [](WindowA& w) {
        QTimer::singleShot(100, &w, &WindowA::check_update_on_startup);
    };
}

} // namespace censhuo
