// The desktop program's start-up without any linked-in feature module (test only):
// every module must come from a module file or be reported missing.
#include "gui/mainwindow/startup.h"
#include "base/util/console.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    censhuo::init_console();
    return censhuo::run_desktop(app);
}
