// The Douyin collection run from the command line:
//   dy_caiji02 <用户名> <密码> [vorn用户名] [vorn密码]
#include "collectors/dy_caiji02.h"
#include "common/console.h"
#include "common/module_registry.h"
#include "common/signal_stop.h"

#include <exception>

int main(int argc, char** argv)
{
    censhuo::init_console();
    // The run finds the service browser module by name.
    censhuo::register_builtin_modules();
    // Ctrl+C and SIGTERM stop the run at its next safe point; the tool then exits
    // with the signal's status.
    censhuo::stop::SignalStop signals;
    censhuo::stop::Scope scope(signals.token());
    int status = 0;
    try {
        status = censhuo::dy_caiji02::main_entry(argc, argv);
    } catch (const std::exception& e) {
        // A browser that cannot start (inside the login), or a collector's entry
        // step that failed, ends up here.
        censhuo::error_line(std::string("采集异常: ") + e.what());
        status = 1;
    }
    return signals.exit_status(status);
}
