#pragma once
// Element look-ups and the scripts behind them. Internal to the facility.

#include "base/browser/element.h"
#include "base/browser/detail/session.h"

#include <functional>
#include <optional>
#include <string>

namespace censhuo::lookup {

// A found element of a session: the facility's own ElementHandle.
Element dom_element(std::shared_ptr<BrowserSession> session, std::string object_id);
// The object id behind an element the facility found; "" for any other element.
std::string object_id_of(const Element& element);

// One attempt: the object id of the first match, or nothing. Searches the document of the
// session's main world, or of context_id when given, or inside root_object_id.
// Throws BrowserError for a malformed locator, TargetClosedError for a failed session;
// returns nothing when the document went away under a document-wide search
// (ContextLostError for a search inside an element).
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
