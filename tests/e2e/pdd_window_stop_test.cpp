// The Pinduoduo account window's "停止采集" and "全部采集" against the simulator,
// with the real collection run found by module name, a visible merchant browser
// and the off-screen service browser:
//   - a collection stopped during its second list ends with "采集已停止", leaves
//     no browser and sends nothing to the back office;
//   - a series over three saved accounts, one with a wrong password, collects
//     the other two, names all three in its summary, and never has two
//     Pinduoduo browsers at once.

#include "base/accounts/account_store.h"
#include "base/run/collection_run.h"
#include "gui/accounts/platform_window.h"

#include "base/modules/module_registry.h"
#include "gui/message_boxes.h"
#include "tests/base/shops/pdd/pdd_env.h" // simulator data, browser process helpers
#include "tests/support/wait.h"

#include "tests/support/log_pane.h"
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace censhuo::platform_windows;
using namespace std::chrono_literals;
using namespace pddtest;

namespace {

struct Shop {
    std::string name;
    std::string password; // the right one
    std::string shop_name;
};
const Shop kShopA{"stop_shop_a", "pw-a-7Qx3", "甲店"};
const Shop kShopB{"stop_shop_b", "pw-b-4Kt8", "乙店"};
const Shop kShopC{"stop_shop_c", "pw-c-9Lm2", "丙店"};

using censhuo::testing::wait_until;

// The log pane's entries without their stamps.
std::vector<std::string> entries(const PlatformWindow& w)
{
    return censhuo::testing::log_pane_entries(*w.log_pane);
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Pinduoduo browsers (main processes, not their helpers) on the login's profile
// folder, seen every 50 ms while it lives: how many at once at most, and which.
class BrowserWatch {
public:
    explicit BrowserWatch(fs::path profile)
        : profile_(std::move(profile)), thread_([this] {
              while (!stop_) {
                  sample();
                  std::this_thread::sleep_for(50ms);
              }
          })
    {
    }
    ~BrowserWatch() { end(); }
    void end()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::size_t most_at_once() const { return most_; }
    std::size_t distinct() const { return seen_.size(); }

private:
    // A file of /proc/<pid>; empty once the process has gone (reading a dying
    // process's file fails).
    static std::string proc_file(const fs::path& proc, const char* file)
    {
        std::string text;
        if (FILE* f = std::fopen((proc / file).c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    // The parent's id from /proc/<pid>/stat ("pid (name) state ppid ..."); 0 when unreadable.
    static long parent_of(const fs::path& proc)
    {
        const std::string stat = proc_file(proc, "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream in(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        in >> state >> ppid;
        return ppid;
    }

    void sample()
    {
        const std::string needle = "--user-data-dir=" + profile_.string();
        std::map<long, long> candidates; // pid -> parent
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string cmd = proc_file(entry.path(), "cmdline");
            // Helpers carry "--type="; the launcher script's own shells run
            // before it hands over to the browser.
            if (cmd.find(needle) == std::string::npos || cmd.find("--type=") != std::string::npos)
                continue;
            const std::string program = cmd.substr(0, cmd.find('\0'));
            if (program.ends_with("/sh") || program.ends_with("/bash") || program.ends_with("/dash"))
                continue;
            candidates[std::stol(name)] = parent_of(entry.path());
        }
        // A child the browser has forked and not yet turned into a helper still
        // shows the browser's command line: only a process whose parent is not
        // such a browser is one.
        std::size_t now = 0;
        for (const auto& [pid, parent] : candidates) {
            if (candidates.count(parent))
                continue;
            ++now;
            seen_.insert(pid);
        }
        most_ = std::max(most_, now);
    }
    fs::path profile_;
    std::atomic<bool> stop_{false};
    std::size_t most_ = 0;
    std::set<long> seen_;
    std::thread thread_;
};

class PddWindowStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "the merchant login needs a visible browser (run under xvfb-run)";
        ASSERT_TRUE(store_dir_.isValid());

        // Three shops of their own, lists of several pages, no SMS step, no failed page.
        pdd_ = default_pdd_data();
        pdd_["accounts"] = json::array();
        for (const Shop& s : {kShopA, kShopB, kShopC})
            pdd_["accounts"].push_back({{"username", s.name}, {"password", s.password}, {"shop_name", s.shop_name}});
        pdd_["switches"] = {{"sms", false}};
        pdd_["page_size"] = 3;
        pdd_["after_sales"] = {{"records", numbered("AS", 5)}};
        pdd_["intercept"] = {{"records", numbered_intercepts(7)}};
        auto options = censhuo::testing::SimFixture::with_data({{"pdd", pdd_}});
        options.time_scale = "0.05";
        fx_ = std::make_unique<censhuo::testing::SimFixture>(std::move(options));
        sim_ = fx_->sim.get();
        vorn_ = default_vorn_data()["accounts"][0];
        censhuo::MessageBoxes::set_test_handler([this](const censhuo::MessageBoxes::Box& box) {
            boxes_.push_back(box.title.toStdString() + ": " + box.text.toStdString());
            return censhuo::MessageBoxes::Answer::Ok;
        });
        censhuo::ModuleRegistry::instance().reset();
        censhuo::register_builtin_modules();
    }

    void TearDown() override
    {
        censhuo::MessageBoxes::set_test_handler({});
        collection_workers().wait_idle(60s);
        censhuo::ModuleRegistry::instance().reset();
        // Whatever the runs left running in the test's folder goes with it.
        fx_.reset();
    }

    static json numbered(const std::string& prefix, int n)
    {
        json out = json::array();
        for (int i = 1; i <= n; ++i)
            out.push_back({{"orderSn", prefix + "-" + std::to_string(i)},
                           {"createdAt", 1735689600 + i},
                           {"reverseTrackingNumber", "YT" + prefix + std::to_string(i)},
                           {"afterSalesReasonDesc", "原因" + std::to_string(i)}});
        return out;
    }
    static json numbered_intercepts(int n)
    {
        json out = json::array();
        for (int i = 1; i <= n; ++i)
            out.push_back({{"orderSn", "IC-" + std::to_string(i)},
                           {"shipList", json::array({{{"trackingNumber", "SF" + std::to_string(i)},
                                                      {"logisticsVOList",
                                                       json::array({{{"time", 1735689600000LL + i * 1000}}})}}})}});
        return out;
    }

    // A window over a store that holds these accounts with these passwords.
    std::unique_ptr<PlatformWindow> window_with(const std::vector<std::pair<std::string, std::string>>& accounts)
    {
        const fs::path store = fs::path(store_dir_.path().toStdString()) / pinduoduo_config().store_file;
        censhuo::account_store::Accounts saved;
        for (const auto& [name, password] : accounts)
            saved.set(name, password);
        censhuo::account_store::save_accounts(store, saved);
        auto w = std::make_unique<PlatformWindow>(pinduoduo_config(), store, vorn_["username"].get<std::string>(),
                                                  vorn_["password"].get<std::string>());
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    static bool shot(PlatformWindow& w, const QString& file)
    {
        const QString dir = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
        QDir().mkpath(dir);
        return w.grab().save(dir + QLatin1Char('/') + file);
    }

    // The home lies inside: its browsers are counted there.
    fs::path tmp() const { return fx_->tmp(); }

    QTemporaryDir store_dir_;
    std::unique_ptr<censhuo::testing::SimFixture> fx_;
    censhuo::sim::Simulator* sim_ = nullptr;
    json pdd_, vorn_;
    std::vector<std::string> boxes_;
};

long index_of_entry(const std::vector<std::string>& pane, const std::string& entry, long from = 0)
{
    for (long i = from; i < static_cast<long>(pane.size()); ++i)
        if (pane[i] == entry)
            return i;
    return -1;
}

// The summary entry's table rows as cells, trimmed.
std::vector<std::vector<std::string>> table_cells(const std::string& summary)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(summary);
    std::string line;
    std::getline(in, line); // the headline
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::size_t from = 0;
        for (;;) {
            const std::size_t bar = line.find(" | ", from);
            std::string cell = line.substr(from, bar == std::string::npos ? bar : bar - from);
            cell.erase(cell.find_last_not_of(' ') + 1);
            row.push_back(cell);
            if (bar == std::string::npos)
                break;
            from = bar + 3;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST_F(PddWindowStop, StopDuringTheSecondListEndsTheRunAndSendsNothing)
{
    auto w = window_with({{kShopA.name, kShopA.password}});
    EXPECT_FALSE(w->stop_button->isEnabled()) << "nothing runs yet";
    EXPECT_TRUE(w->collect_all_button->isEnabled());

    const QRect item = w->account_list->visualItemRect(w->account_list->item(0));
    QTest::mouseClick(w->account_list->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseClick(w->collect_button, Qt::LeftButton);
    EXPECT_EQ(w->collect_button->text(), QStringLiteral("采集中..."));
    EXPECT_FALSE(w->collect_all_button->isEnabled());
    EXPECT_TRUE(w->stop_button->isEnabled());

    // The second list has begun: its banner is in the pane.
    const bool second_list = wait_until(
        [&] { return index_of_entry(entries(*w), "开始采集拦截件数据...") >= 0; }, 240s);
    const bool shot_taken = shot(*w, QStringLiteral("pdd_window_stop_running.png"));
    QTest::mouseClick(w->stop_button, Qt::LeftButton);
    const bool stop_taken = !w->stop_button->isEnabled();

    // A few seconds at most: the list's next safe point is the end of its page.
    const std::string stopped = "账号 " + kShopA.name + " 采集已停止";
    const bool ended = wait_until(
        [&] {
            const auto e = entries(*w);
            return !e.empty() && e.back() == stopped && w->collect_button->isEnabled();
        },
        30s);
    EXPECT_TRUE(collection_workers().wait_idle(30s));
    QCoreApplication::processEvents();
    const auto pane = entries(*w);
    SCOPED_TRACE("--- log pane ---\n" + joined(pane));
    ASSERT_TRUE(second_list);
    EXPECT_TRUE(shot_taken);
    EXPECT_TRUE(stop_taken);
    ASSERT_TRUE(ended) << "the run did not end with \"" << stopped << "\" and the button back";
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    // The buttons are back; the stop went no further than the page in hand.
    EXPECT_EQ(w->collect_button->text(), QStringLiteral("采集上传"));
    EXPECT_TRUE(w->collect_all_button->isEnabled());
    EXPECT_FALSE(w->stop_button->isEnabled());
    EXPECT_GE(index_of_entry(pane, "正在停止采集，将在下一个安全点停止..."), 0);
    EXPECT_GE(index_of_entry(pane, "停止采集拦截件数据：已采集 1 页，3 条数据，不会上传"), 0);
    EXPECT_EQ(index_of_entry(pane, "========== 采集拦截件数据 - 第 2 页 =========="), -1);
    EXPECT_EQ(pane[pane.size() - 2], "采集已停止");
    EXPECT_GE(index_of_entry(pane, "✅ 拼多多浏览器已关闭"), 0);
    for (const auto& e : pane)
        EXPECT_EQ(e.find("开始上传"), std::string::npos) << e;

    // Nothing reached the back office, not even a login; no browser is left.
    EXPECT_TRUE(sim_->received("vorn").empty()) << sim_->received("vorn").dump();
    EXPECT_TRUE(all_gone(tmp(), 15)) << "still running under " << tmp();
}

TEST_F(PddWindowStop, CollectAllGoesOnAfterAWrongPasswordAndSumsUpEveryAccount)
{
    auto w = window_with(
        {{kShopA.name, kShopA.password}, {kShopB.name, "wrong-password"}, {kShopC.name, kShopC.password}});
    // Every shop account has its own profile folder; all of them are under this one.
    BrowserWatch watch(censhuo::shop_profile::profiles_folder());
    QTest::mouseClick(w->collect_all_button, Qt::LeftButton);
    EXPECT_FALSE(w->collect_button->isEnabled());
    EXPECT_FALSE(w->collect_all_button->isEnabled());
    EXPECT_TRUE(w->stop_button->isEnabled());

    const bool finished = wait_until(
        [&] {
            const auto e = entries(*w);
            return !e.empty() && e.back().starts_with("全部采集") && w->collect_button->isEnabled();
        },
        400s);
    EXPECT_TRUE(collection_workers().wait_idle(30s));
    QCoreApplication::processEvents();
    const bool shot_taken = shot(*w, QStringLiteral("pdd_window_collect_all.png"));
    const bool no_browser_left = all_gone(tmp(), 15);
    watch.end();
    const auto pane = entries(*w);
    SCOPED_TRACE("--- log pane ---\n" + joined(pane));
    ASSERT_TRUE(finished) << "the series did not end with its summary and the buttons back";
    EXPECT_TRUE(shot_taken);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    // Each account in turn, the wrong password failing on its own.
    const long a = index_of_entry(pane, "第 1/3 个账号: " + kShopA.name);
    const long b = index_of_entry(pane, "第 2/3 个账号: " + kShopB.name);
    const long c = index_of_entry(pane, "第 3/3 个账号: " + kShopC.name);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    ASSERT_GT(c, b);
    EXPECT_GT(index_of_entry(pane, "账号 " + kShopA.name + " 采集完成", a), a);
    EXPECT_EQ(index_of_entry(pane, "全部采集中不等待重新输入账号密码，此账号登录失败", b),
              index_of_entry(pane, "账号 " + kShopB.name + " 采集失败", b) - 2);
    EXPECT_GT(index_of_entry(pane, "账号 " + kShopC.name + " 采集完成", c), c);

    // The summary: every account, its records, the back office's counts, the result.
    const std::string total = std::to_string(pdd_["after_sales"]["records"].size() +
                                             pdd_["intercept"]["records"].size());
    const std::string& summary = pane.back();
    EXPECT_EQ(summary.substr(0, summary.find('\n')), "全部采集结束：共 3 个账号，成功 2 个，失败 1 个");
    EXPECT_EQ(table_cells(summary), (std::vector<std::vector<std::string>>{
                                        {"账号", "采集条数", "上传成功", "上传失败", "结果"},
                                        {kShopA.name, total, total, "0", "完成"},
                                        {kShopB.name, "0", "-", "-", "登录失败"},
                                        {kShopC.name, total, total, "0", "完成"},
                                    }));

    // The back office has both shops' lines, and only theirs.
    const json imports = sim_->received("vorn", "import");
    ASSERT_EQ(imports.size(), 2u) << imports.dump();
    const json lines = sim_->received("vorn", "import_line");
    ASSERT_EQ(lines.size(), 2 * std::stoul(total));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string shop = "pdd" + (i < lines.size() / 2 ? kShopA : kShopC).shop_name;
        EXPECT_TRUE(lines[i]["item"]["line"].get<std::string>().ends_with(";;" + shop)) << lines[i].dump();
    }
    const json logins = sim_->received("pdd", "login");
    ASSERT_EQ(logins.size(), 3u) << logins.dump();
    EXPECT_EQ(logins[1]["item"]["ok"], false);

    // One Pinduoduo browser at a time, a new one for each account, none left.
    EXPECT_EQ(watch.most_at_once(), 1u);
    EXPECT_EQ(watch.distinct(), 3u);
    EXPECT_TRUE(no_browser_left) << "still running under " << tmp();
}
