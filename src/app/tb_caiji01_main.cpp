// tb_caiji01 run on its own.
#include "app/tool_start.h"
#include "gui/translations.h"
#include "gui/accounts/taobao_window.h"

#include <QApplication>

// Makes the Qt application, its translation and the window inside the guarded body, so an
// exception from any of them prints the failure line and gives exit status 1.
int main(int argc, char** argv)
{
    return censhuo::app::run_tool({.failure_line = "淘宝窗口运行失败: "}, [&] {
        QApplication app(argc, argv);
        censhuo::install_qt_translation(app);
        censhuo::platform_windows::open_taobao_window();
        return 0;
    });
}
