// The Pinduoduo login, the two collectors and the collection run in this
// process, against the simulator with a real (visible) Chromium. Waits are
// scaled down; the whole run at the real scale is in pdd_run_test.
#include "tests/support/service_browser_module.h"
#include "base/shops/pdd/pdd_caiji02.h"
#include "base/run/run_context.h"
#include "base/util/pause.h"
#include "base/util/stop_request.h"
#include "base/shops/pdd/pdd_login.h"
#include "pdd_env.h"
#include "base/backoffice/vornlogin02.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <future>


using namespace pddtest;
using censhuo::BrowserPage;
using censhuo::ReturnBatch;
namespace pdd = censhuo::pdd_caiji02;
namespace login = censhuo::pdd_login;

namespace {

constexpr double kScale = 0.05;

class PddBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
        censhuo::set_time_scale(kScale);
        censhuo::testing::add_service_browser_module();
    }
};

// A data set: the default accounts, with the given lists and no SMS step.
json data_with(const json& after_sales, const json& intercept, int page_size = 7)
{
    json d = default_pdd_data();
    d["after_sales"] = after_sales;
    d["intercept"] = intercept;
    d["page_size"] = page_size;
    d["switches"] = {{"sms", false}};
    return d;
}

json numbered_after_sales(int n, int first = 1)
{
    json records = json::array();
    for (int i = first; i < first + n; ++i)
        records.push_back({{"orderSn", "AS-" + std::to_string(i)},
                           {"createdAt", 1735689600 + i},
                           {"reverseTrackingNumber", "YT" + std::to_string(i)},
                           {"afterSalesReasonDesc", "原因" + std::to_string(i)}});
    return records;
}

std::string account() { return default_pdd_data()["accounts"][0]["username"]; }
std::string password() { return default_pdd_data()["accounts"][0]["password"]; }

// Logs in (no SMS step in these data sets) and opens a list page in a new tab.
struct ListTab {
    std::shared_ptr<BrowserPage> page;
    std::shared_ptr<BrowserPage> tab;
    ListTab(const SimFixture& fx, const std::string& path)
    {
        page = login::login_pdd(account(), password());
        if (!page)
            throw std::runtime_error("login failed");
        tab = page->new_tab(fx.sim->origin("pdd") + path);
    }
    ~ListTab()
    {
        try {
            page->quit();
        } catch (...) {
        }
    }
};

std::vector<std::string> orders(const ReturnBatch& b)
{
    std::vector<std::string> out;
    for (const auto& f : b.dingno)
        out.push_back(censhuo::field_text(f));
    return out;
}

} // namespace

// ---- Login -----------------------------------------------------------------

TEST_F(PddBrowser, LoginWaitsForTheSmsCodeAndNotifiesOncePerProcess)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", true}};
    SimFixture fx(d);
    const std::string code = d["sms_code"];

    for (int round = 0; round < 2; ++round) {
        fx.sim->reset(); // the session kept in the profile is gone: the SMS step comes again
        SmsOperator op(login_profile_dir("pdd", account()), code, 120, 1.5);
        CaptureCout out;
        auto page = login::login_pdd(account(), password());
        out.restore();
        ASSERT_TRUE(page) << out.text() << op.error();
        auto lines = out.lines();
        EXPECT_EQ(op.typed(), 1);
        EXPECT_EQ(page->url().find("login"), std::string::npos);
        EXPECT_EQ(count_lines(lines, "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）"),
                  round == 0 ? 1 : 0)
            << out.text();
        EXPECT_TRUE(login::sms_notified());
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + fx.sim->origin("pdd") + "/home");
        page->quit();
        ASSERT_TRUE(all_gone(fx.tmp()));
    }
}

