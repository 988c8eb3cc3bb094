#include "base/shops/dy/dy_login.h"
#include "base/shops/shop_profile.h"

#include "base/run/run_context.h"
#include "base/util/detached_workers.h"
#include "base/util/console.h"
#include "base/modules/module_entries.h"
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"
#include "base/browser/process_tie.h"
#include "base/util/login_text.h"

#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace censhuo::dy_login {
namespace {

// Set once their notice has been printed; never cleared, so each notice shows
// at most once per process, independently of the other.
std::atomic<bool> g_captcha_notified{false};
std::atomic<bool> g_sms_notified{false};

constexpr const char* kLoginPath = "/login/common";

// Tried in this order; the first that finds an element ends the search.
constexpr std::array<const char*, 3> kErrorText = {
    "//div[contains(@class, \"error\")]",
    "//span[contains(@class, \"error-message\")]",
    "//div[contains(@class, \"toast\")]",
};
constexpr std::array<const char*, 5> kErrorKeywords = {"账号密码不匹配", "密码错误", "用户名或密码", "账号不存在",
                                                       "请重试"};
// The keywords that say the stored account or password is wrong; "请重试" also
// follows a mistyped code, which the operator can still correct.
constexpr std::array<const char*, 4> kRefusedKeywords = {"账号密码不匹配", "密码错误", "用户名或密码", "账号不存在"};
constexpr const char* kRefusedInSeries = "全部采集中不等待重新输入账号密码，此账号登录失败";
constexpr const char* kCaptcha = "//div[contains(@class, \"captcha\")]";
constexpr const char* kCodeField = "//input[@placeholder=\"验证码\"]";
constexpr const char* kFirstTextInput = "input[type=\"text\"]";

// Where the login page takes the account and the password, and its button.
constexpr const char* kAccountField = "input[name=\"account\"]";
constexpr const char* kPasswordField = "input[type=\"password\"]";
constexpr const char* kLoginButton = "//button[normalize-space(.)=\"登录\"]";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Still on the sign-in: "login" in any letter case. An empty URL is a tab
// between two documents, not a page that has left the login.
bool still_signing_in(const std::string& url)
{
    return url.empty() || contains(url, "login") || contains(ascii_lower(url), "login");
}

// True when the error shown says that the account or the password was refused.
bool check_error(BrowserPage& page)
{
    try {
        Element error;
        for (const char* locator : kErrorText) {
            error = page.find(xpath(locator), 1);
            if (error)
                break;
        }
        if (!error)
            return false;
        const std::string text = error.text();
        if (text.empty())
            return false;
        for (const char* keyword : kErrorKeywords) {
            if (contains(text, keyword)) {
                console_line("❌ 登录失败：" + text);
                for (const char* refused : kRefusedKeywords)
                    if (contains(text, refused))
                        return true;
                return false;
            }
        }
    } catch (const std::exception&) {
        // A failed look-up only skips this cycle's check.
    }
    return false;
}

// Waits for a line on `in` unless a stop comes first; true when the line came.
// The read runs on a thread of its own, since a console read cannot be cut
// short; after a stop it is left behind and ends with the process.
bool wait_for_enter(std::istream& in)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool read = false;
    };
    auto shared = std::make_shared<Shared>();
    static DetachedWorkers console_reads;
    console_reads.start([shared, &in] {
        std::string enter;
        std::getline(in, enter);
        std::lock_guard lock(shared->mutex);
        shared->read = true;
        shared->done.notify_all();
    });
    const stop::StopToken token = stop::current();
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            if (shared->done.wait_for(lock, std::chrono::milliseconds(100), [&] { return shared->read; }))
                return true;
        }
        if (token.stop_requested())
            return false;
    }
}

// One block: its first failure ends it for this cycle.
void check_verification(BrowserPage& page)
{
    try {
        Element captcha = page.find(xpath(kCaptcha), 1);
        if (captcha && !g_captcha_notified.exchange(true))
            console_line("🔐 检测到验证码，请手动完成验证...");

        Element field = page.find(xpath(kCodeField), 1);
        if (!field)
            field = page.find(css(kFirstTextInput), 1);
        if (field && !g_sms_notified.load()) {
            const std::string placeholder = field.attr("placeholder").value_or("");
            if (contains(placeholder, "验证码") && !g_sms_notified.exchange(true))
                console_line("📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）");
        }
    } catch (const std::exception&) {
    }
}

