#include "base/shops/tb/tb_login.h"
#include "base/shops/shop_profile.h"

#include "base/util/console.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/run/run_context.h"
#include "base/util/signal_stop.h"
#include "base/util/stop_request.h"
#include "base/util/login_text.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace censhuo::tb_login {
namespace {

// Set once their notice has been printed; never cleared, so each notice shows
// at most once per process, whatever the number of logins.
std::atomic<bool> g_sms_notified{false};
std::atomic<bool> g_slider_notified{false};

constexpr const char* kLoginButton = "//button[contains(text(), \"登录\")]";
constexpr const char* kLoginFrame = "#alibaba-login-box";
constexpr const char* kErrorText = "//*[contains(text(), \"账密错误\")]";
constexpr const char* kSlider = "//div[contains(@class, \"slider\")]";
constexpr const char* kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";
constexpr const char* kSliderNotice = "🖱️ 检测到滑块验证，请手动完成滑块验证...";

void interruption_point() { stop::throw_if_requested(); }

// A fixed wait (scaled) that the run's stop cuts short.
void wait_seconds(double seconds)
{
    if (!stop::wait(seconds))
        throw Interrupted{};
}

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

// One filling step: find the element, act on it; its own lines for "done",
// "not found" and a failure, after which the login goes on.
void fill_step(BrowserPage& page, const Locator& locator, const std::function<void(Element&)>& act,
               const char* done, const char* missing, const char* failed)
{
    try {
        Element element = page.find(locator, 3);
        if (element) {
            act(element);
            console_line(done);
        } else {
            console_line(missing);
        }
    } catch (const std::exception& e) {
        console_line(std::string(failed) + e.what() + "，继续执行...");
    }
    interruption_point();
}

// The login frame's message, trimmed, while it shows.
void check_frame(BrowserPage& page)
{
    try {
        std::shared_ptr<Frame> frame = page.frame(kLoginFrame, 1);
        if (!frame)
            return;
        Element error = frame->find(xpath(kErrorText), 1);
        if (!error)
            return;
        const std::string text = error.text();
        if (!text.empty())
            console_line("⚠️ 提示信息: " + trimmed(text));
    } catch (const std::exception&) {
        // A failed check only skips this cycle's check.
    }
}

void check_notice(BrowserPage& page, const Locator& locator, std::atomic<bool>& notified, const char* notice)
{
    try {
        Element found = page.find(locator, 0.5);
        if (found && !notified.exchange(true))
            console_line(notice);
    } catch (const std::exception&) {
    }
}

// Left the login host. An empty URL is a tab between two documents, not a page
// that left the login host.
bool left_login(const std::string& url, const std::string& label)
{
    return !url.empty() && url.find(label) == std::string::npos;
}

// A session kept in this shop's profile: the login page sends the browser on
// to the seller host at once. A URL that cannot be read here is the watch's to
// report.
bool kept_session(BrowserPage& page, const std::string& label)
{
    try {
        const std::string url = page.url();
        if (!left_login(url, label))
            return false;
        console_line("✅ 登录成功！当前页面: " + url);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One cycle of the watch without its wait; true once the login host is left.
bool watch_cycle(BrowserPage& page, const std::string& label)
{
    try {
        const std::string url = page.url();
        console_line("当前页面URL: " + url);
        if (left_login(url, label)) {
            console_line("✅ 登录成功！当前页面: " + url);
            return true;
        }
    } catch (const std::exception& e) {
        console_line(std::string("监控循环中发生错误: ") + e.what() + "，继续监控...");
        return false;
    }
    check_frame(page);
    check_notice(page, attr_contains("placeholder", "请输入短信验证码"), g_sms_notified, kSmsNotice);
    check_notice(page, xpath(kSlider), g_slider_notified, kSliderNotice);
    return false;
}


} // namespace

LaunchOptions launch_options()
{
    LaunchOptions options;
    options.arguments = {"--disable-gpu", "--no-sandbox"};
    options.headless = false;
    return options;
}

std::string login_label(const std::string& login_origin)
{
    std::string host = login_origin;
    if (const auto scheme = host.find("://"); scheme != std::string::npos)
        host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string::npos)
        host = host.substr(at + 1);
    // The label ends at the first dot; a host without one ends at its port.
    return host.substr(0, host.find_first_of(".:"));
}

bool sms_notified() { return g_sms_notified.load(); }
bool slider_notified() { return g_slider_notified.load(); }


std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page, const std::string& username,
                                           const std::string& password)
{
    try {
        console_line("正在访问登录页面...");
        auto origin = require_endpoint("taobao_login_origin");
        if (!origin)
            throw std::runtime_error("未设置 taobao_login_origin");
        const std::string label = login_label(*origin);
        // Without a label every URL would "hold" it and the watch could never end.
        if (label.empty())
            throw std::runtime_error("taobao_login_origin 中没有主机名: " + *origin);
        page->get(*origin);
        wait_seconds(3);
        if (kept_session(*page, label))
            return page;

        fill_step(
            *page, by_id("fm-login-id"),
            [&](Element& field) {
                field.clear();
                field.type(username);
            },
            "✓ 账号填写完成", "⚠️ 未找到账号输入框", "⚠️ 填写账号时出错: ");
        fill_step(
            *page, by_id("fm-login-password"),
            [&](Element& field) {
                field.clear();
                field.type(password);
            },
            "✓ 密码填写完成", "⚠️ 未找到密码输入框", "⚠️ 填写密码时出错: ");
        fill_step(
            *page, xpath(kLoginButton), [](Element& button) { button.click(); }, "✓ 已点击登录按钮",
            "⚠️ 未找到登录按钮", "⚠️ 点击登录按钮时出错: ");

        console_line("开始持续监控登录状态...");
        for (;;) {
            interruption_point();
            if (watch_cycle(*page, label))
                return page;
            wait_seconds(2);
        }
    } catch (const std::exception& e) {
        console_line(std::string("登录过程中出现严重异常: ") + e.what());
        console_line("程序将继续运行，不会退出...");
        return page;
    }
}

