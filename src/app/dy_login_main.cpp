// Test entry of the Douyin login: logs in with the test account, then closes
// the browser when Enter is pressed. Ctrl+C or SIGTERM quits the browser too,
// and the program exits with the signal's status.
// Only the browser launch fails out of the entry ("启动浏览器失败: ...").
#include "app/tool_start.h"
#include "base/shops/dy/dy_login.h"

#include <iostream>

int main()
{
    return censhuo::app::run_tool({.stop_on_signals = true, .failure_line = "启动浏览器失败: "}, [&] {
        return censhuo::dy_login::main_entry(std::cin);
    });
}
