// pdd_caiji01 run on its own: the window with no vorn account. It finds its
// collector by name.
#include "app/tool_start.h"
#include "gui/translations.h"
#include "base/modules/module_registry.h"
#include "gui/accounts/platform_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return censhuo::app::run_tool({.register_modules = &censhuo::register_builtin_modules, .failure_line = "窗口运行失败: "}, [&] {
        QApplication app(argc, argv);
        censhuo::install_qt_translation(app);
        censhuo::platform_windows::open_account_window(censhuo::platform_windows::pinduoduo_config(), "", "");
        return 0;
    });
}
