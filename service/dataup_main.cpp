// The uploader on its own: logs in with the test account and uploads the batch
// the module holds (none in a fresh process).
#include "common/console.h"
#include "service/dataup.h"

int main()
{
    censhuo::init_console();
    censhuo::dataup::main(false);
    return 0;
}
