// vornlogin02 on its own: "<账号> <密码>", "<账号> <密码> --show", "--close",
// or interactive prompts. The entry takes Ctrl+C itself.
#include "app/tool_start.h"
#include "base/backoffice/vornlogin02.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return censhuo::app::run_tool({}, [&] {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return censhuo::vornlogin02::run_main(args);
    });
}
