#pragma once
// The uploader reaches the shared service browser (vornlogin02) by name, as every
// module reaches another. A test program that uploads in its own process, without
// the tools' table of linked-in modules, enters that one module.

#include "base/backoffice/vornlogin02.h"
#include "base/modules/module_registry.h"

namespace censhuo::testing {

inline void add_service_browser_module()
{
    ModuleRegistry::instance().add_builtin(module_names::vornlogin02, &modules::register_vornlogin02);
}

} // namespace censhuo::testing