TEST_F(PddBrowser, LoginErrorTextIsPrintedOnlyWithAKeyword)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", true}};
    struct Case {
        const char* text;
        bool printed;
    };
    for (const Case& c : {Case{"密码错误，还可尝试2次", true}, Case{"网络开小差了，请稍后重试", false}}) {
        SimFixture fx(d);
        fx.set_switch("error_text", c.text);
        CaptureCout out;
        std::shared_ptr<BrowserPage> page;
        std::thread run([&] { page = login::login_pdd(account(), password()); });
        // Let the watch go three cycles on the SMS page, then the operator types the code.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count_containing(out.lines(), "/login/sms") < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            SmsOperator op(login_profile_dir("pdd", account()), d["sms_code"], 120, 0.5);
            run.join();
        }
        out.restore();
        ASSERT_TRUE(page) << out.text();
        const int printed = count_lines(out.lines(), std::string("❌ 登录失败：") + c.text);
        // Every cycle on the SMS page printed its URL ("login" is still in it).
        EXPECT_GE(count_containing(out.lines(), "当前页面URL: " + fx.sim->origin("pdd") + "/login/sms?tab=1"), 3);
        if (c.printed)
            EXPECT_GE(printed, 3) << "once per cycle while it shows\n" << out.text();
        else
            EXPECT_EQ(count_containing(out.lines(), "❌ 登录失败"), 0) << out.text();
        page->quit();
    }
}

TEST_F(PddBrowser, LoginPageWithoutFormFailsAndLeavesTheBrowserOpen)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}, {"login_form", false}};
    SimFixture fx(d);
    CaptureCout out;
    auto page = login::login_pdd(account(), password());
    out.restore();
    EXPECT_FALSE(page);
    auto lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("登录过程中出现异常: ", 0), 0u) << out.text();
    EXPECT_EQ(count_containing(lines, "当前页面URL"), 0);
    // Left open for the operator.
    std::string address = debugging_address(login_profile_dir("pdd", account()));
    ASSERT_FALSE(address.empty());
    auto left = BrowserPage::attach(address);
    EXPECT_TRUE(left->alive());
    left->quit();
}

// A wrong password. Alone, the watch waits for the operator to correct it, with
// no time limit, until a stop request ends it: the login quits its browser and
// says so by stop::Stopped. In a series of accounts the refusal fails the login
// at once and the browser goes with it, so the next account can follow.
TEST_F(PddBrowser, WrongPasswordWaitsAloneAndFailsInASeries)
{
    for (const bool in_series : {false, true}) {
        SCOPED_TRACE(in_series ? "in a series" : "alone");
        SimFixture fx(data_with(json::object(), json::object()));
        censhuo::stop::StopSource source;
        CaptureCout out;
        std::shared_ptr<BrowserPage> page;
        bool stopped = false;
        std::thread run([&] {
            censhuo::run::RunContext context;
            context.stop = source.token();
            context.in_series = in_series;
            const censhuo::run::Scope scope(std::move(context));
            try {
                page = login::login_pdd(account(), "wrong-password");
            } catch (const censhuo::stop::Stopped&) {
                stopped = true;
            }
        });
        const std::string refused = "❌ 登录失败：账号密码不匹配，请重新输入";
        if (!in_series) {
            // Three cycles that show the refusal, and the watch still goes on.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (count_lines(out.lines(), refused) < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            source.request_stop();
        }
        run.join();
        out.restore();
        const auto lines = out.lines();
        SCOPED_TRACE(out.text());
        EXPECT_FALSE(page);
        EXPECT_EQ(stopped, !in_series);
        if (in_series) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], refused);
            EXPECT_EQ(lines.back(), "全部采集中不等待重新输入账号密码，此账号登录失败");
        } else {
            EXPECT_GE(count_lines(lines, refused), 3);
            EXPECT_EQ(count_containing(lines, "登录过程中出现异常"), 0);
        }
        EXPECT_TRUE(all_gone(fx.tmp())) << "the login's browser is still running";
    }
}

// ---- Kept sessions, one profile per shop account ------------------------------

namespace {

std::vector<std::string> session_cookies(BrowserPage& page)
{
    std::vector<std::string> out;
    for (const auto& c : page.run_cdp("Network.getAllCookies").value("cookies", json::array()))
        if (c.value("name", "") == "PASS_ID")
            out.push_back(c.value("value", ""));
    return out;
}

} // namespace

