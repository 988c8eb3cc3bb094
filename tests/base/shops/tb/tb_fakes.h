#pragma once
// A scripted page for the Taobao login and run decisions, without a browser:
// elements found by their locator's query text, a script of URLs (or failures)
// one per read, a login frame, captured network items, and a log of what the
// code asked, in order.

#include "base/browser/browser_page.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tbfake {

// The lines written to std::cout while it lives; readable from another thread.
class Console {
public:
    Console() : old_(std::cout.rdbuf(&buffer_)) {}
    ~Console() { std::cout.rdbuf(old_); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(buffer_.text());
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

private:
    class Buffer : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (c != traits_type::eof()) {
                std::lock_guard lock(mutex_);
                text_.push_back(static_cast<char>(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };
    Buffer buffer_;
    std::streambuf* old_;
};

using censhuo::Element;
using censhuo::Locator;

// What a found element did, and how it fails when told to.
class FakeElement : public censhuo::ElementHandle {
public:
    std::string shown_text;
    std::vector<std::string> own;
    std::optional<std::string> fail_on; // "clear", "input", "click" or "text": that call fails
    std::vector<std::string> actions;   // "clear", "input:<text>", "click"

    void clear() override
    {
        act("clear");
        actions.push_back("clear");
    }
    void input(const std::string& text) override
    {
        act("input");
        actions.push_back("input:" + text);
    }
    void type(const std::string& text) override
    {
        act("type");
        actions.push_back("type:" + text);
    }
    void click() override
    {
        act("click");
        actions.push_back("click");
    }
    std::string text() const override
    {
        if (fail_on == "text")
            throw censhuo::BrowserError("text 失败");
        return shown_text;
    }
    std::optional<std::string> attr(const std::string&) const override { return std::nullopt; }
    std::vector<std::string> own_texts() const override { return own; }
    Element find(const Locator&, std::optional<double>) const override { return {}; }

private:
    void act(const char* what) const
    {
        if (fail_on == what)
            throw censhuo::BrowserError(std::string(what) + " 失败");
    }
};

// A lookup's answer: an element, nothing, or a failure.
struct Answer {
    std::shared_ptr<FakeElement> element;
    bool fails = false;
};

class FakeFrame : public censhuo::Frame {
public:
    std::map<std::string, Answer> elements; // by locator query
    std::function<void(std::string)> note;

    Element find(const Locator& locator, std::optional<double> timeout) override
    {
        if (note)
            note("frame.find:" + locator.query + "@" + std::to_string(timeout.value_or(-1)));
        auto it = elements.find(locator.query);
        if (it == elements.end())
            return {};
        if (it->second.fails)
            throw censhuo::BrowserError("查找失败");
        return Element(it->second.element);
    }
};

class FakePage : public censhuo::BrowserPage, public std::enable_shared_from_this<FakePage> {
public:
    // One entry per url() call; nothing means the read fails. The last entry repeats.
    std::vector<std::optional<std::string>> urls{std::string("about:blank")};
    std::map<std::string, Answer> elements; // by locator query
    std::shared_ptr<FakeFrame> login_frame; // the answer to frame(...); null: none
    bool frame_fails = false;
    std::optional<std::string> get_fails;   // get() fails with this text
    // Where a navigation lands (a back end that sends its login page on); unset:
    // the URL navigated to. The first URL read after get() gives it, outside the
    // `urls` script and the log.
    std::optional<std::string> lands_on;
    std::vector<censhuo::NetworkItem> captured; // what listen_steps yields
    bool listen_fails = false;

    // "get:<url>", "url", "find:<query>@<timeout>", "frame:<selector>@<timeout>",
    // "frame.find:...", "listen_start:<filter>", "listen_clear", "listen_steps:<gap>", "scroll"
    std::vector<std::string> log;

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return log;
    }

    std::string debugging_address() const override { return "127.0.0.1:1"; }
    void get(const std::string& url) override
    {
        note("get:" + url);
        if (get_fails)
            throw censhuo::BrowserError(*get_fails);
        std::lock_guard lock(mutex_);
        landed_ = lands_on.value_or(url);
    }
    void reload() override {}
    std::string url() override
    {
        std::optional<std::string> u;
        {
            std::lock_guard lock(mutex_);
            if (landed_)
                return *std::exchange(landed_, std::nullopt);
            log.push_back("url");
            u = urls[std::min(next_url_, urls.size() - 1)];
            ++next_url_;
        }
        if (!u)
            throw censhuo::BrowserError("读取URL失败");
        return *u;
    }
    std::size_t url_reads() const
    {
        std::lock_guard lock(mutex_);
        return next_url_;
    }
    std::string html() override { return "<html></html>"; }
    Element find(const Locator& locator, std::optional<double> timeout) override
    {
        note("find:" + locator.query + "@" + std::to_string(timeout.value_or(-1)));
        auto it = elements.find(locator.query);
        if (it == elements.end())
            return {};
        if (it->second.fails)
            throw censhuo::BrowserError("查找失败");
        return Element(it->second.element);
    }
    std::shared_ptr<censhuo::Frame> frame(const std::string& selector, std::optional<double> timeout) override
    {
        note("frame:" + selector + "@" + std::to_string(timeout.value_or(-1)));
        if (frame_fails)
            throw censhuo::BrowserError("框架失败");
        if (login_frame)
            login_frame->note = [this](std::string e) { note(std::move(e)); };
        return login_frame;
    }
    void listen_start(const std::string& filter) override { note("listen_start:" + filter); }
    void listen_clear() override { note("listen_clear"); }
    void listen_stop() override {}
    std::optional<censhuo::NetworkItem> listen_wait(double) override { return std::nullopt; }
    void listen_steps(double gap, const std::function<bool(const censhuo::NetworkItem&)>& on_item) override
    {
        note("listen_steps:" + std::to_string(gap));
        if (listen_fails)
            throw censhuo::BrowserError("监听失败");
        for (const auto& item : captured)
            if (!on_item(item))
                return;
    }
    void scroll_to_bottom() override { note("scroll"); }
    void wait(double) override {}
    nlohmann::json run_js(const std::string&) override { return nullptr; }
    std::shared_ptr<censhuo::BrowserPage> new_tab(const std::string&) override { return shared_from_this(); }
    std::shared_ptr<censhuo::BrowserPage> latest_tab() override { return shared_from_this(); }
    void close() override {}
    void quit() override { note("quit"); }
    bool alive() override { return true; }

    std::shared_ptr<FakeElement> add(const std::string& query)
    {
        auto e = std::make_shared<FakeElement>();
        elements[query] = {e, false};
        return e;
    }

private:
    void note(std::string event)
    {
        std::lock_guard lock(mutex_);
        log.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::size_t next_url_ = 0;
    std::optional<std::string> landed_; // what the next URL read gives, after a navigation
};

} // namespace tbfake
