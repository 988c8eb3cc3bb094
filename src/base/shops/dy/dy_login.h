#pragma once
// Douyin shop back-end login in a visible browser. The login fills in the
// account (and the password, when there is one) where the page offers the
// fields and presses its button; the operator solves the captcha, types the
// code and finishes anything else by hand. The watch has no time limit.

#include "base/browser/browser_page.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace censhuo::dy_login {

// Minimal launch options: "--disable-gpu", "--no-sandbox", visible, everything
// else at the browser facility's defaults.
LaunchOptions launch_options();

// Starts a visible browser and logs in. Returns the logged-in page, or null when
// the login failed (the browser then stays open, except in a series of accounts,
// base/run/run_context.h). A failure to start the browser is thrown to the
// caller. Returns only after success or failure, or throws stop::Stopped once the
// thread's stop token has a request (the browser is quit first).
std::shared_ptr<BrowserPage> login_dy(const std::string& username, const std::string& password);

// The same on a page that is already open (login_dy calls it after the launch).
std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page,
                                           const std::string& username, const std::string& password);

// Whether the captcha notice and the SMS notice have been printed in this process.
bool captcha_notified();
bool sms_notified();

// The test entry: logs in with TEST_USERNAME / TEST_PASSWORD; on success waits
// for Enter on `in` and quits the browser. A stop request (the program's Ctrl+C)
// during the login or the wait for Enter quits the browser too.
int main_entry(std::istream& in);

namespace detail {
// Both notices may show again (tests only: in the program each shows once per process).
void reset_notices_for_tests();
} // namespace detail

} // namespace censhuo::dy_login
