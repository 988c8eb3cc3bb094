#pragma once
// vornlogin02's steps on the back office's login page, with the tool's own waits
// and console texts (the form itself is vorn_site's).

#include "base/browser/browser_page.h"

#include <memory>
#include <string>

namespace censhuo::vornlogin02::detail {

// A browser kept from an earlier login may still be logged in: true when its page
// is on the back office and stays there after a visit to the site's root.
bool still_logged_in(const std::shared_ptr<BrowserPage>& page);

// Fills in the open login page and sends it; a missing field throws. The account
// field may come late: ten short tries, then one long one.
void submit_login_form(const std::shared_ptr<BrowserPage>& page, const std::string& username,
                       const std::string& password);

} // namespace censhuo::vornlogin02::detail
