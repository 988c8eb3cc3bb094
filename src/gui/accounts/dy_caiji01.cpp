// Module dy_caiji01: the entry dyopen opens the account window and returns once
// it has been closed.

#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "gui/accounts/platform_window.h"

#include <functional>
#include <string>

namespace censhuo::modules {

void register_dy_caiji01(censhuo::Module& module)
{
    module.add(entries::dy_window, [](std::string vorn_username, std::string vorn_password) {
        platform_windows::open_account_window(platform_windows::douyin_config(), vorn_username, vorn_password);
    });
}

} // namespace censhuo::modules