// Two shop accounts, one after the other: each login's browser holds only its
// own session, so the second shop's login can never land in the first shop's
// back office. The next run of the first account finds its session still valid:
// the login page sends the browser on, no SMS code is asked for.
TEST_F(PddBrowser, TwoShopAccountsEachSeeOnlyTheirOwnSessionAndKeepIt)
{
    json d = default_pdd_data();
    d["accounts"].push_back({{"username", "pdd_second_shop"}, {"password", "second-pass-2025"}, {"shop_name", "第二旗舰店"}});
    d["switches"] = {{"sms", true}};
    SimFixture fx(d);
    // The default set's own shop and the one added (the set holds more shops, for series).
    const json accounts = json::array({d["accounts"].front(), d["accounts"].back()});
    std::vector<std::string> sessions;
    for (const json& a : accounts) {
        SCOPED_TRACE(a["username"].get<std::string>());
        SmsOperator op(login_profile_dir("pdd", a["username"]), d["sms_code"], 120, 0.5);
        CaptureCout out;
        auto page = login::login_pdd(a["username"], a["password"]);
        out.restore();
        ASSERT_TRUE(page) << out.text() << op.error();
        EXPECT_EQ(op.typed(), 1);
        EXPECT_EQ(page->find(censhuo::css(".user-name-text"), 5).text(), a["shop_name"]);
        EXPECT_EQ(fs::path(page->profile_dir()), login_profile_dir("pdd", a["username"]));
        const auto cookies = session_cookies(*page);
        ASSERT_EQ(cookies.size(), 1u);
        sessions.push_back(cookies.front());
        page->quit(); // this run is over
    }
    EXPECT_NE(sessions[0], sessions[1]);
    const json logins = fx.sim->received("pdd", "login");
    ASSERT_EQ(logins.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(logins[i]["item"]["username"], accounts[i]["username"]);
        EXPECT_EQ(logins[i]["item"]["ok"], true);
    }

    // The first shop's next run.
    CaptureCout out;
    auto page = login::login_pdd(accounts[0]["username"], accounts[0]["password"]);
    out.restore();
    ASSERT_TRUE(page) << out.text();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"正在访问登录页面...",
                                                     "✅ 登录成功！当前页面: " + fx.sim->origin("pdd") + "/home"}));
    EXPECT_EQ(session_cookies(*page), std::vector<std::string>{sessions[0]});
    EXPECT_EQ(fx.sim->received("pdd", "login").size(), 2u);
    EXPECT_EQ(fx.sim->received("pdd", "sms").size(), 2u);
    const json kept = fx.sim->received("pdd", "kept_session");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["item"]["username"], accounts[0]["username"]);
    page->quit();
}

// Kept sessions off: the run logs in afresh in a temporary profile that goes with
// the run, whether the login succeeded or failed; nothing stays behind.
TEST_F(PddBrowser, WithKeptSessionsOffNoProfileFolderIsLeftBehind)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}};
    SimFixture fx(d);
    ASSERT_TRUE(censhuo::shop_profile::save_keep_sessions(false));
    auto page = login::login_pdd(account(), password());
    ASSERT_TRUE(page);
    const fs::path folder = page->profile_dir();
    EXPECT_EQ(folder.parent_path(), fx.tmp());
    EXPECT_TRUE(fs::is_directory(folder));
    page.reset(); // the run is over
    EXPECT_FALSE(fs::exists(folder));

    fx.set_switch("login_form", false);
    CaptureCout out;
    EXPECT_FALSE(login::login_pdd(account(), password()));
    out.restore();
    EXPECT_EQ(out.lines().back().rfind("登录过程中出现异常: ", 0), 0u) << out.text();

    EXPECT_TRUE(all_gone(fx.tmp()));
    EXPECT_FALSE(fs::exists(fx.home() / ".censhuo_software" / "shop_profiles"));
    for (const auto& e : fs::directory_iterator(fx.tmp()))
        EXPECT_EQ(e.path().filename(), "home") << "left behind: " << e.path();
    EXPECT_TRUE(fx.sim->received("pdd", "kept_session").empty());
}

