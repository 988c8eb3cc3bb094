// Module tb_caiji01: the entry tbopen opens the Taobao notice window and returns
// once it has been closed.

#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "gui/accounts/taobao_window.h"

#include <functional>

namespace censhuo::modules {

void register_tb_caiji01(censhuo::Module& module)
{
    module.add(entries::tbopen, [] { platform_windows::open_taobao_window(); });
}

} // namespace censhuo::modules
