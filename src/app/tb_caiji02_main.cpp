// The Taobao refund collection from the command line:
//   tb_caiji02 <用户名> <密码> [vorn用户名] [vorn密码]
// Ctrl+C and SIGTERM stop the run at its next safe point; the tool then exits
// with the signal's status. A browser that cannot start (inside the login), or a
// step outside the run's own failure handling, ends the tool with "采集异常: ...".
#include "app/tool_start.h"
#include "base/modules/module_registry.h"
#include "base/shops/tb/tb_caiji02.h"

int main(int argc, char** argv)
{
    return censhuo::app::run_tool({.register_modules = &censhuo::register_builtin_modules, .stop_on_signals = true, .failure_line = "采集异常: "}, [&] {
        return censhuo::tb_caiji02::main_entry(argc, argv);
    });
}
