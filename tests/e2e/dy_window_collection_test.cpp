// One whole Douyin collection as the operator does it from the Douyin account
// window: a shop account saved with its password left empty, a click on
// "采集上传", the real collection run found by module name (visible merchant
// browser that signs in by itself, off-screen service browser) against the
// simulator, until the log pane reports the account done and the button is
// back. A shot of the window is taken while the run goes.

#include "gui/message_boxes.h"
#include "base/run/collection_run.h"
#include "gui/accounts/platform_window.h"

#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "sim/core/simulator.h"

#include "tests/support/processes.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/wait.h"

#include "tests/support/log_pane.h"
#include "tests/support/display.h"
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace censhuo::platform_windows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using censhuo::testing::processes_under;
using censhuo::testing::wait_until;
using nlohmann::json;

namespace {

using censhuo::testing::has_display;

// The log pane's entries without their stamps.
std::vector<std::string> entries(const PlatformWindow& w)
{
    return censhuo::testing::log_pane_entries(*w.log_pane);
}

long index_of(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<long>(i);
    return -1;
}

class DyWindowCollection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "the merchant login needs a visible browser (run under xvfb-run)";
        ASSERT_TRUE(store_dir_.isValid());
        auto options = censhuo::testing::SimFixture::with_data();
        options.china_time = true;
        options.time_scale = "0.05";
        fx_ = std::make_unique<censhuo::testing::SimFixture>(std::move(options));
        sim_ = fx_->sim.get();
        std::ifstream in(censhuo::sim::default_data_folder() / "douyin.json");
        douyin_ = json::parse(in);
        std::ifstream vin(censhuo::sim::default_data_folder() / "vorn.json");
        vorn_ = json::parse(vin)["accounts"][0];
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
        censhuo::ModuleRegistry::instance().reset();
        collection_workers().wait_idle(30s);
        // Whatever the run left running in the test's folder goes with it.
        fx_.reset();
    }

    fs::path tmp_path() const { return fx_->tmp(); }
    fs::path home_path() const { return fx_->home(); }
    // The run's browsers: the service browser's profile is in the temporary
    // folder, the shop account's in the per-user folder under HOME (inside it).
    std::vector<long> browsers() const { return processes_under(tmp_path()); }

    QTemporaryDir store_dir_;
    std::unique_ptr<censhuo::testing::SimFixture> fx_;
    censhuo::sim::Simulator* sim_ = nullptr;
    json douyin_, vorn_;
    std::vector<std::string> boxes_;
};

} // namespace

TEST_F(DyWindowCollection, AccountWithEmptyPasswordCollectsFromTheWindow)
{
    // The default data set's account that signs in without a password.
    const json account = douyin_["accounts"][1];
    ASSERT_EQ(account["password"], "");
    const std::string name = account["username"];
    const std::string shop = "dy" + account["shop_name"].get<std::string>();

    const fs::path store = fs::path(store_dir_.path().toStdString()) / douyin_config().store_file;
    auto window = std::make_unique<PlatformWindow>(douyin_config(), store, vorn_["username"], vorn_["password"]);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The account typed in, the password entry left with its hint, saved.
    QTest::keyClicks(window->account_entry, QString::fromStdString(name));
    EXPECT_EQ(window->password_entry->text(), kPasswordHint);
    QTest::mouseClick(window->save_button, Qt::LeftButton);
    ASSERT_EQ(window->account_list->count(), 1);
    ASSERT_NE(window->accounts().password(name), nullptr);
    EXPECT_EQ(*window->accounts().password(name), "");

    const QRect item = window->account_list->visualItemRect(window->account_list->item(0));
    QTest::mouseClick(window->account_list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(window->details_label->text(), QString::fromStdString("账号: " + name + "\n密码: (未设置)"));
    QTest::mouseClick(window->collect_button, Qt::LeftButton);
    EXPECT_FALSE(window->collect_button->isEnabled());
    EXPECT_EQ(window->collect_button->text(), QStringLiteral("采集中..."));

    // A shot while the run goes: once the intercepts are being filtered.
    const bool mid_run = wait_until(
        [&] { return index_of(entries(*window), "开始过滤拦截件中的已揽收订单...") >= 0; }, 240s);
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    const bool shot = window->grab().save(dir + QStringLiteral("/dy_window_collection.png"));

    const std::string done = "账号 " + name + " 采集完成";
    const bool finished = wait_until(
        [&] {
            const auto e = entries(*window);
            return !e.empty() && e.back() == done && window->collect_button->isEnabled();
        },
        240s);
    const auto pane = entries(*window);
    std::string joined;
    for (const auto& e : pane)
        joined += e + "\n";
    SCOPED_TRACE("--- log pane ---\n" + joined);
    EXPECT_TRUE(mid_run);
    EXPECT_TRUE(shot);
    ASSERT_TRUE(finished) << "the run did not end with its account done and the button back";
    EXPECT_TRUE(collection_workers().wait_idle(30s));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    EXPECT_EQ(window->collect_button->text(), QStringLiteral("采集上传"));

    // The window's own entries around the run, and the run's lines teed into the pane.
    const long start = index_of(pane, "开始处理账号: " + name);
    ASSERT_GE(start, 0);
    EXPECT_EQ(pane[start + 1], "传递的vorn账号: " + vorn_["username"].get<std::string>());
    EXPECT_EQ(pane[start + 2], "采集进程已启动，等待输出...");
    EXPECT_GE(index_of(pane, "接收到的抖音账号: " + name), 0);
    EXPECT_GE(index_of(pane, "店铺名称: " + shop), 0);
    EXPECT_GE(index_of(pane, "  最终上传数据: 13 条"), 0);
    EXPECT_GE(index_of(pane, "✅ 所有数据上传完成"), 0);
    EXPECT_GE(index_of(pane, "✅ 抖音浏览器已关闭"), 0);
    EXPECT_GE(index_of(pane, "✅ vorn 浏览器已关闭"), 0);
    EXPECT_EQ(pane.back(), done);

    // The sign-in went through with the empty password; the back office took 13 lines of this shop.
    const json logins = sim_->received("douyin", "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["item"]["username"], name);
    EXPECT_EQ(logins[0]["item"]["ok"], true);
    const json lines = sim_->received("vorn", "import_line");
    EXPECT_EQ(lines.size(), 13u);
    for (const auto& l : lines)
        EXPECT_TRUE(l["item"]["line"].get<std::string>().ends_with(";;" + shop)) << l.dump();

    // Both browsers quit with the run.
    EXPECT_TRUE(wait_until([&] { return browsers().empty(); }, 15s));
}
