// Test entry of the Taobao login: logs in with the test account; after a login
// the process ends and the browser stays open, otherwise it waits for Ctrl+C.
// The entry takes Ctrl+C itself and reports every failure itself.
#include "app/tool_start.h"
#include "base/shops/tb/tb_login.h"

int main()
{
    return censhuo::app::run_tool({}, [] { return censhuo::tb_login::main_entry(); });
}
