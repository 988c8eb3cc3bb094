// vornlogin on its own: "<账号> <密码>" logs in on the command line; anything else
// opens the login window.
#include "common/console.h"
#include "gui/translations.h"
#include "service/vornlogin.h"

#include <QApplication>

int main(int argc, char** argv)
{
    censhuo::init_console();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() == 2)
        return censhuo::vornlogin::run_main(args);
    QApplication app(argc, argv);
    censhuo::install_qt_translation(app);
    return censhuo::vornlogin::run_main(args);
}
