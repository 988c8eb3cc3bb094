#include "base/backoffice/vorn_site.h"

#include "base/util/settings.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace censhuo::vorn_site {

Locator account_field() { return attr_equals("name", "name"); }
Locator password_field() { return attr_equals("name", "pass"); }
Locator submit_button() { return css("input[alt=\"Submit\"]"); }

bool login_refused(const std::string& url) { return url.find("loginsave.php") != std::string::npos; }

bool login_refused_or_error(const std::string& url)
{
    return login_refused(url) ||
           (url.find("login.php") != std::string::npos && url.find("error") != std::string::npos);
}

std::string service_url(const std::string& path)
{
    auto origin = require_endpoint("service_origin");
    if (!origin)
        throw ServiceOriginError("未设置 service_origin");
    const QUrl url(QString::fromStdString(*origin), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        throw ServiceOriginError("vorn 后台地址 service_origin 不是 http 或 https 网址: " + *origin);
    return *origin + path;
}

std::string login_failure_text(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NavigationError& e) {
        return "无法打开 vorn 后台页面 " + e.url() + "（" + e.error() + "）";
    } catch (const ServiceOriginError& e) {
        return e.what();
    } catch (const ProfileInUseError& e) {
        return e.what();
    } catch (const BrowserError& e) {
        return std::string("浏览器出错: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

void fill_field(Element& field, const std::string& text)
{
    field.clear();
    field.type(text); // as key input: the form may check that typing comes from a person
}

namespace {

constexpr char kFormMark[] = "__censhuoLoginForm";

} // namespace

bool mark_form_document(BrowserPage& page)
{
    try {
        return page.run_js(std::string("window.") + kFormMark + " = true; true") == true;
    } catch (const ContextLostError&) {
        // The form's document is being replaced already: nothing to mark.
        return false;
    }
}

bool wait_for_answer(BrowserPage& page, double cap_seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(cap_seconds);
    const std::string probe = std::string("window.") + kFormMark + " === true ? 'form' : document.readyState";
    while (true) {
        try {
            const auto state = page.run_js(probe);
            if (!state.is_string())
                return false;
            if (state == "complete")
                return true;
        } catch (const ContextLostError&) {
            // Between two documents: ask the next one.
        } catch (const TimeoutError&) {
            // Chromium holds the old document's scripts while the post waits for
            // its answer; a command that outlived its deadline ends the wait.
            return false;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void submit_form(BrowserPage& page, Element& account, Element& password, Element& submit,
                 const std::string& username, const std::string& password_text)
{
    fill_field(account, username);
    fill_field(password, password_text);
    if (mark_form_document(page)) {
        submit.click();
        wait_for_answer(page);
    } else {
        submit.click();
    }
}

} // namespace censhuo::vorn_site
