// Stands in for the Taobao window module: tbopen returns at once and counts its
// calls, so a test can see that the main window reached it by name. With
// FAKE_TB_FAIL_INIT set its initialisation fails.
#include "base/util/console.h"
#include "base/modules/module_registry.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace {
std::atomic<int> calls{0};
}

extern "C" CENSHUO_MODULE_EXPORT void censhuo_module_init(censhuo::Module* module)
{
    if (std::getenv("FAKE_TB_FAIL_INIT"))
        throw std::runtime_error("fake tb_caiji01 refuses to start");
    censhuo::console_line("测试模块 tb_caiji01 已加载");
    module->add<void()>("tbopen", [] { ++calls; });
    module->add<int()>("tbopen_calls", [] { return calls.load(); });
}