// A second run of an account whose login still runs in another process (here the
// login's test entry, waiting for an SMS code) neither takes that browser over nor
// starts a second one on the folder: it fails to start with a clear line.
TEST_F(PddBrowser, SameAccountWhileAnotherProcessLogsInIsRefusedUntilThatProcessEnds)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", true}};
    SimFixture fx(d);
    censhuo::testing::ChildOptions options;
    options.env = {{"CENSHUO_TEST_TIME_SCALE", "0.05"}, {"TEST_USERNAME", account()}, {"TEST_PASSWORD", password()}};
    censhuo::testing::ChildProcess first(censhuo::testing::qbuild_path(PDD_LOGIN_EXE), options);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_for("/login/sms", std::chrono::seconds(60))) << first.text();

    try {
        auto page = login::login_pdd(account(), password());
        ADD_FAILURE() << "a second browser of the account started, or the first was taken over";
    } catch (const censhuo::ProfileInUseError& e) {
        EXPECT_EQ(e.owner_pid(), first.pid());
        EXPECT_EQ(std::string(e.what()), "该店铺账号的浏览器正被另一个运行中的程序使用（进程 " +
                                             std::to_string(first.pid()) + "），请等它结束后再登录");
    }
    // Theirs is untouched, still waiting for the code.
    auto theirs = BrowserPage::attach_profile(login_profile_dir("pdd", account()).string());
    EXPECT_EQ(theirs->url(), fx.sim->origin("pdd") + "/login/sms?tab=1");
    EXPECT_EQ(fx.sim->received("pdd", "login").size(), 1u);

    // Once that process has ended, the browser it left is no one's (the test
    // entry leaves its browser open by design): a launch on the account's folder
    // takes it over.
    first.signal(SIGKILL);
    first.finish(std::chrono::seconds(10));
    auto left = BrowserPage::take_over_abandoned(login_profile_dir("pdd", account()).string());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->debugging_address(), theirs->debugging_address());
    left->quit();
}

// A renderer that crashes while the login watches: the URL can no longer be
// read, so the login ends through its failure path instead of printing the last
// address for ever.
TEST_F(PddBrowser, CrashedPageEndsTheLoginWatchAsAFailure)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", true}};
    SimFixture fx(d);
    censhuo::LaunchOptions options;
    options.auto_port = true;
    options.headless = true;
    auto page = BrowserPage::launch(options);
    CaptureCout out;
    auto watching = std::async(std::launch::async, [&] { return login::login_on_page(page, account(), password()); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count_containing(out.lines(), "/login/sms") < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Chromium never answers Page.crash; the call fails with the page.
    auto crash = std::async(std::launch::async, [page] {
        try {
            page->run_cdp("Page.crash");
        } catch (const censhuo::BrowserError&) {
        }
    });
    const bool ended = watching.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        page->quit(); // the only way left to end the watch
    auto result = watching.get();
    crash.get();
    out.restore();
    EXPECT_TRUE(ended) << "the watch went on after the crash\n" << out.text();
    EXPECT_FALSE(result);
    const auto lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "登录过程中出现异常: 页面已崩溃") << out.text();
    page->quit();
}

// ---- Collectors ------------------------------------------------------------

TEST_F(PddBrowser, AfterSalesGoesOnPastAFailedPageToTheLastOne)
{
    // The default fixture: pages of 7, page 3 holds 2; page 2 answers success false.
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}, {"after_sales_fail_page", 2}};
    SimFixture fx(d);
    ListTab lt(fx, "/aftersales/aftersale_list");
    CaptureCout out;
    censhuo::collection::ListTally tally;
    ReturnBatch b = pdd::collect_after_sales_data(*lt.tab, "售后数据", &tally);
    out.restore();
    auto lines = out.lines();
    // Three pages asked for; the refused one is counted as failed.
    EXPECT_EQ(tally.pages_tried, 3);
    EXPECT_EQ(tally.pages_failed, 1);

    const json& recs = d["after_sales"]["records"];
    std::vector<std::string> expected;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 14, 15})
        expected.push_back(recs[i]["orderSn"].is_null() ? "None" : recs[i]["orderSn"].get<std::string>());
    EXPECT_EQ(orders(b), expected) << out.text();
    EXPECT_TRUE(b.consistent());

    EXPECT_EQ(index_of(lines, "已点击'退货待处理'标签") >= 0, true) << out.text();
    long p1 = index_of(lines, "========== 采集售后数据 - 第 1 页 ==========");
    long p2 = index_of(lines, "========== 采集售后数据 - 第 2 页 ==========");
    long p3 = index_of(lines, "========== 采集售后数据 - 第 3 页 ==========");
    ASSERT_TRUE(p1 >= 0 && p2 > p1 && p3 > p2) << out.text();
    EXPECT_EQ(lines[p1 + 1], "第 1 页采集到 7 条记录");
    // Five preview lines, then the rest counted.
    EXPECT_EQ(lines[p1 + 2], "  订单号: 250101-100000001, 申请时间: 2025-01-01 08:00:00, 快递单号: YT7001000001, 售后原因: 不想要了");
    EXPECT_EQ(lines[p1 + 3], "  订单号: 250101-100000002, 申请时间: None, 快递单号: SF1002000002, 售后原因: 尺码不合适");
    EXPECT_EQ(lines[p1 + 4], "  订单号: None, 申请时间: 2025-01-01 19:59:59, 快递单号: ZTO300000003, 售后原因: 质量问题");
    EXPECT_EQ(lines[p1 + 5], "  订单号: 250102-100000004, 申请时间: None, 快递单号: None, 售后原因: 7天无理由");
    EXPECT_EQ(lines[p1 + 6], "  订单号: 250102-100000005, 申请时间: 2025-01-02 07:59:59, 快递单号: JT0005000005, 售后原因: None");
    EXPECT_EQ(lines[p1 + 7], "  ... 还有 2 条记录");
    EXPECT_EQ(lines[p1 + 8], "当前累计采集: 7 条数据");
    EXPECT_EQ(lines[p1 + 9], "正在跳转到第 2 页...");
    EXPECT_EQ(lines[p2 + 1], "请求失败或数据无效");
    EXPECT_EQ(lines[p2 + 2], "正在跳转到第 3 页...");
    EXPECT_EQ(lines[p3 + 1], "第 3 页采集到 2 条记录");
    EXPECT_EQ(lines[p3 + 4], "当前累计采集: 9 条数据");
    EXPECT_EQ(lines[p3 + 5], "已到达最后一页，采集完成");
    EXPECT_EQ(lines.back(), "售后数据采集完成！共采集 3 页，总计 9 条数据");

    // The back end was asked for each page once, in order.
    json asked = fx.sim->received("pdd", "list");
    std::vector<int> pages;
    for (const auto& r : asked)
        pages.push_back(r["item"]["page"]);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
}

