// Test entry of the Douyin login: logs in with the test account, then closes
// the browser when Enter is pressed. Ctrl+C or SIGTERM quits the browser too,
// and the program exits with the signal's status.
#include "common/console.h"
#include "common/signal_stop.h"
#include "logins/dy_login.h"

#include <exception>
#include <iostream>

int main()
{
    censhuo::init_console();
    censhuo::stop::SignalStop signals;
    censhuo::stop::Scope scope(signals.token());
    int status = 0;
    try {
        status = censhuo::dy_login::main_entry(std::cin);
    } catch (const std::exception& e) {
        // Only the browser launch reaches here.
        censhuo::error_line(std::string("启动浏览器失败: ") + e.what());
        status = 1;
    }
    return signals.exit_status(status);
}
