// A workstation that takes a shop's lease and keeps collecting until it is killed.
// Arguments: <history_database> <workstation> <shop account>. Prints "LEASED" once it
// holds the lease, else the line it would print, and exits 3.
#include "base/history/shop_lease.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    using namespace censhuo::history;
    if (argc != 4)
        return 2;
    ShopLease lease(argv[1], Platform::pdd, argv[3], argv[2]);
    if (!lease.go()) {
        std::printf("%s\n", lease.line().c_str());
        return 3;
    }
    std::fputs("LEASED\n", stdout);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
