// The uploader on its own: logs in with the test account and uploads the batch
// the module holds (none in a fresh process). Exits 1 when the login or the
// upload failed, so that a script does not take a failure for success. It
// reaches the service browser by name.
#include "app/tool_start.h"
#include "base/modules/module_registry.h"
#include "base/backoffice/dataup.h"

int main()
{
    return censhuo::app::run_tool({.register_modules = &censhuo::register_builtin_modules}, [] {
        const auto result = censhuo::dataup::main(false);
        return result && *result ? 0 : 1;
    });
}
