// censhuo_collect as a system scheduler starts it, against the simulator with
// every back end, in a home of the test's own:
//   - its usage: --help, refused arguments (status 2), nothing saved (status 6);
//   - two Pinduoduo shops at once: each shop's lines reach the back office once
//     and only under that shop, each run's console lines carry its account, and
//     the two runs overlap;
//   - a stop (SIGINT) during three shops at once ends all three within seconds
//     and leaves no browser;
//   - a login that waits for an SMS code gives up at the unattended limit
//     (scaled) with its line, its summary row and status 5.
#include "tests/base/shops/pdd/pdd_env.h"

#include "base/accounts/account_store.h"
#include "base/accounts/saved_login.h"
#include "base/run/series_settings.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace pddtest;
using censhuo::testing::all_gone;
using censhuo::testing::ChildProcess;
using censhuo::testing::tool_options;

namespace {

struct ToolOutput {
    int exit_code = -1;
    std::vector<std::string> lines;
    std::string text;
    std::string errors;
    double seconds_after_signal = -1;
};

// Runs censhuo_collect; on_line sees each output line as it comes and may
// answer true to have the tool sent SIGINT (once).
ToolOutput run_tool(const QStringList& args, const std::map<std::string, std::string>& env,
                    const std::function<bool(const std::string&)>& on_line = {})
{
    ToolOutput out;
    ChildProcess p(censhuo::testing::qbuild_path(CENSHUO_COLLECT_EXE), tool_options(args, env));
    if (!p.started())
        return out;
    std::optional<std::chrono::steady_clock::time_point> signalled;
    ChildProcess::LineFn each;
    if (on_line)
        each = [&](const std::string& line) {
            if (on_line(line) && !signalled && p.running()) {
                p.signal(SIGINT);
                signalled = std::chrono::steady_clock::now();
            }
        };
    out.exit_code = p.finish(std::chrono::minutes(6), each);
    out.text = p.text();
    if (p.timed_out())
        return out;
    if (signalled)
        out.seconds_after_signal =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *signalled).count();
    out.errors = p.errors();
    out.lines = p.lines();
    return out;
}

class CollectCommand : public ::testing::Test {
protected:
    // Saves the shops into the test's own Pinduoduo store and the vorn login.
    void save(const json& pdd, const fs::path& home, bool vorn = true)
    {
        store_ = home.parent_path() / "stores";
        fs::create_directories(store_);
        censhuo::account_store::Accounts accounts;
        for (const json& a : pdd["accounts"])
            accounts.set(a["username"], a["password"]);
        censhuo::account_store::save_accounts(store_ / "pddaccounts.pkl", accounts);
        if (vorn) {
            const json v = default_vorn_data()["accounts"][0];
            ASSERT_TRUE(censhuo::save_login_info(v["username"], v["password"]));
        }
    }
    std::map<std::string, std::string> env(const std::string& scale) const
    {
        return {{"CENSHUO_ACCOUNT_FOLDER", store_.string()}, {"CENSHUO_TEST_TIME_SCALE", scale}};
    }
    fs::path store_;
};

} // namespace

// --help, refused arguments and nothing saved need no browser.
TEST_F(CollectCommand, UsageAndRefusedArguments)
{
    SimFixture fx(series_shops(1));
    const std::string usage = "用法: censhuo_collect [--platform pdd|dy|all] [--parallel K] [--skip-uploaded]";
    const ToolOutput help = run_tool({"--help"}, {});
    EXPECT_EQ(help.exit_code, 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_EQ(help.lines[0], usage);

    const std::vector<QStringList> refused = {{"--parallel", "0"}, {"--parallel", "7"}, {"--parallel", "two"},
                                              {"--parallel"},      {"--platform", "tb"}, {"--platform"},
                                              {"pdd"},             {"--skip"}};
    for (const QStringList& args : refused) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolOutput out = run_tool(args, {});
        EXPECT_EQ(out.exit_code, 2);
        EXPECT_NE(out.errors.find(usage), std::string::npos) << out.errors;
        EXPECT_TRUE(out.text.empty()) << out.text;
    }

    // Shops saved but no vorn login; then a vorn login but no shop of that platform.
    save(series_shops(1), fx.home(), false);
    const ToolOutput no_login = run_tool({"--platform", "pdd"}, env("0.3"));
    EXPECT_EQ(no_login.exit_code, 6) << no_login.text;
    EXPECT_GE(index_of(no_login.lines, "❌ 没有已保存的 vorn 登录，请先在桌面程序中登录 vorn 账号"), 0);
    save(series_shops(1), fx.home(), true);
    const ToolOutput no_shop = run_tool({"--platform", "dy"}, env("0.3"));
    EXPECT_EQ(no_shop.exit_code, 6) << no_shop.text;
    EXPECT_GE(index_of(no_shop.lines, "❌ 所选平台没有已保存的店铺账号"), 0);
    EXPECT_TRUE(fx.sim->received("vorn", "import").empty());
}

