#pragma once
// Taobao seller back-end login in a visible browser. Tolerant: each filling step
// reports what it could not do and the login goes on, so the operator can finish
// the page by hand; the watch has no time limit and ends only when the browser
// has left the login host. SMS codes and slider checks are the operator's.

#include "base/browser/browser_page.h"
#include "base/util/stop_request.h"

#include <functional>
#include <memory>
#include <string>

namespace censhuo::tb_login {

// Minimal launch options: "--disable-gpu", "--no-sandbox", visible, everything
// else at the browser facility's defaults.
LaunchOptions launch_options();

// The first label of the login origin's host (the text before its first dot);
// the watch succeeds once the current URL no longer holds it. Empty when the
// origin has no host.
std::string login_label(const std::string& login_origin);

// Starts a visible browser and logs in. Returns the page once the browser has
// left the login host, and also after a failure of loading the login page. A
// failure to start the browser is thrown to the caller. An interrupt (or the
// thread's stop request) quits the browser and throws Interrupted.
std::shared_ptr<BrowserPage> login_tb(const std::string& username, const std::string& password);

// The same on a page that is already open (login_tb after the launch; tests).
std::shared_ptr<BrowserPage> login_on_page(const std::shared_ptr<BrowserPage>& page,
                                           const std::string& username, const std::string& password);

// Whether the SMS / slider notice has been printed in this process.
bool sms_notified();
bool slider_notified();

// ---- Interrupt (Ctrl+C in the test entry) ---------------------------------------

// Thrown out of a login or keep-alive wait once the run's stop has a request
// (the test entry's Ctrl+C or SIGTERM, a collection run's stop). It is the stop
// of every run, so a collection run that calls the login takes it as its stop.
// Not a std::exception, so no failure handler of the login takes it for a failure.
using Interrupted = stop::Stopped;

// ---- Test entry -----------------------------------------------------------------

using LoginFn = std::function<std::shared_ptr<BrowserPage>(const std::string&, const std::string&)>;

// The test entry: logs in with TEST_USERNAME / TEST_PASSWORD. Returns the exit
// status; after a successful login it returns at once (the process ends, the
// browser stays open); otherwise it keeps the process alive until Ctrl+C.
// Ctrl+C or SIGTERM during the login quits its browser; the status is then the
// signal's (130, 143).
int main_entry();
// The same with another login (tests).
int run_main(const LoginFn& login);

} // namespace censhuo::tb_login
