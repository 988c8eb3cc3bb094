// vornlogin02 on its own: "<账号> <密码>", "<账号> <密码> --show", "--close",
// or interactive prompts.
#include "common/console.h"
#include "service/vornlogin02.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    censhuo::init_console();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return censhuo::vornlogin02::run_main(args);
}
