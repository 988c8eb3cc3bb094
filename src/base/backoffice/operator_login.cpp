#include "base/backoffice/operator_login.h"

#include "base/accounts/login_state.h"
#include "base/accounts/saved_login.h"
#include "base/backoffice/browser_config.h"
#include "base/backoffice/vorn_site.h"
#include "base/browser/browser_page.h"
#include "base/util/console.h"
#include "base/util/pause.h"

#include <exception>
#include <memory>

namespace censhuo {
namespace {

// A headless browser of the shell's launch profile, on a page of the back office.
// page receives the browser as soon as it runs, so the caller can quit it whatever
// happens next.
void open_service_page(std::shared_ptr<BrowserPage>& page, const std::string& path)
{
    // A setting that names no web address fails before any browser starts.
    const std::string url = vorn_site::service_url(path);
    page = BrowserPage::launch(get_chrome_options(true));
    // A page that does not load fails here: a form that was never there must not
    // read as a login that went through.
    page->get(url);
    pause(2);
}

// A failure of the quit is of no interest to the operator.
void quit_quietly(const std::shared_ptr<BrowserPage>& page)
{
    if (!page)
        return;
    try {
        page->quit();
    } catch (...) {
    }
}

} // namespace

bool login_refused(const std::string& url) { return vorn_site::login_refused_or_error(url); }

void log_in_to_back_office(const std::string& account, const std::string& password,
                           const std::function<void(const LoginOutcome&)>& report)
{
    // From here on the caller may only post: the GUI thread may wait for this hold in logout.
    auto headless = hold_headless_profile();
    std::shared_ptr<BrowserPage> page;
    try {
        open_service_page(page, vorn_site::kLoginPath);
        // Each field is filled only when found; the outcome is read from the URL.
        if (auto e = page->find(vorn_site::account_field())) {
            vorn_site::fill_field(e, account);
            pause(0.5);
        }
        if (auto e = page->find(vorn_site::password_field())) {
            vorn_site::fill_field(e, password);
            pause(0.5);
        }
        if (auto e = page->find(vorn_site::submit_button())) {
            const bool marked = vorn_site::mark_form_document(*page);
            e.click();
            if (marked)
                vorn_site::wait_for_answer(*page);
        }
        pause(3);
        std::string url = page->url();

        if (login_refused(url)) {
            report({LoginOutcome::Kind::Refused, {}});
        } else {
            save_login_info(account, password);
            set_logged_in(account, password);
            report({LoginOutcome::Kind::LoggedIn, {}});
        }
    } catch (const std::exception& e) {
        std::string error = e.what();
        console_line("登录异常详情: " + error);
        report({LoginOutcome::Kind::Failed, error});
    }
    quit_quietly(page);
}

void log_out_of_back_office()
{
    set_logged_out();

    // A login under way finishes first (its worker never waits for this thread).
    auto headless = hold_headless_profile();
    std::shared_ptr<BrowserPage> page;
    try {
        open_service_page(page, vorn_site::kLogoutPath);
    } catch (const std::exception& e) {
        console_line(std::string("退出登录时发生异常: ") + e.what());
    }
    quit_quietly(page);
}

} // namespace censhuo
