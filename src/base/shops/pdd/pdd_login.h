#pragma once
// Pinduoduo merchant back-end login in a visible browser. The operator finishes
// any verification (SMS code) by hand; the watch has no time limit.

#include "base/browser/browser_page.h"

#include <memory>
#include <string>

namespace censhuo::pdd_login {

// Minimal launch options: "--disable-gpu", "--no-sandbox", visible, everything
// else at the browser facility's defaults.
LaunchOptions launch_options();

// Starts a visible browser and logs in. Returns the logged-in page, or null when
// the login failed (the browser then stays open, except in a series of accounts,
// base/run/run_context.h). A failure to start the browser is thrown to the
// caller. Returns only after success or failure, or throws stop::Stopped once the
// thread's stop token has a request (the browser is quit first).
std::shared_ptr<BrowserPage> login_pdd(const std::string& username, const std::string& password);

// The same on a page that is already open (used by login_pdd after the launch);
// on a stop request it throws stop::Stopped and leaves the page to the caller.
std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page,
                                           const std::string& username,
                                           const std::string& password);

// Whether the SMS notice has been printed in this process.
bool sms_notified();

// The test entry: logs in with TEST_USERNAME / TEST_PASSWORD. A stop request
// (the program's Ctrl+C) during the login quits the browser.
int main_entry();

} // namespace censhuo::pdd_login
