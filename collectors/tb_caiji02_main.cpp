// The Taobao refund collection from the command line:
//   tb_caiji02 <用户名> <密码> [vorn用户名] [vorn密码]
#include "collectors/tb_caiji02.h"
#include "common/console.h"
#include "common/module_registry.h"
#include "common/signal_stop.h"

#include <exception>

int main(int argc, char** argv)
{
    censhuo::init_console();
    // The run looks the uploader's batch operation up by name.
    censhuo::register_builtin_modules();
    // Ctrl+C and SIGTERM stop the run at its next safe point; the tool then exits
    // with the signal's status.
    censhuo::stop::SignalStop signals;
    censhuo::stop::Scope scope(signals.token());
    int status = 0;
    try {
        status = censhuo::tb_caiji02::main_entry(argc, argv);
    } catch (const std::exception& e) {
        // A browser that cannot start, or a step outside the run's own failure
        // handling (the refund list page, the listener), ends up here.
        censhuo::error_line(std::string("采集异常: ") + e.what());
        status = 1;
    }
    return signals.exit_status(status);
}
