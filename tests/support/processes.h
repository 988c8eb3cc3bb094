#pragma once
// The processes a test left behind: browsers are found by the folder their
// command line names (their profile lives under the test's own folders).

#include <filesystem>
#include <vector>

namespace censhuo::testing {

// Processes whose command line names a path under root.
std::vector<long> processes_under(const std::filesystem::path& root);

// Waits until no process names a path under root (a quit browser takes a moment
// to take its helpers down); false when some are still there after `seconds`.
bool all_gone(const std::filesystem::path& root, double seconds = 10);

// Ends every process that names a path under root (SIGKILL): clean-up after a test.
void kill_processes_under(const std::filesystem::path& root);

} // namespace censhuo::testing
