// censhuo: the desktop program. Takes no arguments.
#include "app/tool_start.h"
#include "base/modules/module_registry.h"
#include "gui/browsersetting/browser_setting_window.h"
#include "gui/history/history_window.h"
#include "gui/login/window_b.h"
#include "gui/mainwindow/startup.h"
#include "gui/schedule/schedule_controller.h"
#include "gui/update/update_ui.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A failure of start-up itself is not caught: the program has nothing to show it in.
    return censhuo::app::run_tool({.register_modules = &censhuo::register_builtin_modules}, [&] {
        censhuo::install_login_actions();
        censhuo::install_browser_setting_actions();
        censhuo::install_update_actions();
        censhuo::install_history_actions();
        censhuo::install_schedule_actions();
        return censhuo::run_desktop(app);
    });
}
