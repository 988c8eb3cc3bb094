// Every saved shop account of the chosen platforms, for system schedulers:
//   censhuo_collect [--platform pdd|dy|all] [--parallel K] [--skip-uploaded]
// Ctrl+C and SIGTERM stop every running collection at its next safe point; the
// tool then exits with the signal's status.
#include "app/tool_start.h"
#include "base/modules/module_registry.h"
#include "base/run/collect_command.h"

#include <QCoreApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The browser facility's sockets need an application object; made here,
    // before the collections' threads start their browsers.
    QCoreApplication app(argc, argv);
    return censhuo::app::run_tool({.register_modules = &censhuo::register_builtin_modules, .stop_on_signals = true, .failure_line = "采集异常: "}, [&] {
        return censhuo::collect_command::main_entry(std::vector<std::string>(argv + 1, argv + argc));
    });
}
