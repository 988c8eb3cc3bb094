// Test entry of the Pinduoduo login: logs in with the test account and leaves
// the browser open.
#include "common/console.h"
#include "logins/pdd_login.h"

#include <exception>

int main()
{
    censhuo::init_console();
    try {
        return censhuo::pdd_login::main_entry();
    } catch (const std::exception& e) {
        // Only the browser launch reaches here.
        censhuo::error_line(std::string("启动浏览器失败: ") + e.what());
        return 1;
    }
}
