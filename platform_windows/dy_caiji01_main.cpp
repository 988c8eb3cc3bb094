// dy_caiji01 run on its own: the window with no vorn account.

#include "common/console.h"
#include "common/module_registry.h"
#include "gui/translations.h"
#include "platform_windows/platform_window.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
    censhuo::init_console();
    // Qt needs the application object before any widget, and the translation is installed on it,
    // so both precede the window.
    QApplication app(argc, argv);
    censhuo::install_qt_translation(app);
    censhuo::register_builtin_modules();
    try {
        censhuo::platform_windows::open_account_window(censhuo::platform_windows::douyin_config(), "", "");
    } catch (const std::exception& e) {
        // A standard exception from the window becomes a console line and status 1.
        censhuo::error_line(std::string("窗口运行失败: ") + e.what());
        return 1;
    }
    return 0;
}
