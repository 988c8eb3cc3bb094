// Test entry of the Pinduoduo login: logs in with the test account and leaves
// the browser open. Ctrl+C or SIGTERM during the login quits the browser, and
// the program exits with the signal's status.
#include "common/console.h"
#include "common/signal_stop.h"
#include "logins/pdd_login.h"

#include <exception>

int main()
{
    censhuo::init_console();
    censhuo::stop::SignalStop signals;
    censhuo::stop::Scope scope(signals.token());
    int status = 0;
    try {
        status = censhuo::pdd_login::main_entry();
    } catch (const std::exception& e) {
        // Only the browser launch reaches here.
        censhuo::error_line(std::string("启动浏览器失败: ") + e.what());
        status = 1;
    }
    return signals.exit_status(status);
}
