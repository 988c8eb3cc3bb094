// Test entry of the Taobao login: logs in with the test account; after a login
// the process ends and the browser stays open, otherwise it waits for Ctrl+C.
#include "common/console.h"
#include "logins/tb_login.h"

int main()
{
    censhuo::init_console();
    // The entry reports every failure itself.
    return censhuo::tb_login::main_entry();
}