TEST_F(PddBrowser, InterceptReloadsAndMapsShipments)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}};
    d["intercept"]["failed_pages"] = {1};
    SimFixture fx(d);
    ListTab lt(fx, "/orders/interceptExpress?msfrom=mms_sidenav&activeKey=-1");
    CaptureCout out;
    censhuo::collection::ListTally tally;
    ReturnBatch b = pdd::collect_intercept_data(*lt.tab, "拦截件数据", &tally);
    out.restore();
    auto lines = out.lines();
    EXPECT_EQ(tally.pages_tried, 2);
    EXPECT_EQ(tally.pages_failed, 1);
    // Page 1 fails, the loop still reaches page 2 (records 8 to 10).
    ASSERT_EQ(b.size(), 3u) << out.text();
    EXPECT_EQ(index_of(lines, "正在刷新页面...") >= 0, true);
    EXPECT_EQ(index_of(lines, "页面刷新完成，开始采集数据...") >= 0, true);
    long p1 = index_of(lines, "========== 采集拦截件数据 - 第 1 页 ==========");
    ASSERT_GE(p1, 0);
    EXPECT_EQ(lines[p1 + 1], "请求失败或数据无效");
    EXPECT_EQ(lines[p1 + 2], "正在跳转到第 2 页...");
    // Record 8: last logistics time 0 -> the current time; 9: empty list -> now;
    // Only the first shipment counts.
    EXPECT_EQ(censhuo::field_text(b.kuaidino[0]), "YT9000000008");
    EXPECT_EQ(censhuo::field_text(b.kuaidino[2]), "YT9000000010");
    EXPECT_EQ(censhuo::field_text(b.tuitime[2]), china_time(1736700000));
    EXPECT_EQ(censhuo::field_text(b.tuireason[1]), "拦截");
    EXPECT_EQ(count_containing(lines, "  订单号: 250107-200000010, 时间: " + china_time(1736700000) +
                                          ", 快递单号: YT9000000010, 原因: 拦截"),
              1);
    EXPECT_EQ(lines.back(), "拦截件数据采集完成！共采集 2 页，总计 3 条数据");
}