// Types the account, and the password when there is one, where the page offers
// the fields, and presses the login button. Whatever is missing is left to the
// operator, who can sign in by hand while the watch goes on.
void fill_in(BrowserPage& page, const std::string& username, const std::string& password)
{
    console_line("正在填写账号密码...");
    if (username.empty()) {
        console_line("未提供账号，请在浏览器中手动登录");
        return;
    }
    try {
        Element account = page.find(css(kAccountField), 3);
        if (!account) {
            console_line("未找到账号输入框，请在浏览器中手动登录");
            return;
        }
        account.clear();
        account.type(username);
        if (!password.empty()) {
            Element pass = page.find(css(kPasswordField), 1);
            if (!pass) {
                console_line("未找到密码输入框，请在浏览器中手动登录");
                return;
            }
            pass.clear();
            pass.type(password);
        }
        Element button = page.find(xpath(kLoginButton), 1);
        if (!button) {
            console_line("未找到登录按钮，请在浏览器中手动登录");
            return;
        }
        button.click();
        console_line("已点击登录按钮，开始持续监控登录状态...");
    } catch (const std::exception& e) {
        console_line(std::string("自动填写账号密码失败: ") + e.what() + "，请在浏览器中手动登录");
    }
}

} // namespace

LaunchOptions launch_options()
{
    LaunchOptions options;
    options.arguments = {"--disable-gpu", "--no-sandbox"};
    options.headless = false;
    return options;
}

bool captcha_notified() { return g_captcha_notified.load(); }
bool sms_notified() { return g_sms_notified.load(); }

void detail::reset_notices_for_tests()
{
    g_captcha_notified = false;
    g_sms_notified = false;
}

std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page,
                                           const std::string& username, const std::string& password)
{
    try {
        auto origin = require_endpoint("douyin_origin");
        if (!origin)
            throw std::runtime_error("未设置 douyin_origin");

        console_line("正在访问登录页面...");
        page->get(*origin + kLoginPath);
        stop::wait(5);
        stop::throw_if_requested();
        // A session kept in this shop's profile: the back end sends the login page
        // on, and there is nothing to fill in.
        if (const std::string url = page->url(); !still_signing_in(url)) {
            console_line("✅ 登录成功！当前页面: " + url);
            return page;
        }
        fill_in(*page, username, password);

        // Unattended (a series started by the schedule or the command), the watch
        // has a limit; otherwise a stop request is its only other end.
        const run::LoginWatch watch;
        for (;;) {
            stop::throw_if_requested();
            const std::string url = page->url();
            console_line("当前页面URL: " + url);
            if (!still_signing_in(url)) {
                console_line("✅ 登录成功！当前页面: " + url);
                return page;
            }
            if (check_error(*page) && run::in_series()) {
                console_line(kRefusedInSeries);
                return nullptr;
            }
            check_verification(*page);
            if (watch.give_up())
                return nullptr;
            stop::wait(2);
        }
    } catch (const std::exception& e) {
        console_line(std::string("登录过程中出现异常: ") + e.what());
        return nullptr;
    }
}

std::shared_ptr<BrowserPage> login_dy(const std::string& username, const std::string& password)
{
    // A logged-in shop session on an open debugging port must not outlive the run
    // that started it (a run killed outright included); a kept session lives on in
    // the profile folder, not in the browser.
    const BrowsersEndWithProcess tied;
    if (const auto refused = login_text::refusal({{"店铺账号", username}, {"店铺密码", password}})) {
        console_line("❌ " + *refused);
        return nullptr;
    }
    return shop_profile::login_in_profile("dy", username, launch_options(), [&](std::shared_ptr<BrowserPage> page) {
        return login_on_page(page, username, password);
    });
}

int main_entry(std::istream& in)
{
    const std::string line = banner('=', 50);
    console_line(line);
    console_line("抖音商家后台自动登录程序");
    console_line(line);
    std::shared_ptr<BrowserPage> page;
    try {
        page = login_dy(test_setting("TEST_USERNAME").value_or(""), test_setting("TEST_PASSWORD").value_or(""));
    } catch (const stop::Stopped&) {
        console_line("");
        console_line("登录已停止，浏览器已关闭");
        console_line(line);
        return 0;
    }
    console_line("");
    if (!page) {
        console_line("❌ 登录失败，程序退出。");
        console_line(line);
        return 0;
    }
    console_line("✅ 登录成功！浏览器保持打开状态，您可以继续操作。");
    console_line(line);
    console_write("按回车键关闭浏览器...");
    // Enter, or the program's Ctrl+C: either way the browser is quit.
    if (!wait_for_enter(in))
        console_line("");
    try {
        page->quit();
    } catch (const std::exception& e) {
        console_line("");
        console_line(std::string("关闭浏览器时出错: ") + e.what());
    }
    return 0;
}

} // namespace censhuo::dy_login

namespace censhuo::modules {
void register_dy_login(censhuo::Module& module)
{
    module.add(entries::login_dy, &dy_login::login_dy);
    module.add(entries::dy_login_main, [] { return dy_login::main_entry(std::cin); });
}
} // namespace censhuo::modules
