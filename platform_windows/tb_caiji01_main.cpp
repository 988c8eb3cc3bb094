// tb_caiji01 run on its own.

#include "common/console.h"
#include "gui/translations.h"
#include "platform_windows/taobao_window.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
    censhuo::init_console();
    // The application object must exist before the window's widgets do, and it stays alive until
    // main returns, after the window call has ended.
    QApplication app(argc, argv);
    censhuo::install_qt_translation(app);
    try {
        censhuo::platform_windows::open_taobao_window();
    } catch (const std::exception& e) {
        censhuo::error_line(std::string("淘宝窗口运行失败: ") + e.what());
        return 1;
    }
    return 0;
}
