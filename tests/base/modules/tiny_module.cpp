// A module file as small as it gets: one entry that answers with its argument
// doubled, and one that fails, so callers can tell entries and failures apart.
#include "base/modules/module_registry.h"

#include <cstdlib>
#include <stdexcept>

extern "C" CENSHUO_MODULE_EXPORT void censhuo_module_init(censhuo::Module* module)
{
    if (std::getenv("TINY_MODULE_FAIL_INIT"))
        throw std::runtime_error("tiny module refuses to start");
    module->add<int(int)>("twice", [](int x) { return 2 * x; });
    module->add<void()>("fail", [] { throw std::runtime_error("tiny failure"); });
}
