#pragma once
// Shared pieces of the Douyin browser tests: a simulator with every back end and
// a Douyin data set of the test's choosing, the test's own home and temporary
// folder, and an "operator" who finishes the sign-in in the visible browser
// (presses "完成验证", types the code, presses "我已确认登录") as a person would.
// The generic helpers (console capture, China time, browser processes) are the
// Pinduoduo tests' own.

#include "tests/base/shops/pdd/pdd_env.h"

#include <atomic>
#include <mutex>
#include <set>

namespace dytest {

using namespace pddtest;

inline json default_douyin_data()
{
    std::ifstream in(censhuo::sim::default_data_folder() / "douyin.json");
    return json::parse(in);
}

inline json douyin_account(std::size_t i = 0) { return default_douyin_data()["accounts"][i]; }

// The shared simulator fixture in China time, serving the given Douyin and
// back-office data sets (the default ones when null), for one test.
class DySimFixture : public censhuo::testing::SimFixture {
public:
    explicit DySimFixture(const json& douyin = nullptr, const json& vorn = nullptr)
        : censhuo::testing::SimFixture(options(douyin, vorn))
    {
    }
    void set_switch(const std::string& name, const json& value)
    {
        censhuo::testing::SimFixture::set_switch("douyin", name, value);
    }
    std::string origin() const { return sim->origin("douyin"); }

private:
    static Options options(const json& douyin, const json& vorn)
    {
        Options o = with_data({{"douyin", douyin}, {"vorn", vorn}});
        o.china_time = true;
        return o;
    }
};

// The operator at the Douyin sign-in: reaches the login browser through its
// profile folder and finishes each stage it meets, once, after reading it for
// `delay` seconds (so the login's watch sees the stage first).
class DyOperator {
public:
    DyOperator(fs::path profile, std::string code, double delay = 2, double give_up_seconds = 300)
        : delay_(delay), thread_([this, profile = std::move(profile), code = std::move(code), give_up_seconds] {
              run(profile, code, give_up_seconds);
          })
    {
    }
    ~DyOperator()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The stages done, in order: "captcha", "code", "confirm".
    std::vector<std::string> done() const
    {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::string error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void run(const fs::path& profile, const std::string& code, double give_up_seconds)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(give_up_seconds);
        std::shared_ptr<censhuo::BrowserPage> page;
        std::string last_address;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            try {
                const std::string address = operator_address(profile);
                if (!address.empty() && (!page || address != last_address)) {
                    page = censhuo::BrowserPage::attach(address);
                    last_address = address;
                }
                if (page) {
                    act(*page, "captcha", censhuo::css("#dy-captcha-done"), [](censhuo::Element& e, const std::string&) { e.click(); }, code);
                    act(*page, "code", censhuo::css("input#dy-code"),
                        [](censhuo::Element& e, const std::string& c) {
                            e.clear();
                            e.input(c);
                        },
                        code);
                    act(*page, "confirm", censhuo::css("#dy-confirm"), [](censhuo::Element& e, const std::string&) { e.click(); }, code);
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                error_ = e.what();
                page.reset(); // the browser may have been replaced: look again
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    template <class Fn>
    void act(censhuo::BrowserPage& page, const std::string& stage, const censhuo::Locator& locator, Fn fn,
             const std::string& code)
    {
        if (is_done(stage))
            return;
        if (!page.find(locator, 0.05))
            return;
        std::this_thread::sleep_for(std::chrono::duration<double>(delay_));
        censhuo::Element e = page.find(locator, 1);
        if (!e)
            return;
        fn(e, code);
        std::lock_guard lock(mutex_);
        done_.push_back(stage);
    }
    bool is_done(const std::string& stage) const
    {
        std::lock_guard lock(mutex_);
        return std::find(done_.begin(), done_.end(), stage) != done_.end();
    }

    double delay_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> done_;
    std::string error_;
    std::thread thread_;
};

} // namespace dytest
