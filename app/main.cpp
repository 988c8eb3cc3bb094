// censhuo: the desktop program. Takes no arguments.
#include "app/browser_setting/browser_setting_window.h"
#include "app/history/history_window.h"
#include "app/login/window_b.h"
#include "app/startup.h"
#include "app/update/update_ui.h"
#include "common/console.h"
#include "common/module_registry.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Qt needs the application object before any widget exists, so it comes first; it lives until
    // main returns and thus outlasts run_desktop, whose result becomes the exit code.
    QApplication app(argc, argv);
    censhuo::init_console();
    censhuo::register_builtin_modules();
    censhuo::install_login_actions();
    censhuo::install_browser_setting_actions();
    censhuo::install_update_actions();
    censhuo::install_history_actions();
    return censhuo::run_desktop(app);
}