TEST_F(PddBrowser, PagingEdgeCases)
{
    // Nine records in pages of five: page 1 holds exactly five, page 2 four.
    // One login; each case opens its own list tab after setting its switches.
    struct Case {
        const char* name;
        json switches;
        std::vector<std::string> must_have;
        std::string closing;
        std::size_t total;
        int pages_tried;
        int pages_failed; // a page without a usable reply, or where a failure ended the paging
    };
    const std::vector<Case> cases = {
        {"plain: five on page 1, four on page 2", json::object(),
         {"第 1 页采集到 5 条记录", "正在跳转到第 2 页...", "第 2 页采集到 4 条记录", "已到达最后一页，采集完成"},
         "售后数据采集完成！共采集 2 页，总计 9 条数据", 9, 2, 0},
        {"no response on page 1", {{"list_delay_ms", 3000}},
         {"处理过程中出现异常: "}, "售后数据采集完成！共采集 1 页，总计 0 条数据", 0, 1, 1},
        {"upper-case Disabled does not end the loop", {{"disabled_class", "PGT_Disabled"}},
         {"正在跳转到第 3 页...", "处理过程中出现异常: "}, "售后数据采集完成！共采集 3 页，总计 9 条数据", 9, 3, 1},
        {"next button known by its class only", {{"next_button", "class"}},
         {"正在跳转到第 2 页...", "已到达最后一页，采集完成"}, "售后数据采集完成！共采集 2 页，总计 9 条数据", 9, 2, 0},
        {"next button known by its test id only", {{"next_button", "testid"}},
         {"正在跳转到第 2 页...", "已到达最后一页，采集完成"}, "售后数据采集完成！共采集 2 页，总计 9 条数据", 9, 2, 0},
        {"no tab to click", {{"after_sales_tab", false}},
         {"无法找到'退货待处理'标签，尝试继续...", "处理过程中出现异常: "}, "售后数据采集完成！共采集 1 页，总计 0 条数据", 0,
         1, 1},
    };
    SimFixture fx(data_with({{"records", numbered_after_sales(9)}}, {{"records", json::array()}}, 5));
    auto page = login::login_pdd(account(), password());
    ASSERT_TRUE(page);
    const json plain = {{"list_delay_ms", 0}, {"disabled_class", "PGT_disabled"}, {"next_button", "both"},
                        {"after_sales_tab", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [k, v] : plain.items())
            fx.set_switch(k, v);
        for (auto& [k, v] : c.switches.items())
            fx.set_switch(k, v);
        auto tab = page->new_tab(fx.sim->origin("pdd") + "/aftersales/aftersale_list");
        CaptureCout out;
        censhuo::collection::ListTally tally;
        ReturnBatch b = pdd::collect_after_sales_data(*tab, "售后数据", &tally);
        out.restore();
        tab->close();
        auto lines = out.lines();
        for (const auto& part : c.must_have)
            EXPECT_GE(count_containing(lines, part), 1) << part << "\n" << out.text();
        EXPECT_EQ(lines.back(), c.closing) << out.text();
        EXPECT_EQ(b.size(), c.total);
        EXPECT_EQ(tally.pages_tried, c.pages_tried);
        EXPECT_EQ(tally.pages_failed, c.pages_failed);
        if (c.total > 0) {
            // Exactly five preview lines for page 1 and no "还有" line anywhere.
            long p1 = index_of(lines, "第 1 页采集到 5 条记录");
            ASSERT_GE(p1, 0);
            for (int i = 1; i <= 5; ++i)
                EXPECT_EQ(lines[p1 + i].rfind("  订单号: AS-" + std::to_string(i) + ", 申请时间: ", 0), 0u);
            EXPECT_EQ(lines[p1 + 6], "当前累计采集: 5 条数据");
            EXPECT_EQ(count_containing(lines, "还有"), 0);
        }
    }
    page->quit();
}

// ---- The run with stand-ins for the uploader ------------------------------

namespace {
struct Calls {
    std::vector<std::string> vorn;
    std::vector<std::string> shop;
    std::vector<ReturnBatch> uploads;
    int closes = 0;
};

pdd::RunDeps recording_deps(Calls& calls, std::optional<bool> upload_result = true)
{
    pdd::RunDeps d = pdd::default_deps();
    d.set_vorn_account = [&calls](const std::string& u, const std::string&) { calls.vorn.push_back(u); };
    d.set_shop_name = [&calls](const std::string& n) { calls.shop.push_back(n); };
    d.process_page_data = [&calls, upload_result](const ReturnBatch& b) {
        calls.uploads.push_back(b);
        return upload_result;
    };
    d.close_vorn_browser = [&calls] { ++calls.closes; };
    return d;
}
} // namespace

