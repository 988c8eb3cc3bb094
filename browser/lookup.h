#pragma once
// Element look-ups and the scripts behind them. Internal to the facility.

#include "browser/browser_page.h"
#include "browser/session.h"

#include <functional>
#include <optional>
#include <string>

namespace censhuo::lookup {

// The page's own report that the document under a call went away (navigation, reload).
bool is_context_lost(const std::string& error);
// A BrowserError text that names a reload, so callers can retry.
std::string reload_error(const std::string& detail);

// One attempt: the object id of the first match, or nothing. Searches the document of the
// session's main world, or of context_id when given, or inside root_object_id.
// Throws BrowserError for a malformed locator or a failed session; returns nothing when the
// document went away under the call.
// context_lost (when given) is set when the document or context went away.
std::optional<std::string> find_once(BrowserSession& session, const Locator& locator,
                                     const std::string& root_object_id = {}, std::optional<int> context_id = {},
                                     bool* context_lost = nullptr);

// Repeats attempt until it finds something or `seconds` (real seconds) pass;
// at least one attempt is made. Throws when the session fails meanwhile.
std::optional<std::string> poll(BrowserSession& session, double seconds,
                                const std::function<std::optional<std::string>()>& attempt);

// Calls a function on an element with JSON arguments; returns its value.
nlohmann::json call_on(BrowserSession& session, const std::string& object_id, const std::string& function,
                       const nlohmann::json& args = nlohmann::json::array());

// Evaluates an expression (or, when it uses return, a function body) in the page.
nlohmann::json evaluate(BrowserSession& session, const std::string& script);

} // namespace censhuo::lookup