std::shared_ptr<BrowserPage> login_tb(const std::string& username, const std::string& password)
{
    interruption_point();
    if (const auto refused = login_text::refusal({{"店铺账号", username}, {"店铺密码", password}})) {
        console_line("❌ " + *refused);
        return nullptr;
    }
    // A browser that cannot start is the caller's to report.
    auto page = shop_profile::launch("tb", username, launch_options());
    try {
        return login_on_page(page, username, password);
    } catch (const Interrupted&) {
        // Nobody is left to use a browser whose login was interrupted.
        try {
            page->quit();
        } catch (...) {
        }
        throw;
    }
}

int run_main(const LoginFn& login)
{
    const std::string line = banner('=', 50);
    console_line(line);
    console_line("淘宝商家后台自动登录程序");
    console_line(line);
    console_line("提示: 登录成功后程序将自动退出");
    console_line(line);
    try {
        auto page = login(test_setting("TEST_USERNAME").value_or(""), test_setting("TEST_PASSWORD").value_or(""));
        if (page) {
            console_line("");
            console_line("✅ 登录成功！程序即将退出...");
            wait_seconds(2);
            // The process ends here; the browser stays open.
            return 0;
        }
        console_line("");
        console_line("⚠️ 登录流程出现异常，但程序将继续运行...");
        console_line(line);
        console_line("程序将持续运行，按 Ctrl+C 可强制退出");
        console_line(line);
        for (;;) {
            try {
                wait_seconds(5);
            } catch (const Interrupted&) {
                console_line("");
                console_line("👋 收到退出信号，程序即将关闭...");
                break;
            } catch (...) {
                // Nothing but the operator ends the keep-alive.
            }
        }
    } catch (const Interrupted&) {
        console_line("");
        console_line("👋 程序被用户中断");
    } catch (const std::exception& e) {
        console_line("");
        console_line(std::string("❌ 主程序异常: ") + e.what());
        console_line("程序将继续运行...");
    }
    console_line(line);
    return 0;
}

int main_entry()
{
    // Ctrl+C and SIGTERM become the stop request that the login's waits see.
    stop::SignalStop signals;
    run::Scope scope(run::RunContext{signals.token()});
    return signals.exit_status(run_main(&login_tb));
}

} // namespace censhuo::tb_login

namespace censhuo::modules {
void register_tb_login(censhuo::Module& module)
{
    module.add(entries::login_tb, &tb_login::login_tb);
    module.add(entries::tb_login_main, &tb_login::main_entry);
}
} // namespace censhuo::modules
