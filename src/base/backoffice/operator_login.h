#pragma once
// The operator's login to the vorn back office, as the login dialog and the
// logout button do it: a headless browser of the shell's launch profile fills in
// the back office's login form, and the URL that follows decides the outcome. No
// widgets: the dialog only shows what it is told.

#include <functional>
#include <string>

namespace censhuo {

// True when the URL after submitting the form means the back office refused the login.
bool login_refused(const std::string& url);

struct LoginOutcome {
    enum class Kind { LoggedIn, Refused, Failed };
    Kind kind = Kind::Failed;
    std::string error; // Failed: the failure's whole text
};

// One login, on the calling thread (a worker: it waits for the shared headless
// profile and for the page). Opens the login page and waits 2 s; fills the account
// and the password, each only when found and followed by 0.5 s; clicks submit when
// found; waits 3 s and reads the URL. A login not refused is saved (saved_login)
// and becomes the process's login. A failure prints "登录异常详情: {error}".
// report receives the outcome once, while the browser still runs; the browser is
// quit after it, whatever happened.
void log_in_to_back_office(const std::string& account, const std::string& password,
                           const std::function<void(const LoginOutcome&)>& report);

// Logout: the process is logged out at once, then the back office's logout page is
// visited in a headless browser (after any login of this process that holds the
// headless profile); a failure there prints "退出登录时发生异常: {error}".
void log_out_of_back_office();

} // namespace censhuo
