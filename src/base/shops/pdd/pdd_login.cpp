#include "base/shops/pdd/pdd_login.h"
#include "base/shops/shop_profile.h"

#include "base/run/run_context.h"
#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/util/stop_request.h"
#include "base/browser/process_tie.h"
#include "base/util/login_text.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace censhuo::pdd_login {
namespace {

// Set once the SMS notice has been printed; never cleared, so the notice shows
// at most once per process.
std::atomic<bool> g_sms_notified{false};

constexpr const char* kLoginPath = "/login/?tab=1";
constexpr const char* kLoginButton = "//button[.//span[text()=\"登录\"]]";
constexpr const char* kErrorText =
    "//div[contains(@class, \"info-error\") or contains(@class, \"error-message\")]";
constexpr std::array<const char*, 3> kErrorKeywords = {"账号密码不匹配", "密码错误", "用户名或密码"};
constexpr const char* kRefusedInSeries = "全部采集中不等待重新输入账号密码，此账号登录失败";

// True when the page shows that the back end refused the account or the password.
bool check_error(BrowserPage& page)
{
    try {
        Element error = page.find(xpath(kErrorText), 1);
        if (!error)
            return false;
        std::string text = error.text();
        if (text.empty())
            return false;
        for (const char* keyword : kErrorKeywords) {
            if (text.find(keyword) != std::string::npos) {
                console_line("❌ 登录失败：" + text);
                return true;
            }
        }
    } catch (...) {
        // A failed look-up only skips this cycle's check.
    }
    return false;
}

void check_sms(BrowserPage& page)
{
    try {
        Element field = page.find(attr_contains("placeholder", "请输入短信验证码"), 1);
        if (field && !g_sms_notified.exchange(true))
            console_line("📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）");
    } catch (...) {
    }
}

// An empty URL is a tab between two documents, not a page that left the login:
// the watch goes on until the browser names the new page.
bool left_login(const std::string& url) { return !url.empty() && url.find("login") == std::string::npos; }

} // namespace

LaunchOptions launch_options()
{
    LaunchOptions options;
    options.arguments = {"--disable-gpu", "--no-sandbox"};
    options.headless = false;
    return options;
}

bool sms_notified() { return g_sms_notified.load(); }

std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page,
                                           const std::string& username, const std::string& password)
{
    try {
        auto origin = require_endpoint("pdd_origin");
        if (!origin)
            throw std::runtime_error("未设置 pdd_origin");

        console_line("正在访问登录页面...");
        page->get(*origin + kLoginPath);
        stop::wait(3);
        stop::throw_if_requested();
        // A session kept in this shop's profile: the back end sends the login page
        // on to the back office, and there is nothing to fill in.
        if (const std::string url = page->url(); left_login(url)) {
            console_line("✅ 登录成功！当前页面: " + url);
            return page;
        }

        Element account = page->find(by_id("usernameId"), 3);
        if (!account)
            throw std::runtime_error("未找到账号输入框");
        account.clear();
        account.type(username);

        Element pass = page->find(by_id("passwordId"));
        if (!pass)
            throw std::runtime_error("未找到密码输入框");
        pass.clear();
        pass.type(password);

        Element button = page->find(xpath(kLoginButton), 5);
        if (!button)
            throw std::runtime_error("未找到登录按钮");
        button.click();

        console_line("已点击登录按钮，开始持续监控登录状态...");
        // Unattended (a series started by the schedule or the command), the watch
        // has a limit; otherwise a stop request is its only other end.
        const run::LoginWatch watch;
        for (;;) {
            stop::throw_if_requested();
            std::string url = page->url();
            console_line("当前页面URL: " + url);
            if (left_login(url)) {
                console_line("✅ 登录成功！当前页面: " + url);
                return page;
            }
            if (check_error(*page) && run::in_series()) {
                console_line(kRefusedInSeries);
                return nullptr;
            }
            check_sms(*page);
            if (watch.give_up())
                return nullptr;
            stop::wait(2);
        }
    } catch (const std::exception& e) {
        console_line(std::string("登录过程中出现异常: ") + e.what());
        return nullptr;
    }
}

namespace {

std::shared_ptr<BrowserPage> login_with(const std::string& username, const std::string& password)
{
    if (const auto refused = login_text::refusal({{"店铺账号", username}, {"店铺密码", password}})) {
        console_line("❌ " + *refused);
        return nullptr;
    }
    return shop_profile::login_in_profile("pdd", username, launch_options(), [&](std::shared_ptr<BrowserPage> page) {
        return login_on_page(page, username, password);
    });
}

} // namespace

std::shared_ptr<BrowserPage> login_pdd(const std::string& username, const std::string& password)
{
    // A logged-in shop session on an open debugging port must not outlive the run
    // that started it (a run killed outright included); a kept session lives on in
    // the profile folder, not in the browser.
    const BrowsersEndWithProcess tied;
    return login_with(username, password);
}

int main_entry()
{
    const std::string line = banner('=', 50);
    console_line(line);
    console_line("拼多多商家后台自动登录程序");
    console_line(line);
    std::shared_ptr<BrowserPage> page;
    try {
        // This entry ends right after the login and leaves the browser to the
        // operator, so its browser must outlive it.
        page = login_with(test_setting("TEST_USERNAME").value_or(""), test_setting("TEST_PASSWORD").value_or(""));
    } catch (const stop::Stopped&) {
        console_line("");
        console_line("登录已停止，浏览器已关闭");
        console_line(line);
        return 0;
    }
    console_line("");
    if (page)
        console_line("✅ 登录成功！浏览器保持打开状态，您可以继续操作。");
    else
        console_line("❌ 登录失败，程序退出。");
    console_line(line);
    return 0;
}

} // namespace censhuo::pdd_login

namespace censhuo::modules {
void register_pdd_login(censhuo::Module& module)
{
    module.add(entries::login_pdd, &pdd_login::login_pdd);
    module.add(entries::pdd_login_main, &pdd_login::main_entry);
}
} // namespace censhuo::modules
