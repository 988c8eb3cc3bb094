#include "gui/update/update_ui.h"

#include "base/update/update_check.h"
#include "app/version.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/detached_workers.h"
#include "gui/desktop.h"
#include "gui/gui_thread.h"
#include "gui/message_boxes.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

namespace censhuo {
namespace {

DetachedWorkers& update_checks()
{
    static DetachedWorkers checks;
    return checks;
}

// Opening a URL talks to the desktop session, which belongs to the GUI thread: the
// check's thread hands it over and waits for the outcome. This touches no window,
// so there is nothing to guard against a window going away.
bool open_on_gui_thread(const std::string& url)
{
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!QCoreApplication::instance())
        return false;
    return call_on_gui_thread([&target] { return desktop::open_url(target); });
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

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
