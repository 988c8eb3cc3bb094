#include "base/backoffice/vornlogin02.h"
#include "base/backoffice/vornlogin02_page.h"

#include "base/backoffice/browser_config.h"
#include "base/backoffice/vorn_site.h"
#include "base/platform/browser_paths.h"
#include "base/platform/console.h"
#include "base/util/console.h"
#include "base/util/signal_stop.h"
#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/paths.h"
#include "base/util/settings.h"
#include "base/util/login_text.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

namespace fs = std::filesystem;

namespace censhuo::vornlogin02 {

namespace {

// The two process-wide singletons: set together when a start succeeds, cleared
// together by close_browser, a failed liveness probe or a failed start.
PagePtr _global_browser;
PagePtr _global_browser_page;

void reset_singletons()
{
    _global_browser.reset();
    _global_browser_page.reset();
}

detail::Launcher& launcher_slot()
{
    static detail::Launcher launcher;
    return launcher;
}

PagePtr launch(const LaunchOptions& options)
{
    if (const auto& hook = launcher_slot())
        return hook(options);
    return BrowserPage::launch(options);
}

// Pages of fresh-browser logins and their temporary profile folders. BrowserPage
// has no room for extra properties, so the folder is kept here, keyed weakly.
std::mutex temp_dirs_mutex;
std::vector<std::pair<std::weak_ptr<BrowserPage>, std::string>> temp_dirs;

void set_temp_dir(const PagePtr& page, const std::string& dir)
{
    std::lock_guard lock(temp_dirs_mutex);
    std::erase_if(temp_dirs, [](const auto& entry) { return entry.first.expired(); });
    temp_dirs.emplace_back(page, dir);
}

void remove_tree_quietly(const std::string& dir)
{
    if (dir.empty())
        return;
    std::error_code ec;
    fs::remove_all(fs::u8path(dir), ec);
}

void write_trace(const std::string& where, const std::exception_ptr& failure)
{
    censhuo::write_trace("vornlogin02." + where, failure);
}

std::string strip(const std::string& text)
{
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto begin = std::find_if(text.begin(), text.end(), not_space);
    auto end = std::find_if(text.rbegin(), text.rend(), not_space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One console line; false at the end of input.
bool read_line(std::string& line)
{
    std::cout.flush();
    return static_cast<bool>(std::getline(std::cin, line));
}

// One console line with the typed characters not shown.
bool read_secret_line(std::string& line)
{
    bool hidden = false;
    bool ok = false;
    {
        const platform::HiddenInput no_echo;
        hidden = no_echo.active();
        ok = read_line(line);
    }
    if (hidden)
        console_write("\n"); // the Enter key was not echoed either
    return ok;
}

// Waits until Ctrl+C or SIGTERM.
// Returns the process's exit status: the signal's (130, 143), else 0. The
// shared browser is left running either way: it outlives the tool on purpose.
// The caller installs the signals before it says the login succeeded, so that
// a Ctrl+C right after that line is already this wait's.
int keep_alive(const stop::SignalStop& signals)
{
    const stop::StopToken token = signals.token();
    while (token.wait_for(std::chrono::hours(1))) {
    }
    return signals.exit_status(0);
}

} // namespace

nlohmann::json load_browser_config()
{
    return censhuo::load_browser_config();
}

std::vector<std::string> default_chrome_paths()
{
    std::vector<std::string> paths;
    for (const auto& path : platform::default_chrome_paths())
        paths.push_back(path_text(path));
    return paths;
}

std::optional<std::string> get_chrome_path()
{
    const std::string configured = configured_chrome_path(load_browser_config());
    std::error_code ec;
    if (!configured.empty() && fs::is_regular_file(fs::u8path(configured), ec)) {
        console_line("使用配置的Chrome路径: " + configured);
        return configured;
    }
    for (const auto& path : default_chrome_paths()) {
        if (fs::is_regular_file(fs::u8path(path), ec)) {
            console_line("使用默认Chrome路径: " + path);
            return path;
        }
    }
    console_line("警告: 未找到Chrome浏览器");
    return std::nullopt;
}

fs::path shared_profile_dir()
{
    return fs::path(QDir::tempPath().toStdU16String()) / "censhuo_chrome_data";
}

PagePtr find_shared_browser()
{
    try {
        // The facility checks that the browser answering on the port file's port
        // is the one that wrote it (its browser id), not a stranger on a reused port.
        auto page = BrowserPage::attach_profile(path_text(shared_profile_dir()));
        if (!page || !page->alive())
            return nullptr;
        return page;
    } catch (...) {
        return nullptr;
    }
}

PagePtr take_over_abandoned_browser()
{
    try {
        auto page = BrowserPage::take_over_abandoned(path_text(shared_profile_dir()));
        if (!page || !page->alive())
            return nullptr;
        return page;
    } catch (...) {
        return nullptr;
    }
}

PagePtr get_or_create_browser(bool show_browser)
{
    // Liveness probe: a page that still answers is reused as it is.
    if (_global_browser_page) {
        try {
            (void)_global_browser_page->url();
            return _global_browser_page;
        } catch (...) {
            reset_singletons(); // the old browser is gone; it is not quit
        }
    }

    try {
        LaunchOptions options;
        if (auto path = get_chrome_path()) {
            options.browser_path = *path;
            console_line("设置浏览器路径: " + *path);
        } else {
            console_line("未配置Chrome路径，将使用系统默认");
        }
        options.auto_port = true;
        options.arguments = {
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--disable-blink-features=AutomationControlled",
            "--window-size=1024,768",
            show_browser ? "--window-position=100,100" : "--window-position=-2000,-2000",
            "--disable-extensions",
            "--disable-plugins",
            "--disable-images",
            "--disable-notifications",
            "--disable-popup-blocking",
        };
        const fs::path folder = shared_profile_dir();
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            fs::create_directories(folder);
        const std::string dir = path_text(fs::absolute(folder));
        options.arguments.push_back("--user-data-dir=" + dir);
        options.user_data_dir = dir;
        options.headless = false;

        console_line("正在启动Chrome浏览器...");
        // A browser that another process left running on this profile folder is
        // taken over by the facility: a second one cannot run on the same profile.
        PagePtr browser = launch(options);
        if (!browser)
            throw BrowserError("浏览器没有返回页面");
        PagePtr page = browser->latest_tab();
        if (!page)
            throw BrowserError("浏览器没有标签页");
        _global_browser = browser;
        _global_browser_page = page;
        console_line("Chrome浏览器启动成功");
        return page;
    } catch (...) {
        const auto failure = std::current_exception();
        reset_singletons();
        console_line("创建浏览器失败: " + censhuo::failure_text(failure));
        write_trace("get_or_create_browser", failure);
        return nullptr;
    }
}

void close_browser()
{
    if (_global_browser) {
        try {
            _global_browser->quit();
        } catch (...) {
        }
    }
    reset_singletons();
}

LaunchOptions create_browser_options(bool show_browser)
{
    LaunchOptions options;
    options.auto_port = true;
    if (auto path = get_chrome_path())
        options.browser_path = *path;
    if (!show_browser)
        options.arguments.push_back("--window-position=-2000,-2000");
    return options;
}

namespace {

// A browser of its own on a fresh profile folder, and the folder (kept until cleanup_page).
std::pair<PagePtr, std::string> launch_with_fresh_profile(bool show_browser)
{
    LaunchOptions options = create_browser_options(show_browser);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vorn02_login_XXXXXX"));
    if (!folder.isValid())
        throw std::runtime_error("无法创建临时目录: " + folder.errorString().toStdString());
    folder.setAutoRemove(false);
    const std::string dir = folder.path().toStdString();
    options.arguments.push_back("--user-data-dir=" + dir);
    options.user_data_dir = dir;
    try {
        PagePtr page = launch(options);
        if (!page)
            throw BrowserError("浏览器没有返回页面");
        return {page, dir};
    } catch (...) {
        // No page to clean up later: the unused folder goes now.
        remove_tree_quietly(dir);
        throw;
    }
}

// One login attempt. failure stays empty for a login the back office answered
// (accepted or refused) and says what failed otherwise, so that a failure on the
// way is never reported as a wrong password.
LoginResult attempt(const std::string& username, const std::string& password, bool show_browser,
                    bool use_existing_browser, std::string& failure)
{
    PagePtr page;
    try {
        // A setting that names no web address fails before any browser starts.
        const std::string login_url = vorn_site::service_url(vorn_site::kLoginPath);
        if (use_existing_browser) {
            page = get_or_create_browser(show_browser);
            if (!page) {
                failure = "无法启动浏览器";
                return {false, nullptr};
            }
        } else {
            std::string dir;
            std::tie(page, dir) = launch_with_fresh_profile(show_browser);
            set_temp_dir(page, dir);
        }
        if (detail::still_logged_in(page))
            return {true, page};

        console_line("正在访问登录页面...");
        page->get(login_url);
        pause(2);
        detail::submit_login_form(page, username, password);

        // A refused login is not a failure: the browser keeps running.
        const bool ok = !vorn_site::login_refused(page->url());
        return {ok, page};
    } catch (...) {
        const auto error = std::current_exception();
        console_line("登录异常: " + censhuo::failure_text(error));
        write_trace("attempt_login", error);
        failure = vorn_site::login_failure_text(error);
        if (!use_existing_browser && page) {
            // The browser goes first: a running browser keeps writing into its
            // profile (and on Windows keeps its files locked).
            try {
                page->quit();
            } catch (...) {
            }
            try {
                remove_tree_quietly(temp_dir(page));
            } catch (...) {
            }
        }
        return {false, page};
    }
}

} // namespace

LoginResult attempt_login(const std::string& username, const std::string& password, bool show_browser,
                          bool use_existing_browser)
{
    std::string failure;
    return attempt(username, password, show_browser, use_existing_browser, failure);
}

LoginResult cli_login(const std::string& username, const std::string& password, bool show_browser,
                      bool use_existing_browser)
{
    if (const auto refused = login_text::refusal({{"vorn账号", username}, {"vorn密码", password}})) {
        console_line("❌ " + *refused);
        return {false, nullptr};
    }
    console_line("正在为用户 " + username + " 执行登录...");
    std::string failure;
    auto [ok, page] = attempt(username, password, show_browser, use_existing_browser, failure);
    if (ok) {
        console_line("✅ 登入成功");
        return {true, page};
    }
    console_line(failure.empty() ? std::string("❌ 账号密码错误，登入失败") : "❌ 登入失败：" + failure);
    return {false, page};
}

LoginResult interactive_login()
{
    console_line(banner('=', 50));
    console_line("vorn 登录系统");
    console_line(banner('=', 50));
    std::string line;
    while (true) {
        console_line("");
        console_write("请输入用户名: ");
        if (!read_line(line))
            break;
        const std::string username = strip(line);
        if (username.empty()) {
            console_line("用户名不能为空");
            continue;
        }
        console_write("请输入密码: ");
        if (!read_secret_line(line))
            break;
        const std::string password = strip(line);
        if (password.empty()) {
            console_line("密码不能为空");
            continue;
        }
        console_line("正在登录中...");
        std::string failure;
        auto [ok, page] = attempt(username, password, false, true, failure);
        if (ok) {
            console_line("✅ 登录成功！");
            return {true, page};
        }
        console_line(failure.empty() ? std::string("❌ 登录失败（用户名或密码错误）") : "❌ 登录失败：" + failure);
        console_write("是否重试？(y/n): ");
        if (!read_line(line))
            break;
        const std::string answer = lower(strip(line));
        if (answer != "y" && answer != "yes") {
            console_line("登录已取消");
            return {false, nullptr};
        }
    }
    // The input ended (no console or Ctrl+D/Ctrl+Z): nobody is left to ask.
    console_line("");
    console_line("登录已取消");
    return {false, nullptr};
}

std::string temp_dir(const PagePtr& page)
{
    if (!page)
        return {};
    std::lock_guard lock(temp_dirs_mutex);
    for (const auto& [weak, dir] : temp_dirs) {
        if (weak.lock() == page)
            return dir;
    }
    return {};
}

void cleanup_page(const PagePtr& page)
{
    try {
        remove_tree_quietly(temp_dir(page));
    } catch (...) {
    }
}

int run_main(const std::vector<std::string>& args)
{
    if (args.size() == 2 || (args.size() == 3 && args[2] == "--show")) {
        const bool show = args.size() == 3;
        auto [ok, page] = cli_login(args[0], args[1], show, true);
        if (!(ok && page))
            return 1;
        stop::SignalStop signals;
        console_line("");
        if (show) {
            console_line("登录成功！浏览器窗口已显示");
        } else {
            console_line("登录成功！浏览器已打开");
            console_line("提示：浏览器窗口在屏幕外，如需查看请使用调试模式");
        }
        const int status = keep_alive(signals);
        console_line("");
        console_line(show ? "程序退出" : "程序退出，浏览器将保持打开状态");
        return status;
    }
    if (args.size() == 1 && args[0] == "--close") {
        close_browser();
        // A new process holds no browser. A browser on the shared profile folder
        // is closed only when the process that drove it has ended: a running
        // desktop program or tool may be in the middle of an upload with it.
        if (auto running = take_over_abandoned_browser()) {
            try {
                running->quit();
            } catch (...) {
            }
        }
        console_line("浏览器已关闭");
        return 0;
    }
    auto [ok, page] = interactive_login();
    if (!(ok && page))
        return 1;
    stop::SignalStop signals;
    console_line("");
    console_line("登录成功！浏览器已打开");
    console_line("提示：浏览器窗口在屏幕外，如需查看请使用调试模式");
    const int status = keep_alive(signals);
    console_line("");
    console_line("程序退出，浏览器将保持打开状态");
    return status;
}

namespace detail {

bool holds_browser() { return _global_browser && _global_browser_page; }

void set_launcher(Launcher launcher) { launcher_slot() = std::move(launcher); }


} // namespace detail

} // namespace censhuo::vornlogin02

namespace censhuo::modules {

void register_vornlogin02(Module& module)
{
    namespace v = vornlogin02;
    module.add(entries::close_browser, &v::close_browser);
    module.add(entries::vorn02_cli_login, &v::cli_login);
    module.add(entries::vorn02_attempt_login, &v::attempt_login);
    module.add(entries::vorn02_interactive_login, &v::interactive_login);
    module.add(entries::vorn02_get_or_create_browser, &v::get_or_create_browser);
    module.add(entries::vorn02_create_browser_options, &v::create_browser_options);
    module.add(entries::vorn02_get_chrome_path, &v::get_chrome_path);
    module.add(entries::vorn02_load_browser_config, &v::load_browser_config);
    module.add(entries::vorn02_cleanup_page, &v::cleanup_page);
    module.add(entries::vorn02_main, &v::run_main);
}

} // namespace censhuo::modules
