#include "base/backoffice/vorn_site.h"

#include "base/util/settings.h"

#include <stdexcept>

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
        throw std::runtime_error("未设置 service_origin");
    return *origin + path;
}

void fill_field(Element& field, const std::string& text)
{
    field.clear();
    field.type(text); // as key input: the form may check that typing comes from a person
}

void submit_form(Element& account, Element& password, Element& submit, const std::string& username,
                 const std::string& password_text)
{
    fill_field(account, username);
    fill_field(password, password_text);
    submit.click();
}

} // namespace censhuo::vorn_site
