#include "tests/support/processes.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <sys/types.h>

namespace fs = std::filesystem;

namespace censhuo::testing {

std::vector<long> processes_under(const fs::path& root)
{
    std::vector<long> pids;
    const std::string needle = root.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd.find(needle) != std::string::npos)
            pids.push_back(std::stol(name));
    }
    return pids;
}

bool all_gone(const fs::path& root, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (processes_under(root).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return processes_under(root).empty();
}

void kill_processes_under(const fs::path& root)
{
    for (long pid : processes_under(root))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace censhuo::testing
