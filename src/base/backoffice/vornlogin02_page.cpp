/*
 * Judges a session by the tab's address alone, and sends the login form once its three fields are
 * found. Sending reports no outcome, so a refused login looks the same to the caller as an
 * accepted one.
 */
#include "base/backoffice/vornlogin02_page.h"

#include "base/backoffice/vorn_site.h"
#include "base/util/console.h"
#include "base/util/pause.h"
#include "base/util/settings.h"

#include <stdexcept>

namespace censhuo::vornlogin02::detail {

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

bool still_logged_in(const std::shared_ptr<BrowserPage>& page)
{
    const auto domain = require_endpoint("service_domain");
    std::string url = page->url();
    // "login" anywhere in the address, even in a query, counts as logged out, and no navigation
    // happens then.
    if (!domain || !contains(url, *domain) || contains(url, "login"))
        return false;
    console_line("检测到可能已登录，检查登录状态...");
    page->get(vorn_site::service_url("/"));
    pause(2);
    // Read afresh, because an expired session shows only once the visit has redirected.
    if (contains(page->url(), "login"))
        return false;
    console_line("✅ 已处于登录状态，无需重新登录");
    return true;
}

void submit_login_form(const std::shared_ptr<BrowserPage>& page, const std::string& username,
                       const std::string& password)
{
    const Locator account = vorn_site::account_field();
    Element name_field;
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            name_field = page->find(account, 1.0);
            if (name_field)
                break;
        } catch (...) {
        }
        pause(0.5);
    }
    // After ten failed rounds, nominally 15 s (1 s search plus 0.5 s pause each), this search
    // waits the default 10 s. It stands outside the try, so browser errors swallowed above now
    // reach the caller.
    if (!name_field)
        name_field = page->find(account);

    Element pass_field = page->find(vorn_site::password_field());
    Element submit = page->find(vorn_site::submit_button());
    if (!name_field)
        throw std::runtime_error("无法找到账号输入框");
    if (!pass_field)
        throw std::runtime_error("无法找到密码输入框");
    if (!submit)
        throw std::runtime_error("无法找到登录按钮");

    vorn_site::submit_form(*page, name_field, pass_field, submit, username, password);
    pause(3);
}

} // namespace censhuo::vornlogin02::detail
