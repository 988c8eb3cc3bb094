#pragma once
// A BrowserPage without a browser, for the decisions of logins and collectors:
// the test scripts what each look-up finds (fake elements), the URLs the page
// shows cycle by cycle and the responses the listener captures, and reads back
// every call the code made, in order. Header only; it needs nothing but the
// browser facility's interface.

#include "base/browser/browser_page.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fakepage {

using nlohmann::json;

// Every call of the code under test, in order ("find css:...", "click ...", "listen_start ...").
using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakeElement : public censhuo::ElementHandle {
public:
    FakeElement(std::string name, CallLog log) : name_(std::move(name)), log_(std::move(log)) {}

    std::string text_value;
    std::map<std::string, std::string> attributes;
    bool text_fails = false;
    bool attr_fails = false;
    bool click_fails = false;
    std::string typed;
    int clicks = 0;
    mutable int attr_reads = 0;

    void clear() override
    {
        log_->push_back("clear " + name_);
        typed.clear();
    }
    void input(const std::string& text) override
    {
        log_->push_back("input " + name_);
        typed += text;
    }
    void type(const std::string& text) override
    {
        log_->push_back("type " + name_);
        typed += text;
    }
    void click() override
    {
        log_->push_back("click " + name_);
        if (click_fails)
            throw censhuo::BrowserError("元素不可点击: " + name_);
        ++clicks;
    }
    std::string text() const override
    {
        if (text_fails)
            throw censhuo::ContextLostError("读取文本时页面被替换");
        return text_value;
    }
    std::optional<std::string> attr(const std::string& name) const override
    {
        ++attr_reads;
        if (attr_fails)
            throw censhuo::BrowserError("读取属性失败");
        auto it = attributes.find(name);
        if (it == attributes.end())
            return std::nullopt;
        return it->second;
    }
    std::vector<std::string> own_texts() const override { return {text_value}; }
    censhuo::Element find(const censhuo::Locator&, std::optional<double>) const override { return {}; }

private:
    std::string name_;
    CallLog log_;
};

// "css:<selector>", "xpath:<expression>", "text:<text>", ... : the key a test
// scripts a look-up under.
inline std::string key_of(const censhuo::Locator& l)
{
    using K = censhuo::Locator::Kind;
    switch (l.kind) {
    case K::Css:
        return "css:" + l.query;
    case K::XPath:
        return "xpath:" + l.query;
    case K::TextContains:
        return "text:" + l.query;
    case K::Id:
        return "id:" + l.query;
    case K::AttrEquals:
        return "attr=:" + l.query + "=" + l.value;
    case K::AttrContains:
        return "attr~:" + l.query + "=" + l.value;
    }
    return "?";
}

struct FindCall {
    std::string key;
    std::optional<double> timeout;
    int cycle; // how many times the URL had been read before the look-up
    bool found;
};

class ScriptedPage : public censhuo::BrowserPage {
public:
    CallLog log = std::make_shared<std::vector<std::string>>();

    // ---- What the page does ----
    // URLs read one after the other; the last one stays.
    std::deque<std::string> urls{"about:blank"};
    // The URL read at this cycle (counting from 1) fails.
    int url_fails_at = 0;
    // What a look-up finds, by locator key: called with the cycle; null = nothing.
    std::map<std::string, std::function<std::shared_ptr<FakeElement>(int cycle)>> finds_by_key;
    // Look-ups of this key fail.
    std::map<std::string, bool> find_fails;
    // Captured responses in order; nothing = a wait that times out. Empty: every wait times out.
    std::deque<std::optional<censhuo::NetworkItem>> responses;
    bool get_fails = false;
    // Set: every navigation fails with this error, as the browser names it.
    std::optional<std::string> navigation_error;
    bool quit_fails = false;
    // Where a navigation lands (a back end that sends its login page on); unset:
    // the URL navigated to. The first URL read after get() gives it, outside the
    // cycle count and the `urls` script.
    std::optional<std::string> lands_on;

    // ---- What the code did ----
    std::vector<FindCall> find_calls;
    std::vector<std::string> visited;
    std::vector<std::string> listen_filters;
    std::vector<double> wait_timeouts;
    int cycle = 0;
    int quits = 0;
    int landing_reads = 0;

