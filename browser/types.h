#pragma once
// Plain records of the browser facility: how a browser starts, where an element
// is, what a captured response holds.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace censhuo {

// How a browser is started.
struct LaunchOptions {
    std::vector<std::string> arguments;        // in order, passed as given
    std::optional<std::string> browser_path;   // else the default lookup
    std::optional<std::string> user_data_dir;  // else the facility's own profile folder
    bool auto_port = false;                    // a free debugging port chosen automatically
    bool headless = false;
};

// Where to find the first element.
struct Locator {
    enum class Kind { Css, XPath, AttrEquals, AttrContains, Id, TextContains };
    Kind kind = Kind::Css;
    std::string query;     // selector, XPath, attribute name, id or text
    std::string value;     // attribute value for the attribute kinds
};
Locator css(std::string selector);
Locator xpath(std::string expression);
Locator attr_equals(std::string name, std::string value);
Locator attr_contains(std::string name, std::string value);
Locator by_id(std::string id);
Locator text_contains(std::string text);

// A captured network response.
struct NetworkResponse {
    int status = 0;
    nlohmann::json body;  // parsed JSON, or a JSON string holding the text when the body is not JSON
    bool is_json = false;
};
struct NetworkItem {
    std::string url;
    NetworkResponse response;
};

} // namespace censhuo
