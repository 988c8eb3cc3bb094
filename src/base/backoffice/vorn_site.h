#pragma once
// The vorn back office's login form, as every part of the program that logs in
// there sees it: the login and logout paths, the three fields, the URL test for a
// refused login, and filling the form. The login dialog, the service browser and
// the standalone login tool each add only their own waits and texts.

#include "base/browser/browser_page.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace censhuo::vorn_site {

inline constexpr char kLoginPath[] = "/login.php";
inline constexpr char kLogoutPath[] = "/loginout.php";

// The form's fields: the inputs named "name" and "pass", and the submit input.
Locator account_field();
Locator password_field();
Locator submit_button();

// After a submit, the back office sends a refused login to "loginsave.php".
bool login_refused(const std::string& url);
// The login dialog also counts a login page that names an error as refused.
bool login_refused_or_error(const std::string& url);

// The setting service_origin is missing or no http or https address with a host.
class ServiceOriginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// service_origin + path; throws ServiceOriginError when the setting is missing
// (require_endpoint has printed the line naming it) or is not an http or https
// address with a host, so no browser is ever sent to another kind of address.
std::string service_url(const std::string& path);

// What failed in a login that did not get as far as the back office's answer, in
// the operator's words: the failure's own text, the page that could not be opened,
// never a type name.
std::string login_failure_text(const std::exception_ptr& failure);

// Clears the field and types the text.
void fill_field(Element& field, const std::string& text);

// The answer to a form post can land well after the click; an address read before
// it has landed is still the form's own. mark_form_document() marks the form's
// document just before the click; wait_for_answer() then waits until a document
// without the mark has loaded, at most cap_seconds. The cap is not scaled by the
// test time scale: the wait ends when the answer is there, and only a back office
// that never answers costs the whole cap. Both give false when the page cannot
// tell (it runs no script); the caller then goes on as without them. A browser
// that has gone throws as every other call does.
inline constexpr double kFormAnswerCap = 15;
bool mark_form_document(BrowserPage& page);
bool wait_for_answer(BrowserPage& page, double cap_seconds = kFormAnswerCap);

// The whole form on fields already found: account, password, the click, and the
// wait for the answer to land (wait_for_answer).
void submit_form(BrowserPage& page, Element& account, Element& password, Element& submit,
                 const std::string& username, const std::string& password_text);

} // namespace censhuo::vorn_site
