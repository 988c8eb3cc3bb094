// Module pdd_caiji01: the entry pddopen opens the account window and returns once
// it has been closed.

#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "gui/accounts/platform_window.h"

#include <functional>
#include <string>

namespace censhuo::modules {

void register_pdd_caiji01(censhuo::Module& module)
{
    module.add(entries::pdd_window, [](std::string vorn_username, std::string vorn_password) {
        platform_windows::open_account_window(platform_windows::pinduoduo_config(), vorn_username, vorn_password);
    });
}

} // namespace censhuo::modules
