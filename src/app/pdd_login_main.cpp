// Test entry of the Pinduoduo login: logs in with the test account and leaves
// the browser open. Ctrl+C or SIGTERM during the login quits the browser, and
// the program exits with the signal's status.
// Only the browser launch fails out of the entry ("启动浏览器失败: ...").
#include "app/tool_start.h"
#include "base/shops/pdd/pdd_login.h"

int main()
{
    return censhuo::app::run_tool({.stop_on_signals = true, .failure_line = "启动浏览器失败: "}, [&] {
        return censhuo::pdd_login::main_entry();
    });
}
