#pragma once
// vornlogin02: the one browser through which the process works in the vorn back
// office outside the login dialog. It starts a browser whose window lies
// off-screen, logs in, and keeps browser and page for reuse until close_browser.
//
// The shared browser runs on the profile folder censhuo_chrome_data in the
// temporary folder. It outlives the process that started it; another process
// finds it again through that folder's DevToolsActivePort (find_shared_browser).

#include "base/browser/browser_page.h"
#include "base/modules/module_registry.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace censhuo::vornlogin02 {

using PagePtr = std::shared_ptr<BrowserPage>;
// A login's result: success flag and the page (absent when none was obtained).
using LoginResult = std::pair<bool, PagePtr>;

// browser_config.json as a map; {"chrome_path": ""} when missing or unreadable.
nlohmann::json load_browser_config();

// The configured browser when it exists, else the first default path that exists.
// Prints which one it uses, or "警告: 未找到Chrome浏览器".
std::optional<std::string> get_chrome_path();

// The shared page: the live one when there is one, else a newly started browser's
// most recent tab. Absent when the start failed (the failure is printed).
PagePtr get_or_create_browser(bool show_browser = false);

// Quits the shared browser held by this process (failures ignored) and forgets it.
void close_browser();

// Options for a fresh browser of its own (no profile folder yet).
LaunchOptions create_browser_options(bool show_browser = false);

// One login in the back office, through the shared browser or a fresh one.
LoginResult attempt_login(const std::string& username, const std::string& password,
                          bool show_browser = false, bool use_existing_browser = true);

// attempt_login with the one-shot console lines: "❌ 账号密码错误，登入失败" only for a
// login the back office refused, "❌ 登入失败：" and what failed for any other failure.
LoginResult cli_login(const std::string& username, const std::string& password,
                      bool show_browser = false, bool use_existing_browser = true);

// Prompts on the console (password without echo) until a login succeeds or the
// user gives up.
LoginResult interactive_login();

// Removes the temporary profile folder of a page from a fresh-browser login.
// Never quits a browser.
void cleanup_page(const PagePtr& page);

// The temporary profile folder attached to a fresh-browser page; "" for others.
std::string temp_dir(const PagePtr& page);

// The command-line tool; args are the arguments after the program name.
int run_main(const std::vector<std::string>& args);

// The shared browser's profile folder, and the usual Chrome installations
// (platform::default_chrome_paths) as UTF-8 text in the order they are tried.
std::filesystem::path shared_profile_dir();
std::vector<std::string> default_chrome_paths();

// The shared browser started by any process, reached through its profile
// folder's DevToolsActivePort; absent when none answers.
PagePtr find_shared_browser();

// The shared browser when the process that drove it has ended, now held by this
// process; absent when none answers or a running process still drives it.
PagePtr take_over_abandoned_browser();

namespace detail {
// Whether this process holds a shared browser (both singletons set).
bool holds_browser();
// Test hook: replaces the browser start (nullptr restores BrowserPage::launch).
using Launcher = std::function<PagePtr(const LaunchOptions&)>;
void set_launcher(Launcher launcher);
} // namespace detail

} // namespace censhuo::vornlogin02

namespace censhuo::modules {
// Adds the module's entries (close_browser, cli_login, ...) for lookup by name.
void register_vornlogin02(Module& module);
} // namespace censhuo::modules
