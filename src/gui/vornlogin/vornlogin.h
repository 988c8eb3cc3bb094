#pragma once
// vornlogin: tests a vorn account by logging in once in a headless browser of its
// own, from a small window or from the command line. Every attempt's browser is
// quit; nothing is kept.

#include "base/browser/browser_page.h"
#include "base/modules/module_registry.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace censhuo::vornlogin {

using PagePtr = std::shared_ptr<BrowserPage>;
using LoginResult = std::pair<bool, PagePtr>;

// One login in a new headless browser. The caller quits the page's browser in
// every case; the page is absent only when the browser did not start.
LoginResult attempt_login(const std::string& username, const std::string& password);

// attempt_login, quit the browser, then "登入成功", "账号密码错误，登入失败" for a login
// the back office refused, or "登入失败：" and what failed.
void cli_login(const std::string& username, const std::string& password);

// The tool: two arguments log in on the command line; anything else opens the
// window. args are the arguments after the program name.
int run_main(const std::vector<std::string>& args);

namespace detail {
// Test hook: replaces the browser start (nullptr restores BrowserPage::launch).
using Launcher = std::function<PagePtr(const LaunchOptions&)>;
void set_launcher(Launcher launcher);
} // namespace detail

} // namespace censhuo::vornlogin

namespace censhuo::modules {
// Adds the module's entries (attempt_login, cli_login, main) for lookup by name.
void register_vornlogin(Module& module);
} // namespace censhuo::modules
