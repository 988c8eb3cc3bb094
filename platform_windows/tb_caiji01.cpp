// Module tb_caiji01: the entry tbopen opens the Taobao notice window and returns
// once it has been closed.

#include "common/module_registry.h"
#include "platform_windows/taobao_window.h"

#include <functional>

namespace censhuo::modules {

void register_tb_caiji01(censhuo::Module& module)
{
    module.add<void()>("tbopen", std::function<void()>([] { platform_windows::open_taobao_window(); }));
}

} // namespace censhuo::modules
