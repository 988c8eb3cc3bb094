/*
 * Forwards page calls to a wrapped page and, as a search passes through find, appends its locator,
 * timeout and outcome to a list that the creator of the wrapper also holds. Tabs opened or fetched
 * through the wrapper come back wrapped around that same list, so searches on several tabs form
 * one sequence. Frames are handed out as the inner page gives them, so this wrapper records no
 * search made on a frame.
 */
#pragma once
// Wraps a real page and records the element searches made on it, so a test can
// see how a wait went without timing it.

#include "base/browser/browser_page.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct FindRecord {
    std::string query;
    std::string value;
    // The timeout as the caller passed it; empty means that none was given, not a wait of zero.
    std::optional<double> timeout;
    bool found = false;
};

class RecordingPage : public censhuo::BrowserPage {
public:
    explicit RecordingPage(std::shared_ptr<censhuo::BrowserPage> inner,
                           std::shared_ptr<std::vector<FindRecord>> finds)
        : inner_(std::move(inner)), finds_(std::move(finds)) {}

    std::string debugging_address() const override { return inner_->debugging_address(); }
    void get(const std::string& url) override { inner_->get(url); }
    void reload() override { inner_->reload(); }
    std::string url() override { return inner_->url(); }
    std::string html() override { return inner_->html(); }
    censhuo::Element find(const censhuo::Locator& locator, std::optional<double> timeout) override
    {
        // found starts as false, so a search that throws is already described correctly when the
        // handler stores it.
        FindRecord record{locator.query, locator.value, timeout, false};
        try {
            auto element = inner_->find(locator, timeout);
            record.found = element.found();
            finds_->push_back(record);
            return element;
        } catch (...) {
            // The record goes in before the exception travels on unchanged, so failed searches
            // count in the sequence too.
            finds_->push_back(record);
            throw;
        }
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
        // A new wrapper is built on each call, so two results held together compare unequal even
        // for the same inner tab.
        return std::make_shared<RecordingPage>(inner_->latest_tab(), finds_);
    }
    void close() override { inner_->close(); }
    void quit() override { inner_->quit(); }
    bool alive() override { return inner_->alive(); }

private:
    std::shared_ptr<censhuo::BrowserPage> inner_;
    std::shared_ptr<std::vector<FindRecord>> finds_;
};
