#pragma once
// censhuo_collect: a series over every saved shop account of the chosen
// platforms, for cron, systemd timers and the Windows Task Scheduler.
//
//   censhuo_collect [--platform pdd|dy|all] [--parallel K] [--skip-uploaded]
//
// The accounts come from the account stores the windows use, the vorn account
// from the saved service login (saved_login.json). Nobody watches the series, so
// a login that waits for a person gives up at the unattended limit. It prints
// the summary table of each platform's series and exits with
// series_exit_status over every account (0 only when every account ended
// complete); bad arguments print the usage line and exit 2.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace censhuo::collect_command {

inline constexpr int kUsageStatus = 2;
// No saved service login, or no saved account on the chosen platforms.
inline constexpr int kNothingToRunStatus = 6;

struct Arguments {
    bool pdd = true;
    bool dy = true;
    std::optional<int> parallel; // absent: the saved setting
    bool skip_uploaded = false;
    bool help = false;
};

// The arguments, or the reason they are refused (in Chinese).
struct Parsed {
    std::optional<Arguments> arguments;
    std::string error;
};
Parsed parse_arguments(const std::vector<std::string>& args);

std::string usage_line();
std::string help_text();

// The folder of the account stores: beside the executable of a packaged program,
// else beside the shared libraries (where the windows' library keeps them), or
// the folder named by CENSHUO_ACCOUNT_FOLDER when set.
std::filesystem::path store_folder();

// The whole tool; args without the program's name. The series' stop is the run
// context's (Ctrl+C/SIGTERM under the tool start).
int main_entry(const std::vector<std::string>& args);

} // namespace censhuo::collect_command
