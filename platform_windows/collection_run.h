#pragma once
// One collection for a chosen account, as the account windows start it, without
// any widget: the console is teed to a log function for the run's duration, the
// platform's run is found by name and called, and the outcome is logged. The
// window that starts it only displays what the log function hands it.

#include "common/detached_workers.h"
#include "common/module_entries.h"

#include <functional>
#include <string>

namespace censhuo::platform_windows {

struct CollectionRequest {
    Entry<entries::RunEntry> run;  // the platform's collection run, found by name
    std::string window_title;      // named in the diagnostic lines
    std::string account;
    std::string password;
    std::string vorn_username;
    std::string vorn_password;
    // Leave out records the back office already took in an earlier run.
    bool skip_uploaded = false;
};

using LogFunc = std::function<void(const std::string&)>;

// Installs the tee on std::cout, runs the collection with the request's options
// (collection::ScopedRunOptions), logs "账号 {name} 采集完成" or "采集失败" (or the
// failure's lines), and restores std::cout. Never throws.
void run_collection(const CollectionRequest& request, const LogFunc& log);

// The collection workers of this process (a closed window's run goes on).
DetachedWorkers& collection_workers();

} // namespace censhuo::platform_windows
