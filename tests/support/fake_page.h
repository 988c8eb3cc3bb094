#pragma once
// The one BrowserPage of the tests that needs no browser, for the decisions of
// the logins, the collectors, the service browser and the uploader. The test
// scripts what each look-up finds (fake elements, on the page or in its inner
// frame), the URLs the page shows read by read and where a navigation lands, the
// responses the listener captures, and which calls fail; it reads back every
// call the code made, in order. A page can be closed under the code, and hands
// itself out as its own new and latest tab.
//
// RecordingPage wraps a real page and records its look-ups the same way, for
// tests that drive Chromium but want to see how a wait went without timing it.
//
// Header only: it needs nothing but the browser facility's interface. One thread
// at a time drives a page.

#include "base/browser/browser_page.h"

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakepage {

using nlohmann::json;

// Every call of the code under test, in order: "get <url>", "reload", "url",
// "find <key>", "frame <selector>", "frame.find <key>", "clear|input|type|click
// <element>", "listen_start <filter>", "listen_clear", "listen_wait",
// "listen_steps", "scroll", "new_tab <url>", "close", "quit".
using CallLog = std::shared_ptr<std::vector<std::string>>;

class FakeElement : public censhuo::ElementHandle {
public:
    FakeElement(std::string name, CallLog log) : name_(std::move(name)), log_(std::move(log)) {}

    std::string text_value;
    std::map<std::string, std::string> attributes;
    // The element's own text nodes; unset: its text.
    std::optional<std::vector<std::string>> own;
    bool text_fails = false; // the document is replaced under the read (ContextLostError)
    bool attr_fails = false;
    bool click_fails = false; // BrowserError "元素不可点击: <name>"

    // What the element was asked to do: "clear", "input:<text>", "type:<text>", "click".
    std::vector<std::string> actions;
    std::string typed; // what clear/input/type left in the field
    int clicks = 0;
    mutable int attr_reads = 0;

    // The call ("clear", "input", "type", "click", "text") throws BrowserError("<call> 失败"),
    // or the given error.
    void fail(const std::string& call) { fail(call, censhuo::BrowserError(call + " 失败")); }
    template <class Error>
    void fail(const std::string& call, const Error& error)
    {
        fails_[call] = std::make_exception_ptr(error);
    }

    void clear() override
    {
        log_->push_back("clear " + name_);
        act("clear");
        actions.push_back("clear");
        typed.clear();
    }
    void input(const std::string& text) override
    {
        log_->push_back("input " + name_);
        act("input");
        actions.push_back("input:" + text);
        typed += text;
    }
    void type(const std::string& text) override
    {
        log_->push_back("type " + name_);
        act("type");
        actions.push_back("type:" + text);
        typed += text;
    }
    void click() override
    {
        log_->push_back("click " + name_);
        if (click_fails)
            throw censhuo::BrowserError("元素不可点击: " + name_);
        act("click");
        actions.push_back("click");
        ++clicks;
    }
    std::string text() const override
    {
        if (text_fails)
            throw censhuo::ContextLostError("读取文本时页面被替换");
        act("text");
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
    std::vector<std::string> own_texts() const override { return own.value_or(std::vector<std::string>{text_value}); }
    censhuo::Element find(const censhuo::Locator&, std::optional<double>) const override { return {}; }

private:
    void act(const std::string& call) const
    {
        if (auto it = fails_.find(call); it != fails_.end())
            std::rethrow_exception(it->second);
    }
    std::string name_;
    CallLog log_;
    std::map<std::string, std::exception_ptr> fails_;
};

// "css:<selector>", "xpath:<expression>", "text:<text>", "id:<id>",
// "attr=:<name>=<value>", "attr~:<name>=<value>": the key a test scripts a look-up under.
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
    std::string key; // key_of the locator
    std::optional<double> timeout;
    int cycle; // how many URL reads came before the look-up
    bool found = false;
    bool in_frame = false; // made in the inner frame
};

struct FrameCall {
    std::string selector;
    std::optional<double> timeout;
    int cycle;
};

// What look-ups find, by locator key; the page and its inner frame each have one.
class Finds {
public:
    // What a look-up finds: called with the cycle; null = nothing.
    std::map<std::string, std::function<std::shared_ptr<FakeElement>(int cycle)>> finds_by_key;
    // Look-ups of these keys fail (BrowserError "查找失败").
    std::set<std::string> find_fails;
    // What a look-up of a key without a script of its own finds; unset: nothing.
    std::function<std::shared_ptr<FakeElement>(const std::string& key)> otherwise;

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

protected:
    // Recorded before it can fail: a look-up that fails was made all the same.
    std::shared_ptr<FakeElement> look_up(const std::string& key, int cycle, std::optional<double> timeout,
                                         bool in_frame, std::vector<FindCall>& calls) const
    {
        calls.push_back({key, timeout, cycle, false, in_frame});
        if (find_fails.count(key))
            throw censhuo::BrowserError("查找失败");
        std::shared_ptr<FakeElement> e;
        if (auto it = finds_by_key.find(key); it != finds_by_key.end())
            e = it->second(cycle);
        else if (otherwise)
            e = otherwise(key);
        calls.back().found = e != nullptr;
        return e;
    }
};

class ScriptedPage;

// The inner frame of a ScriptedPage; its look-ups go into the page's log and find_calls.
class FakeFrame : public censhuo::Frame, public Finds {
public:
    explicit FakeFrame(ScriptedPage& page) : page_(page) {}
    censhuo::Element find(const censhuo::Locator& locator, std::optional<double> timeout) override;
    // A fake element (logging into the page's log) that the key always finds; returns it.
    std::shared_ptr<FakeElement> add(const std::string& key);

private:
    ScriptedPage& page_;
};

class ScriptedPage : public censhuo::BrowserPage,
                     public Finds,
                     public std::enable_shared_from_this<ScriptedPage> {
public:
    CallLog log = std::make_shared<std::vector<std::string>>();

    // ---- What the page does ----
    // URLs read one after the other; the last one stays.
    std::deque<std::string> urls{"about:blank"};
    // The URL read at this cycle (counting from 1) fails: the connection closed.
    int url_fails_at = 0;
    // The URL reads at these cycles fail (BrowserError "读取URL失败") and use no entry of `urls`.
    std::set<int> unreadable_at;
    // Where a navigation lands (a back end that sends its login page on): `lands_on`
    // for every navigation, else the URL's entry in `redirects`, else the URL itself.
    // The first URL read after get() gives it, outside the cycle count and `urls`.
    std::optional<std::string> lands_on;
    std::map<std::string, std::string> redirects;
    // get() fails with TargetClosedError(get_failure).
    bool get_fails = false;
    std::string get_failure = "标签页已关闭";
    // Set: every navigation fails with this error, as the browser names it.
    std::optional<std::string> navigation_error;
    // Captured responses for listen_wait, in order; nothing = a wait that times
    // out. Empty: every wait times out.
    std::deque<std::optional<censhuo::NetworkItem>> responses;
    // What listen_steps hands on, in order, until the callback says stop.
    std::vector<censhuo::NetworkItem> captured;
    bool listen_fails = false; // listen_steps fails
    // The answer to frame(...); null: no frame.
    std::shared_ptr<FakeFrame> inner_frame;
    bool frame_fails = false;
    bool quit_fails = false;
    // Closed under the code: every call on the page fails with
    // TargetClosedError(dead_failure), and alive() is false.
    bool dead = false;
    std::string dead_failure = "与页面的连接已断开";

    // ---- What the code did ----
    std::vector<FindCall> find_calls;
    std::vector<FrameCall> frame_calls;
    std::vector<std::string> visited;
    std::vector<std::string> listen_filters;
    std::vector<double> wait_timeouts; // listen_wait's
    std::vector<double> step_gaps;     // listen_steps's
    int cycle = 0;                     // URL reads, the reads right after a navigation aside
    int landing_reads = 0;
    int quits = 0;

    // A fake element that logs into this page's log.
    std::shared_ptr<FakeElement> element(const std::string& name) { return std::make_shared<FakeElement>(name, log); }
    // A fake element named after the key that the key always finds; returns it.
    std::shared_ptr<FakeElement> add(const std::string& key)
    {
        auto e = element(key);
        always(key, e);
        return e;
    }
    // The page gets an inner frame (returned), found by every frame(...) call.
    std::shared_ptr<FakeFrame> add_frame()
    {
        inner_frame = std::make_shared<FakeFrame>(*this);
        return inner_frame;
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
    std::vector<std::string> events() const { return *log; }
    // Calls in the log equal to `event`, or (`prefix`) beginning with it.
    int count_of(const std::string& event, bool prefix = false) const
    {
        int n = 0;
        for (const auto& e : *log)
            n += prefix ? e.rfind(event, 0) == 0 : e == event;
        return n;
    }

    std::string debugging_address() const override { return "127.0.0.1:1"; }
    void get(const std::string& url) override
    {
        log->push_back("get " + url);
        check();
        if (get_fails)
            throw censhuo::TargetClosedError(get_failure);
        visited.push_back(url);
        if (navigation_error)
            throw censhuo::NavigationError(url, *navigation_error);
        if (lands_on)
            landed_ = *lands_on;
        else if (auto it = redirects.find(url); it != redirects.end())
            landed_ = it->second;
        else
            landed_ = url;
    }
    void reload() override
    {
        log->push_back("reload");
        check();
    }
    std::string url() override
    {
        check();
        if (landed_) {
            ++landing_reads;
            return *std::exchange(landed_, std::nullopt);
        }
        ++cycle;
        log->push_back("url");
        if (cycle == url_fails_at)
            throw censhuo::ConnectionClosedError("与浏览器的连接已断开");
        if (unreadable_at.count(cycle))
            throw censhuo::BrowserError("读取URL失败");
        std::string u = urls.front();
        if (urls.size() > 1)
            urls.pop_front();
        return u;
    }
    std::string html() override
    {
        check();
        return "<html></html>";
    }
    censhuo::Element find(const censhuo::Locator& locator, std::optional<double> timeout) override
    {
        const std::string key = key_of(locator);
        log->push_back("find " + key);
        check();
        auto e = look_up(key, cycle, timeout, false, find_calls);
        return e ? censhuo::Element(e) : censhuo::Element();
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string& selector, std::optional<double> timeout) override
    {
        log->push_back("frame " + selector);
        check();
        frame_calls.push_back({selector, timeout, cycle});
        if (frame_fails)
            throw censhuo::BrowserError("框架失败");
        return inner_frame;
    }
    void listen_start(const std::string& filter) override
    {
        log->push_back("listen_start " + filter);
        listen_filters.push_back(filter);
    }
    void listen_clear() override { log->push_back("listen_clear"); }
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
    void listen_steps(double gap, const std::function<bool(const censhuo::NetworkItem&)>& on_item) override
    {
        log->push_back("listen_steps");
        step_gaps.push_back(gap);
        if (listen_fails)
            throw censhuo::BrowserError("监听失败");
        for (const auto& item : captured)
            if (!on_item(item))
                return;
    }
    void scroll_to_bottom() override { log->push_back("scroll"); }
    void wait(double) override {}
    nlohmann::json run_js(const std::string&) override
    {
        check();
        return nullptr;
    }
    // The page is its own new tab and latest tab (when a shared_ptr holds it).
    std::shared_ptr<censhuo::BrowserPage> new_tab(const std::string& url) override
    {
        log->push_back("new_tab " + url);
        check();
        return self();
    }
    std::shared_ptr<censhuo::BrowserPage> latest_tab() override
    {
        check();
        return self();
    }
    void close() override { log->push_back("close"); }
    void quit() override
    {
        log->push_back("quit");
        ++quits;
        if (quit_fails)
            throw censhuo::ConnectionClosedError("浏览器已经退出");
    }
    // A quit page still answers (a test may hand it to a second run); it is no longer alive.
    bool alive() override { return quits == 0 && !dead; }

private:
    friend class FakeFrame;
    void check() const
    {
        if (dead)
            throw censhuo::TargetClosedError(dead_failure);
    }
    std::shared_ptr<censhuo::BrowserPage> self()
    {
        auto me = weak_from_this().lock();
        if (!me)
            throw censhuo::BrowserError("此页面没有标签页");
        return me;
    }
    std::optional<std::string> landed_; // what the next URL read gives, after a navigation
};

inline censhuo::Element FakeFrame::find(const censhuo::Locator& locator, std::optional<double> timeout)
{
    const std::string key = key_of(locator);
    page_.log->push_back("frame.find " + key);
    auto e = look_up(key, page_.cycle, timeout, true, page_.find_calls);
    return e ? censhuo::Element(e) : censhuo::Element();
}

inline std::shared_ptr<FakeElement> FakeFrame::add(const std::string& key)
{
    auto e = page_.element(key);
    always(key, e);
    return e;
}

// A real page whose look-ups are recorded (key, time-out, found) into `finds`,
// shared with the tabs it hands out; every other call goes straight through.
class RecordingPage : public censhuo::BrowserPage {
public:
    RecordingPage(std::shared_ptr<censhuo::BrowserPage> inner, std::shared_ptr<std::vector<FindCall>> finds)
        : inner_(std::move(inner)), finds_(std::move(finds)) {}

    std::string debugging_address() const override { return inner_->debugging_address(); }
    void get(const std::string& url) override { inner_->get(url); }
    void reload() override { inner_->reload(); }
    std::string url() override { return inner_->url(); }
    std::string html() override { return inner_->html(); }
    censhuo::Element find(const censhuo::Locator& locator, std::optional<double> timeout) override
    {
        finds_->push_back({key_of(locator), timeout, 0, false, false});
        const std::size_t at = finds_->size() - 1;
        auto element = inner_->find(locator, timeout);
        (*finds_)[at].found = element.found();
        return element;
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string& s, std::optional<double> t) override
    {
        return inner_->frame(s, t);
    }
    void listen_start(const std::string& u) override { inner_->listen_start(u); }
    void listen_clear() override { inner_->listen_clear(); }
    void listen_stop() override { inner_->listen_stop(); }
    std::optional<censhuo::NetworkItem> listen_wait(double t) override { return inner_->listen_wait(t); }
    void listen_steps(double g, const std::function<bool(const censhuo::NetworkItem&)>& f) override
    {
        inner_->listen_steps(g, f);
    }
    void scroll_to_bottom() override { inner_->scroll_to_bottom(); }
    void wait(double s) override { inner_->wait(s); }
    nlohmann::json run_js(const std::string& s) override { return inner_->run_js(s); }
    std::shared_ptr<censhuo::BrowserPage> new_tab(const std::string& u) override
    {
        return std::make_shared<RecordingPage>(inner_->new_tab(u), finds_);
    }
    std::shared_ptr<censhuo::BrowserPage> latest_tab() override
    {
        return std::make_shared<RecordingPage>(inner_->latest_tab(), finds_);
    }
    void close() override { inner_->close(); }
    void quit() override { inner_->quit(); }
    bool alive() override { return inner_->alive(); }
    std::optional<long long> process_id() const override { return inner_->process_id(); }
    std::string profile_dir() const override { return inner_->profile_dir(); }
    nlohmann::json run_cdp(const std::string& method, const nlohmann::json& params) override
    {
        return inner_->run_cdp(method, params);
    }
    bool wait_loaded(std::optional<double> timeout) override { return inner_->wait_loaded(timeout); }

private:
    std::shared_ptr<censhuo::BrowserPage> inner_;
    std::shared_ptr<std::vector<FindCall>> finds_;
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
