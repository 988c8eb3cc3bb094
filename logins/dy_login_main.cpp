// Test entry of the Douyin login: logs in with the test account, then closes
// the browser when Enter is pressed.
#include "common/console.h"
#include "logins/dy_login.h"

#include <exception>
#include <iostream>

int main()
{
    censhuo::init_console();
    try {
        return censhuo::dy_login::main_entry(std::cin);
    } catch (const std::exception& e) {
        // Only the browser launch reaches here.
        censhuo::error_line(std::string("启动浏览器失败: ") + e.what());
        return 1;
    }
}