TEST_F(CollectCommand, TwoShopsAtOnceKeepTheirRecordsAndLinesApart)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    const json pdd = series_shops(2);
    SimFixture fx(pdd);
    save(pdd, fx.home());
    const ToolOutput out = run_tool({"--platform", "pdd", "--parallel", "2"}, env("0.3"));
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_EQ(out.exit_code, 0);

    // The back office: each shop's tracking numbers once, under that shop only,
    // one import per shop with its own count.
    std::map<std::string, int> seen;
    const json lines = fx.sim->received("vorn", "import_line");
    for (const json& item : lines) {
        const std::string line = item["item"]["line"];
        const std::string tracking = line.substr(0, line.find(";;"));
        ASSERT_TRUE(tracking.starts_with("PDDSHOP0")) << line;
        const std::string n = tracking.substr(7, 2);
        EXPECT_TRUE(line.ends_with(";;pdd示例店铺" + n + "号")) << line;
        ++seen[tracking];
    }
    std::set<std::string> expected;
    for (const json& a : pdd["accounts"]) {
        for (const json& r : a["after_sales"]["records"])
            expected.insert(r["reverseTrackingNumber"].get<std::string>());
        for (const json& r : a["intercept"]["records"])
            expected.insert(r["shipList"][0]["trackingNumber"].get<std::string>());
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [tracking, count] : seen) {
        EXPECT_TRUE(expected.count(tracking)) << tracking;
        EXPECT_EQ(count, 1) << tracking;
    }
    EXPECT_EQ(fx.sim->received("vorn", "import").size(), 2u);

    // Each shop's lists were read in its own session (its own cookie).
    std::set<std::string> list_users;
    for (const json& item : fx.sim->received("pdd", "list_session"))
        list_users.insert(item["item"]["username"].get<std::string>());
    EXPECT_EQ(list_users, (std::set<std::string>{"pdd_shop_01", "pdd_shop_02"}));
    EXPECT_NE(login_profile_dir("pdd", "pdd_shop_01"), login_profile_dir("pdd", "pdd_shop_02"));

    // Every line that names a shop's records or name carries that shop's account,
    // and the two runs overlapped: the second logged in before the first uploaded.
    for (const std::string& l : out.lines)
        for (const char* n : {"01", "02"})
            if (l.find(std::string("PDDSHOP") + n) != std::string::npos ||
                l.find(std::string("示例店铺") + n) != std::string::npos)
                if (l.find(" | ") == std::string::npos) // the summary table has no prefix
                    EXPECT_TRUE(l.starts_with(std::string("[pdd_shop_") + n + "] ")) << l;
    const long second_login = index_of(out.lines, "[pdd_shop_02] 正在登录拼多多商家后台...");
    const long first_upload = index_of(out.lines, "[pdd_shop_01] 开始上传 7 条数据到 vorn 系统...");
    ASSERT_GE(second_login, 0);
    ASSERT_GE(first_upload, 0);
    EXPECT_LT(second_login, first_upload);

    EXPECT_GE(index_of(out.lines, "全部采集结束：共 2 个账号，成功 2 个，失败 0 个"), 0);
    EXPECT_EQ(summary_row(out.lines, "pdd_shop_01"), (std::vector<std::string>{"pdd_shop_01", "7", "7", "0", "完成"}));
    EXPECT_EQ(summary_row(out.lines, "pdd_shop_02"), (std::vector<std::string>{"pdd_shop_02", "7", "7", "0", "完成"}));
    EXPECT_TRUE(all_gone(fx.tmp())) << "a browser is left under " << fx.tmp();
}

TEST_F(CollectCommand, StopDuringThreeShopsEndsThemAllAndLeavesNoBrowser)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    json pdd = series_shops(3);
    pdd["page_size"] = 1; // many pages: the stop meets every run while it pages
    SimFixture fx(pdd);
    save(pdd, fx.home());
    std::set<std::string> paging;
    const ToolOutput out = run_tool({"--platform", "pdd", "--parallel", "3"}, env("0.3"), [&](const std::string& l) {
        if (l.find("] 开始采集售后数据...") != std::string::npos)
            paging.insert(l.substr(0, l.find(']')));
        return paging.size() == 3;
    });
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_EQ(paging.size(), 3u) << "all three were collecting at once";
    EXPECT_EQ(out.exit_code, 130);
    EXPECT_GE(out.seconds_after_signal, 0);
    EXPECT_LT(out.seconds_after_signal, 20);
    for (const char* a : {"pdd_shop_01", "pdd_shop_02", "pdd_shop_03"}) {
        EXPECT_GE(index_of(out.lines, std::string("[") + a + "] 采集已停止"), 0) << a;
        const auto row = summary_row(out.lines, a);
        ASSERT_EQ(row.size(), 5u) << a;
        EXPECT_EQ(row[4], "已停止");
    }
    EXPECT_TRUE(fx.sim->received("vorn", "import").empty()) << "a stopped run sends nothing";
    EXPECT_TRUE(all_gone(fx.tmp(), 10)) << "a browser is left under " << fx.tmp();
}

TEST_F(CollectCommand, UnattendedLoginWaitingForCodeGivesUpAtTheLimit)
{
    if (!has_display())
        GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    json pdd = series_shops(1);
    pdd["switches"] = {{"sms", true}}; // nobody types the code
    SimFixture fx(pdd);
    save(pdd, fx.home());
    // Half a minute, scaled by 0.3: the login gives up after about 9 s.
    ASSERT_TRUE(censhuo::series::save_settings({1, 0.5}));
    const auto start = std::chrono::steady_clock::now();
    const ToolOutput out = run_tool({"--platform", "pdd"}, env("0.3"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    EXPECT_EQ(out.exit_code, 5);
    EXPECT_GE(index_of(out.lines, "⏰ 无人值守采集：登录等待人工操作已超过 0.5 分钟，放弃此账号（需要人工登录）"), 0);
    EXPECT_EQ(summary_row(out.lines, "pdd_shop_01"), (std::vector<std::string>{"pdd_shop_01", "0", "-", "-", "需要人工登录"}));
    EXPECT_GE(seconds, 9.0) << "not before the limit";
    EXPECT_TRUE(fx.sim->received("vorn", "import").empty());
    EXPECT_TRUE(all_gone(fx.tmp(), 10)) << "the login's browser is left under " << fx.tmp();
}
