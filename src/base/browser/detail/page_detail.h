#pragma once
// Internal seams of the page layer, for the facility's own layer tests.

#include "base/browser/browser_page.h"
#include "base/browser/detail/connection.h"

#include <memory>
#include <string>

namespace censhuo::detail {

// A page on one tab of a browser reached through an open connection (the layer
// tests run it over a scripted transport): attaches to the target as launch()
// and attach() do.
std::shared_ptr<BrowserPage> page_on_connection(std::shared_ptr<cdp::Connection> connection,
                                                const std::string& target_id);

} // namespace censhuo::detail
