#pragma once
// A BrowserPage that never starts a browser: it records what the login code asks
// of it. Elements are never found (an Element needs the real facility).

#include "base/browser/browser_page.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakePage : public censhuo::BrowserPage, public std::enable_shared_from_this<FakePage> {
public:
    std::string current_url = "about:blank";
    bool dead = false;
    int quits = 0;
    std::vector<std::string> visited;
    std::vector<std::optional<double>> find_timeouts;
    // URL a navigation ends on, by requested URL (a redirect); else the URL itself.
    std::map<std::string, std::string> redirects;
    // Set: every navigation fails with this error, as the browser names it.
    std::optional<std::string> navigation_error;

    std::string debugging_address() const override { return "127.0.0.1:1"; }
    void get(const std::string& url) override
    {
        check();
        visited.push_back(url);
        if (navigation_error)
            throw censhuo::NavigationError(url, *navigation_error);
        auto it = redirects.find(url);
        current_url = it == redirects.end() ? url : it->second;
    }
    void reload() override { check(); }
    std::string url() override
    {
        check();
        return current_url;
    }
    std::string html() override { return "<html></html>"; }
    censhuo::Element find(const censhuo::Locator&, std::optional<double> timeout) override
    {
        check();
        find_timeouts.push_back(timeout);
        return {};
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string&, std::optional<double>) override { return nullptr; }
    void listen_start(const std::string&) override {}
    void listen_clear() override {}
    void listen_stop() override {}
    std::optional<censhuo::NetworkItem> listen_wait(double) override { return std::nullopt; }
    void listen_steps(double, const std::function<bool(const censhuo::NetworkItem&)>&) override {}
    void scroll_to_bottom() override {}
    void wait(double) override {}
    nlohmann::json run_js(const std::string&) override { return nullptr; }
    std::shared_ptr<censhuo::BrowserPage> new_tab(const std::string&) override { return shared_from_this(); }
    std::shared_ptr<censhuo::BrowserPage> latest_tab() override { return shared_from_this(); }
    void close() override {}
    void quit() override
    {
        ++quits;
        dead = true;
    }
    bool alive() override { return !dead; }

private:
    void check() const
    {
        if (dead)
            throw censhuo::BrowserError("与页面的连接已断开");
    }
};
