// Stands in for the Taobao window module: tbopen returns at once and counts its
// calls, so a test can see that the main window reached it by name.
#include "common/console.h"
#include "common/module_registry.h"

#include <atomic>

namespace {
std::atomic<int> calls{0};
}

extern "C" CENSHUO_MODULE_EXPORT void censhuo_module_init(censhuo::Module* module)
{
    censhuo::console_line("测试模块 tb_caiji01 已加载");
    module->add<void()>("tbopen", [] { ++calls; });
    module->add<int()>("tbopen_calls", [] { return calls.load(); });
}