    // A fake element to return from finds_by_key.
    std::shared_ptr<FakeElement> element(const std::string& name) { return std::make_shared<FakeElement>(name, log); }
    // The key always finds this element.
    void always(const std::string& key, std::shared_ptr<FakeElement> e)
    {
        finds_by_key[key] = [e](int) { return e; };
    }
    // The key finds these elements one look-up after the other (null: nothing), then nothing.
    void in_turn(const std::string& key, std::vector<std::shared_ptr<FakeElement>> elements)
    {
        auto queue = std::make_shared<std::deque<std::shared_ptr<FakeElement>>>(elements.begin(), elements.end());
        finds_by_key[key] = [queue](int) -> std::shared_ptr<FakeElement> {
            if (queue->empty())
                return nullptr;
            auto e = queue->front();
            queue->pop_front();
            return e;
        };
    }
    // The look-ups made in one cycle, as keys.
    std::vector<std::string> keys_in_cycle(int c) const
    {
        std::vector<std::string> out;
        for (const auto& f : find_calls)
            if (f.cycle == c)
                out.push_back(f.key);
        return out;
    }
    std::vector<FindCall> calls_of(const std::string& key) const
    {
        std::vector<FindCall> out;
        for (const auto& f : find_calls)
            if (f.key == key)
                out.push_back(f);
        return out;
    }

    std::string debugging_address() const override { return "127.0.0.1:1"; }
    void get(const std::string& url) override
    {
        log->push_back("get " + url);
        if (get_fails)
            throw censhuo::TargetClosedError("标签页已关闭");
        if (navigation_error)
            throw censhuo::NavigationError(url, *navigation_error);
        visited.push_back(url);
        landed_ = lands_on.value_or(url);
    }
    void reload() override { log->push_back("reload"); }
    std::string url() override
    {
        if (landed_) {
            ++landing_reads;
            return *std::exchange(landed_, std::nullopt);
        }
        ++cycle;
        log->push_back("url");
        if (cycle == url_fails_at)
            throw censhuo::ConnectionClosedError("与浏览器的连接已断开");
        std::string u = urls.front();
        if (urls.size() > 1)
            urls.pop_front();
        return u;
    }
    std::string html() override { return "<html></html>"; }
    censhuo::Element find(const censhuo::Locator& locator, std::optional<double> timeout) override
    {
        const std::string key = key_of(locator);
        log->push_back("find " + key);
        if (find_fails.count(key)) {
            find_calls.push_back({key, timeout, cycle, false});
            throw censhuo::BrowserError("查找失败: " + key);
        }
        std::shared_ptr<FakeElement> e;
        if (auto it = finds_by_key.find(key); it != finds_by_key.end())
            e = it->second(cycle);
        find_calls.push_back({key, timeout, cycle, e != nullptr});
        return e ? censhuo::Element(e) : censhuo::Element();
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string&, std::optional<double>) override { return nullptr; }
    void listen_start(const std::string& filter) override
    {
        log->push_back("listen_start " + filter);
        listen_filters.push_back(filter);
    }
    void listen_clear() override {}
    void listen_stop() override {}
    std::optional<censhuo::NetworkItem> listen_wait(double timeout) override
    {
        log->push_back("listen_wait");
        wait_timeouts.push_back(timeout);
        if (responses.empty())
            return std::nullopt;
        auto r = responses.front();
        responses.pop_front();
        return r;
    }
    void listen_steps(double, const std::function<bool(const censhuo::NetworkItem&)>&) override {}
    void scroll_to_bottom() override { log->push_back("scroll"); }
    void wait(double) override {}
    nlohmann::json run_js(const std::string&) override { return nullptr; }
    std::shared_ptr<censhuo::BrowserPage> new_tab(const std::string&) override
    {
        throw censhuo::BrowserError("no tabs here");
    }
    std::shared_ptr<censhuo::BrowserPage> latest_tab() override { throw censhuo::BrowserError("no tabs here"); }
    void close() override { log->push_back("close"); }
    void quit() override
    {
        log->push_back("quit");
        ++quits;
        if (quit_fails)
            throw censhuo::ConnectionClosedError("浏览器已经退出");
    }
    bool alive() override { return quits == 0; }

private:
    std::optional<std::string> landed_; // what the next URL read gives, after a navigation
};

// A captured response whose body arrived as JSON, or as text.
inline censhuo::NetworkItem json_item(const json& body)
{
    return censhuo::NetworkItem{"http://fake.localhost/list", {200, body, true}};
}
inline censhuo::NetworkItem text_item(const std::string& text)
{
    return censhuo::NetworkItem{"http://fake.localhost/list", {200, json(text), false}};
}

} // namespace fakepage