TEST_F(PddBrowser, RunWithFailedLoginReturnsAbsentAndTouchesNothing)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}, {"login_form", false}};
    SimFixture fx(d);
    Calls calls;
    CaptureCout out;
    auto report = pdd::run_collection(recording_deps(calls), account(), password(), "demo", "demo123");
    out.restore();
    EXPECT_FALSE(report.batch.has_value());
    EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitLoginFailed);
    auto lines = out.lines();
    EXPECT_EQ(lines.back(), "登录失败，程序退出") << out.text();
    EXPECT_EQ(calls.vorn, std::vector<std::string>{"demo"});
    EXPECT_TRUE(calls.shop.empty());
    EXPECT_TRUE(calls.uploads.empty());
    EXPECT_EQ(calls.closes, 0);
    // No clean-up: the merchant browser is still there.
    auto left = BrowserPage::attach(debugging_address(login_profile_dir("pdd", account())));
    EXPECT_TRUE(left->alive());
    left->quit();
}

TEST_F(PddBrowser, RunShopNameAndEmptyCollection)
{
    // The stand-in names are said in the statistics; an empty shop is a good run.
    struct Case {
        const char* mode;
        std::string shop;
        std::optional<std::string> placeholder_line;
        std::string summary;
    };
    const Case cases[] = {
        {"normal", "pdd示例旗舰店", std::nullopt, "✅ 采集结果：没有需要上传的数据"},
        {"missing", "生意好", "⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“生意好”",
         "⚠️ 采集结果：没有需要上传的数据；使用占位店铺名称“生意好”"},
        {"empty", "pdd", "⚠️ 未能读取店铺名称，本批数据使用占位店铺名称“pdd”",
         "⚠️ 采集结果：没有需要上传的数据；使用占位店铺名称“pdd”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SimFixture fx(data_with({{"records", json::array()}}, {{"records", json::array()}}));
        fx.set_switch("shop_name", c.mode);
        Calls calls;
        CaptureCout out;
        // A vorn account without a password reaches nobody.
        auto report = pdd::run_collection(recording_deps(calls), account(), password(), "demo", "");
        out.restore();
        auto lines = out.lines();
        const auto& result = report.batch;
        ASSERT_TRUE(result.has_value()) << out.text();
        EXPECT_TRUE(result->empty());
        EXPECT_EQ(report.outcome.exit_status(), 0);
        // The statistics block: the three counts, then what stands in for the name.
        long stats = index_of(lines, "所有数据采集完成！");
        ASSERT_GE(stats, 0) << out.text();
        EXPECT_EQ(lines[stats + 3], "总计: 0 条数据");
        EXPECT_EQ(lines[stats + 4], c.placeholder_line.value_or(std::string(60, '=')));
        EXPECT_EQ(count_containing(lines, "本批数据不完整"), 0);
        EXPECT_EQ(lines[lines.size() - 5], c.summary);
        EXPECT_EQ(index_of(lines, "接收到的vorn账号: demo") >= 0, true);
        EXPECT_TRUE(calls.vorn.empty());
        EXPECT_EQ(calls.shop, std::vector<std::string>{c.shop});
        if (std::string(c.mode) == "missing")
            EXPECT_GE(index_of(lines, "无法获取店铺名称，继续执行..."), 0);
        else
            EXPECT_GE(index_of(lines, "店铺名称: " + c.shop), 0);
        EXPECT_GE(index_of(lines, "没有采集到任何数据，跳过上传"), 0);
        EXPECT_TRUE(calls.uploads.empty());
        EXPECT_EQ(calls.closes, 1);
        EXPECT_GE(index_of(lines, "✅ 拼多多浏览器已关闭"), 0);
        EXPECT_TRUE(all_gone(fx.tmp()));
    }
}

TEST_F(PddBrowser, RunGoesOnWhenTheAfterSalesTabFails)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}};
    SimFixture fx(d);
    Calls calls;
    pdd::RunDeps deps = recording_deps(calls, false);
    // The tab is gone before the collector's entry step can use it.
    deps.collect_after_sales = [](BrowserPage& tab, censhuo::collection::ListTally& tally) {
        tab.close();
        return pdd::collect_after_sales_data(tab, "售后数据", &tally);
    };
    CaptureCout out;
    auto report = pdd::run_collection(deps, account(), password(), "demo", "demo123");
    out.restore();
    auto lines = out.lines();
    const auto& result = report.batch;
    ASSERT_TRUE(result.has_value()) << out.text();
    EXPECT_EQ(count_containing(lines, "采集售后数据时出错: "), 1) << out.text();
    EXPECT_GE(index_of(lines, "售后数据: 0 条"), 0);
    EXPECT_GE(index_of(lines, "拦截件数据: 10 条"), 0);
    long total = index_of(lines, "总计: 10 条数据");
    ASSERT_GE(total, 0);
    // Not one page of the after-sales list was read: the batch is incomplete.
    EXPECT_EQ(lines[total + 1], "⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）");
    EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitUploadFailed);
    EXPECT_EQ(lines[lines.size() - 5], "❌ 采集结果：本批数据不完整（1 页采集失败）；数据上传失败");
    EXPECT_GE(index_of(lines, "拦截件数据采集标签页已关闭"), 0);
    ASSERT_EQ(calls.uploads.size(), 1u);
    EXPECT_EQ(calls.uploads[0].size(), 10u);
    // A refused upload is reported and both browsers are still closed.
    EXPECT_GE(index_of(lines, "❌ 数据上传失败"), 0);
    EXPECT_EQ(calls.closes, 1);
    EXPECT_EQ(lines.back(), std::string(50, '='));
    EXPECT_EQ(lines[lines.size() - 2], "所有操作完成，程序退出");
    EXPECT_TRUE(all_gone(fx.tmp()));
}

