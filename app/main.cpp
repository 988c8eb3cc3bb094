// censhuo: the desktop program. Takes no arguments.
#include "app/startup.h"
#include "common/console.h"
#include "common/module_registry.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    censhuo::init_console();
    censhuo::register_builtin_modules();
    return censhuo::run_desktop(app);
}
