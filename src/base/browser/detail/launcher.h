#pragma once
// Starting a browser process and finding its debugging endpoint. Internal.

#include "base/browser/errors.h"
#include "base/browser/types.h"
#include "base/platform/process.h"

#include <optional>
#include <string>
#include <vector>

namespace censhuo::launcher {

// The browser executable the facility uses when a launch names none; empty when none is found.
std::string default_browser_path();
// The facility's own profile folder for launches that name neither a profile nor an automatic port.
std::string default_profile_dir();

// The full command line for a launch (executable first) and the profile folder it uses.
struct Plan {
    std::vector<std::string> argv;
    std::string profile_dir;
    bool profile_is_temporary = false; // created for this launch, removed when it quits
};
Plan plan(const LaunchOptions& options, bool running_as_root);

// Starts the process in its own session (Windows: its own process group and
// job), output discarded, to outlive this process. Returns its process id;
// throws BrowserError when it cannot be started.
long long spawn_detached(const std::vector<std::string>& argv);
// The same, but the process is ended when ours ends, however ours ends (Linux:
// the parent-death signal). Elsewhere it is started as spawn_detached does.
long long spawn_tied(const std::vector<std::string>& argv);
using platform::kill_process;
using platform::process_running;

// "port" and "/devtools/browser/<id>" from the profile's DevToolsActivePort, when present.
std::optional<std::pair<int, std::string>> read_active_port(const std::string& profile_dir);

// A small blocking HTTP GET on the debugging address ("host:port"); nothing on failure.
std::optional<std::string> http_get(const std::string& address, const std::string& path, double timeout_seconds);

} // namespace censhuo::launcher
