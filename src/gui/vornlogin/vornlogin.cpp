/*
 * Logs in to the back office through a headless browser, for the login window or the command line.
 * attempt() submits the form and gives back the outcome with the page. attempt_login() drops the
 * failure text and leaves the page to its caller, while cli_login() quits the page and prints the
 * outcome. run_main() chooses between command line and window by its arguments.
 */
#include "gui/vornlogin/vornlogin.h"

#include "base/util/console.h"
#include "base/modules/module_registry.h"
#include "base/modules/module_entries.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/backoffice/vorn_site.h"
#include "gui/vornlogin/login_window.h"
#include "gui/translations.h"
#include "base/util/login_text.h"

#include <QApplication>

#include <exception>
#include <stdexcept>

namespace censhuo::vornlogin {

namespace {

detail::Launcher& launcher_slot()
{
    static detail::Launcher launcher;
    return launcher;
}

// Acting on a field that is not there is the attempt's failure.
Element& must_exist(Element& element, const std::string& what)
{
    if (!element)
        throw BrowserError("没有找到元素: " + what);
    return element;
}

} // namespace

namespace {

// One login attempt. failure stays empty for a login the back office answered
// (accepted or refused) and says what failed otherwise.
LoginResult attempt(const std::string& username, const std::string& password, std::string& failure)
{
    // Typed key by key, an overlong text would hold the login for many minutes.
    if (const auto refused = login_text::refusal({{"账号", username}, {"密码", password}})) {
        console_line("❌ " + *refused);
        return {false, nullptr};
    }
    // Declared outside the try so that a failure after the launch still hands the page back and
    // the caller can quit it.
    PagePtr page;
    try {
        // A setting that names no web address fails before any browser starts.
        const std::string login_url = vorn_site::service_url(vorn_site::kLoginPath);
        LaunchOptions options;
        options.arguments = {"--headless=new"};
        const auto& hook = launcher_slot();
        // The slot is empty until set_launcher() fills it, and an empty slot means a real browser
        // is launched.
        page = hook ? hook(options) : BrowserPage::launch(options);
        if (!page)
            throw BrowserError("浏览器没有返回页面");

        page->get(login_url);

        Element name_field = page->find(vorn_site::account_field());
        Element pass_field = page->find(vorn_site::password_field());
        Element submit = page->find(vorn_site::submit_button());
        // All three are checked before anything is typed, so a missing one ends the attempt
        // without a half-filled form.
        must_exist(name_field, "@name=name");
        must_exist(pass_field, "@name=pass");
        must_exist(submit, "input[alt=\"Submit\"]");
        vorn_site::submit_form(*page, name_field, pass_field, submit, username, password);
        pause(3);

        // The outcome is read from the address reached after the wait; a refused login still
        // returns its page and leaves failure empty.
        return {!vorn_site::login_refused(page->url()), page};
    } catch (...) {
        const auto error = std::current_exception();
        console_line("登录异常: " + failure_text(error));
        write_trace("vornlogin.attempt_login", error);
        failure = vorn_site::login_failure_text(error);
        return {false, page};
    }
}

} // namespace

LoginResult attempt_login(const std::string& username, const std::string& password)
{
    std::string failure;
    return attempt(username, password, failure);
}

void cli_login(const std::string& username, const std::string& password)
{
    std::string failure;
    auto [ok, page] = attempt(username, password, failure);
    if (page) {
        try {
            page->quit();
        } catch (...) {
        }
    }
    if (ok)
        console_line("登入成功");
    else
        console_line(failure.empty() ? std::string("账号密码错误，登入失败") : "登入失败：" + failure);
}

int run_main(const std::vector<std::string>& args)
{
    // Exactly two arguments are taken as account and password and open no window; any other count
    // opens it. The return value is 0 whatever the login's outcome.
    if (args.size() == 2) {
        cli_login(args[0], args[1]);
        return 0;
    }
    std::unique_ptr<QApplication> own_app;
    if (!QApplication::instance()) {
        // QApplication keeps references to argc and argv, so they must outlive it; being static,
        // they do.
        static int argc = 1;
        static char name[] = "vornlogin";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
        install_qt_translation(*own_app);
    }
    // Created after own_app and so destroyed before it, as widgets need a living application.
    LoginWindow window;
    window.run();
    return 0;
}

namespace detail {
void set_launcher(Launcher launcher) { launcher_slot() = std::move(launcher); }
} // namespace detail

} // namespace censhuo::vornlogin

namespace censhuo::modules {

void register_vornlogin(Module& module)
{
    namespace v = vornlogin;
    module.add(entries::vorn_attempt_login, &v::attempt_login);
    module.add(entries::vorn_cli_login, &v::cli_login);
    module.add(entries::vorn_main, &v::run_main);
}

} // namespace censhuo::modules