// Nothing collected because every page failed is not an empty shop.
TEST_F(PddBrowser, RunInWhichEveryPageFailedIsNotAnEmptyShop)
{
    SimFixture fx(data_with({{"records", numbered_after_sales(3)}}, {{"records", json::array()}}));
    // No list reply comes within the collectors' wait.
    fx.set_switch("list_delay_ms", 3000);
    Calls calls;
    CaptureCout out;
    auto report = pdd::run_collection(recording_deps(calls), account(), password(), "demo", "demo123");
    out.restore();
    auto lines = out.lines();
    ASSERT_TRUE(report.batch.has_value()) << out.text();
    EXPECT_TRUE(report.batch->empty());
    long total = index_of(lines, "总计: 0 条数据");
    ASSERT_GE(total, 0) << out.text();
    EXPECT_EQ(lines[total + 1],
              "❌ 本批数据不完整：尝试采集的 2 页全部失败（售后数据 1 页，拦截件数据 1 页），并不是店铺没有数据");
    EXPECT_GE(index_of(lines, "没有采集到任何数据，跳过上传"), 0);
    EXPECT_TRUE(calls.uploads.empty());
    EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitIncomplete);
    EXPECT_EQ(lines[lines.size() - 5], "❌ 采集结果：本批数据不完整（尝试采集的 2 页全部失败）");
}

// The real uploader against the back office: a result page showing 0 of the 3
// lines imported and 3 failed ends the run as a failed upload, never as "✅".
TEST_F(PddBrowser, RunReportsTheImportsFailureCount)
{
    SimFixture fx(data_with({{"records", numbered_after_sales(3)}}, {{"records", json::array()}}));
    fx.sim->context().set_switch("vorn", "result_counts", {{"success", 0}, {"failure", 3}});
    const json v = default_vorn_data()["accounts"][0];
    pdd::RunDeps deps = pdd::default_deps();
    // This test binary holds no module table: the service browser is closed directly.
    deps.close_vorn_browser = [] { censhuo::vornlogin02::close_browser(); };
    CaptureCout out;
    auto report = pdd::run_collection(deps, account(), password(), v["username"], v["password"]);
    out.restore();
    auto lines = out.lines();
    ASSERT_TRUE(report.batch.has_value()) << out.text();
    EXPECT_EQ(report.batch->size(), 3u);
    EXPECT_GE(index_of(lines, "❌ 导入未全部成功 - 成功: 0条, 失败: 3条"), 0) << out.text();
    EXPECT_GE(index_of(lines, "❌ 数据上传失败"), 0);
    EXPECT_EQ(count_containing(lines, "✅ 所有数据上传完成"), 0);
    EXPECT_EQ(report.outcome.exit_status(), censhuo::collection::kExitUploadFailed);
    EXPECT_EQ(lines[lines.size() - 5], "❌ 采集结果：数据上传失败");
    EXPECT_TRUE(all_gone(fx.tmp()));
}
