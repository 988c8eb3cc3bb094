#pragma once
// BrowserPage: a handle on one tab of a Chromium-family browser driven over the
// DevTools protocol. Every call is blocking, may be made from any thread, and has
// a deadline; when the browser goes away or the page crashes, waiting calls fail
// at once with TargetClosedError (browser/errors.h).
//
// Time-outs given in seconds are scaled by the test time scale (common/pause.h).

#include "base/browser/element.h"
#include "base/browser/errors.h"
#include "base/browser/types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo {

// An inner frame; elements are found inside it.
class Frame {
public:
    virtual ~Frame() = default;
    virtual Element find(const Locator& locator, std::optional<double> timeout = std::nullopt) = 0;
};

class BrowserPage {
public:
    virtual ~BrowserPage() = default;

    // Starts a browser and returns its most recent tab.
    static std::shared_ptr<BrowserPage> launch(const LaunchOptions& options);
    // Reaches a browser that is already running (started by this or another process)
    // through its debugging address "host:port"; returns its most recent tab.
    static std::shared_ptr<BrowserPage> attach(const std::string& debugging_address);
    // Reaches the browser running on a profile folder (through its DevToolsActivePort file).
    static std::shared_ptr<BrowserPage> attach_profile(const std::string& user_data_dir);
    // The browser on a lasting profile folder, taken over only when no other running
    // process holds the folder (its browser was left by a process that has ended);
    // null when none runs there or another process still drives it. launch() holds
    // a lasting folder the same way, and throws ProfileInUseError instead.
    static std::shared_ptr<BrowserPage> take_over_abandoned(const std::string& user_data_dir);
    // The facility's default element time-out in seconds (before scaling).
    static double default_timeout();

    virtual std::string debugging_address() const = 0;

    // Navigates and waits for the load. A navigation that fails (no connection, name
    // not found, an error status shown as the browser's error page, an address the
    // browser cannot open) throws NavigationError once the error page has loaded.
    virtual void get(const std::string& url) = 0;
    virtual void reload() = 0;
    virtual std::string url() = 0;
    // A read while the document is being replaced fails with ContextLostError;
    // callers may retry.
    virtual std::string html() = 0;

    // The first matching element, waiting up to the time-out (default: the facility's).
    virtual Element find(const Locator& locator, std::optional<double> timeout = std::nullopt) = 0;
    // An inner frame by CSS selector; null when there is none.
    virtual std::shared_ptr<Frame> frame(const std::string& selector,
                                         std::optional<double> timeout = std::nullopt) = 0;

    // Network listener: responses whose URL contains the text. Starting again
    // drops what was captured before.
    virtual void listen_start(const std::string& url_contains) = 0;
    virtual void listen_clear() = 0;
    virtual void listen_stop() = 0;
    // One captured item, or nothing when the time-out passes.
    virtual std::optional<NetworkItem> listen_wait(double timeout) = 0;
    // Items as they come until gap seconds pass without a new one; the callback
    // returns false to stop early.
    virtual void listen_steps(double gap, const std::function<bool(const NetworkItem&)>& on_item) = 0;

    virtual void scroll_to_bottom() = 0;
    virtual void wait(double seconds) = 0;
    virtual nlohmann::json run_js(const std::string& script) = 0; // the script's value

    // A new tab on url; when the navigation fails the tab is closed and the
    // NavigationError goes to the caller.
    virtual std::shared_ptr<BrowserPage> new_tab(const std::string& url) = 0;
    virtual std::shared_ptr<BrowserPage> latest_tab() = 0;
    virtual void close() = 0;   // closes this tab
    virtual void quit() = 0;    // ends the browser with all its tabs
    virtual bool alive() = 0;   // the browser still answers

    // Additions with default bodies, so that existing fakes keep compiling.
    // The browser's process id when this process launched it.
    virtual std::optional<long long> process_id() const { return std::nullopt; }
    // The profile folder of a browser this process launched or took over; empty when unknown.
    virtual std::string profile_dir() const { return {}; }
    // Sends one DevTools command to this tab and returns its result.
    virtual nlohmann::json run_cdp(const std::string& method, const nlohmann::json& params = nlohmann::json::object())
    {
        (void)method;
        (void)params;
        throw BrowserError("不支持的浏览器命令");
    }
    // A new tab in a browser context of its own: cookies, storage and cache apart
    // from every other tab, as in a profile that lives in memory. Tabs it opens
    // (new_tab) share its context; closing it disposes of the context and them.
    virtual std::shared_ptr<BrowserPage> new_isolated_tab(const std::string& url)
    {
        (void)url;
        throw BrowserError("不支持的浏览器命令");
    }
    // Waits until the document has finished loading (readyState "complete");
    // false when the time-out (scaled) passes first.
    virtual bool wait_loaded(std::optional<double> timeout = std::nullopt)
    {
        (void)timeout;
        return true;
    }
};

} // namespace censhuo
