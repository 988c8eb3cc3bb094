#pragma once
// Shared pieces of the Pinduoduo browser tests: a simulator with the Pinduoduo
// back end and the back office, a home and a temporary folder of the test's own,
// a fixed time zone, captured console lines, and an "operator" who types the
// SMS code into the visible browser.

#include "base/browser/browser_page.h"
#include "base/browser/detail/launcher.h"
#include "base/shops/shop_profile.h"
#include "sim/app/all_backends.h"
#include "sim/core/simulator.h"
#include "tests/support/console_capture.h"
#include "tests/support/processes.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/display.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/types.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pddtest {

namespace fs = std::filesystem;
using nlohmann::json;

// The time zone every test runs in: China time, no summer time.
inline constexpr const char* kTz = censhuo::testing::kChinaTz;
inline constexpr int kTzOffset = 8 * 3600;

using censhuo::testing::has_display;

// The default data set's Pinduoduo fixture, as the test reads it on its own.
inline json default_pdd_data()
{
    fs::path folder = censhuo::sim::default_data_folder();
    std::ifstream in(folder / "pdd.json");
    return json::parse(in);
}

// The default data set's series shops 01..n alone, no SMS step; page_size records
// to a list page when given.
inline json series_shops(int n, std::optional<int> page_size = std::nullopt)
{
    json pdd = default_pdd_data();
    json kept = json::array();
    for (const json& a : pdd["accounts"])
        if (a["username"].get<std::string>().starts_with("pdd_shop_") && static_cast<int>(kept.size()) < n)
            kept.push_back(a);
    pdd["accounts"] = kept;
    pdd["switches"] = {{"sms", false}};
    if (page_size)
        pdd["page_size"] = *page_size;
    return pdd;
}

// The cells of an account's row in a series' summary table (empty when none).
inline std::vector<std::string> summary_row(const std::vector<std::string>& lines, const std::string& account)
{
    for (const std::string& l : lines)
        if (l.starts_with(account + " ") && l.find(" | ") != std::string::npos) {
            std::vector<std::string> cells;
            for (std::size_t from = 0;;) {
                const std::size_t bar = l.find(" | ", from);
                std::string cell = l.substr(from, bar == std::string::npos ? bar : bar - from);
                cell.erase(cell.find_last_not_of(' ') + 1);
                cells.push_back(cell);
                if (bar == std::string::npos)
                    return cells;
                from = bar + 3;
            }
        }
    return {};
}

inline json default_vorn_data()
{
    std::ifstream in(censhuo::sim::default_data_folder() / "vorn.json");
    return json::parse(in);
}

// "%Y-%m-%d %H:%M:%S" of a Unix time in the test's time zone, worked out
// without the C library's time-zone code (civil-from-days).
inline std::string china_time(long long t)
{
    long long s = t + kTzOffset;
    long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    long long secs = s - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, secs / 3600,
                  (secs / 60) % 60, secs % 60);
    return buf;
}

// Lines written to std::cout while it lives; readable from another thread
// while the run goes on.
using CaptureCout = censhuo::testing::ConsoleCapture;

inline int count_lines(const std::vector<std::string>& lines, const std::string& line)
{
    int n = 0;
    for (const auto& l : lines)
        n += l == line;
    return n;
}
inline int count_containing(const std::vector<std::string>& lines, const std::string& part)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}
// Position of the first line equal to `line` at or after `from`; -1 when none.
inline long index_of(const std::vector<std::string>& lines, const std::string& line, long from = 0)
{
    for (long i = from; i < static_cast<long>(lines.size()); ++i)
        if (lines[i] == line)
            return i;
    return -1;
}

// A merchant login's browser runs in its shop account's profile folder in the
// per-user folder (under the test's HOME); its debugging address is in the
// folder's DevToolsActivePort.
inline fs::path login_profile_dir(const std::string& platform, const std::string& account)
{
    return censhuo::shop_profile::profile_dir(platform, account);
}

inline std::string debugging_address(const fs::path& profile)
{
    std::ifstream in(profile / "DevToolsActivePort");
    std::string port;
    if (!std::getline(in, port) || port.empty())
        return {};
    return "127.0.0.1:" + port;
}

// The address of the login browser in `profile` once one of its tabs shows a web
// page. A browser reached before it has any tab would get a new blank one from
// the attach, and an operator holding that tab would never see the login.
inline std::string operator_address(const fs::path& profile)
{
    const std::string address = debugging_address(profile);
    if (address.empty())
        return {};
    const auto tabs = censhuo::launcher::http_get(address, "/json/list", 2);
    if (!tabs || tabs->find("\"url\": \"http") == std::string::npos)
        return {};
    return address;
}

// Browsers left behind, found by the folder their command line names.
using censhuo::testing::all_gone;
using censhuo::testing::processes_under;

// The operator at the login: waits for the browser in `profile`, then for the
// SMS field, and types the code there as a person would. Runs on its own thread.
class SmsOperator {
public:
    SmsOperator(fs::path profile, std::string code, double give_up_seconds = 120, double typing_delay = 6)
        : typing_delay_(typing_delay), thread_([this, profile = std::move(profile), code = std::move(code), give_up_seconds] {
              run(profile, code, give_up_seconds);
          })
    {
    }
    ~SmsOperator()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int typed() const { return typed_; }
    std::string error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // Keeps typing for later logins in the same browser folder.
    void keep_going() { once_ = false; }

private:
    void run(const fs::path& profile, const std::string& code, double give_up_seconds)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(give_up_seconds);
        std::shared_ptr<censhuo::BrowserPage> page;
        std::string last_address;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            try {
                std::string address = operator_address(profile);
                if (!address.empty() && (!page || address != last_address)) {
                    page = censhuo::BrowserPage::attach(address);
                    last_address = address;
                }
                if (page) {
                    auto field = page->find(censhuo::attr_contains("placeholder", "请输入短信验证码"), 0.2);
                    if (field) {
                        // A person needs a moment to read the code off the phone;
                        // the watch sees the field meanwhile.
                        std::this_thread::sleep_for(std::chrono::duration<double>(typing_delay_));
                        field = page->find(censhuo::attr_contains("placeholder", "请输入短信验证码"), 1);
                        if (!field)
                            continue;
                        field.clear();
                        field.input(code);
                        ++typed_;
                        if (once_)
                            return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    }
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                error_ = e.what();
                page.reset(); // the browser may have been replaced: look again
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    double typing_delay_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> once_{true};
    std::atomic<int> typed_{0};
    mutable std::mutex mutex_;
    std::string error_;
    std::thread thread_;
};

// The test's home lies inside its temporary folder: every browser a test starts
// (login browsers in the shop profiles of the per-user folder, temporary
// profiles, the service browser) names a folder under tmp.
inline fs::path home_in(const QTemporaryDir& tmp)
{
    const fs::path home = fs::path(tmp.path().toStdString()) / "home";
    fs::create_directories(home);
    return home;
}

// The shared simulator fixture in China time, serving the given Pinduoduo data
// set (the default one when null), for one test.
class SimFixture : public censhuo::testing::SimFixture {
public:
    explicit SimFixture(const json& pdd = nullptr) : censhuo::testing::SimFixture(options(pdd)) {}
    void set_switch(const std::string& name, const json& value)
    {
        censhuo::testing::SimFixture::set_switch("pdd", name, value);
    }

private:
    static Options options(const json& pdd)
    {
        Options o = with_data({{"pdd", pdd}});
        o.china_time = true;
        return o;
    }
};

} // namespace pddtest
