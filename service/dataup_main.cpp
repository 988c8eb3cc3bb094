// The uploader on its own: logs in with the test account and uploads the batch
// the module holds (none in a fresh process). Exits 1 when the login or the
// upload failed, so that a script does not take a failure for success.
#include "common/console.h"
#include "service/dataup.h"

int main()
{
    censhuo::init_console();
    const auto result = censhuo::dataup::main(false);
    return result && *result ? 0 : 1;
}
