#pragma once
// One collection for a chosen account, as the account windows start it, without
// any widget: the console is teed to a log function for the run's duration, the
// platform's run is found by name and called, and the outcome is logged. The
// window that starts it only displays what the log function hands it.

#include "base/util/detached_workers.h"
#include "base/backoffice/import_report.h"
#include "base/modules/module_entries.h"
#include "base/util/stop_request.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace censhuo::platform_windows {

struct CollectionRequest {
    Entry<entries::RunEntry> run;  // the platform's collection run, found by name
    std::string window_title;      // named in the diagnostic lines
    std::string account;
    std::string password;
    std::string vorn_username;
    std::string vorn_password;
    stop::StopToken stop;          // installed for the run's thread; the window's "停止采集"
    // Leave out records the back office already took in an earlier run.
    bool skip_uploaded = false;
    // One of several runs at once (a series collecting shops side by side):
    // every line of the run, on the console and to the log function, starts
    // with "[{account}] ", goes through the thread's own console instead of
    // std::cout's buffer, and the uploader keeps this run's state apart. Its
    // upload waits for the service browser's turn; the series closes that
    // browser at its end.
    bool among_others = false;
};

using LogFunc = std::function<void(const std::string&)>;

// How one account's run ended, as the worker saw it.
enum class RunEnd {
    completed,    // the run returned its batch: "账号 {name} 采集完成"
    login_failed, // four absent values: "账号 {name} 采集失败"
    needs_person, // an unattended login gave up at its limit: "账号 {name} 需要人工登录"
    not_collected, // another workstation holds the shop, or the shared database did not answer: "账号 {name} 未采集"
    stopped,      // the run took its stop path: "账号 {name} 采集已停止"
    failed,       // the run threw: "采集异常: ..."
    not_loaded,   // the run could not be found: "导入模块失败: ..."
};

struct AccountRun {
    RunEnd end = RunEnd::not_loaded;
    std::size_t records = 0;           // records the run collected
    std::optional<ImportReport> upload; // the back office's answer, when this run uploaded
    // The run's own exit status (0 complete, 1 login, 2 upload failed, 3 upload
    // uncertain, 4 incomplete), when the run reached its end through the run skeleton.
    std::optional<int> exit_status;
};

// The prefix of a run's lines among others: "[{account}] ".
std::string line_prefix(const std::string& account);

// Installs the tee on std::cout (the thread's own console for a run among
// others) and the request's stop token on this thread,
// runs the collection with the request's options (in its run context), logs "账号 {name} 采集完成", "采集失败" or "采集已停止" (or
// the failure's lines), and restores std::cout. Never throws.
AccountRun run_collection(const CollectionRequest& request, const LogFunc& log);

// The collection workers of this process (a closed window's run goes on).
DetachedWorkers& collection_workers();

} // namespace censhuo::platform_windows
