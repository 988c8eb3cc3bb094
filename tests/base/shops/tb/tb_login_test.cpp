// The Taobao login's decisions and the test entry, on a scripted page (no
// browser): the tolerant filling steps, the watch and its success test, the
// frame's message, the once-per-process notices, and the entry's endings.
#include "base/run/run_context.h"
#include "base/shops/tb/tb_login.h"

#include "base/util/pause.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_page.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace fakepage;
using censhuo::testing::ConsoleCapture;
namespace login = censhuo::tb_login;

namespace {

const std::string kOrigin = "http://tblogin.localhost:1";
const std::string kOnLogin = kOrigin + "/";
const std::string kSeller = "http://tbseller.localhost:1/home.htm";
// The look-ups, as the fake page keys them.
const std::string kAccount = "id:fm-login-id";
const std::string kPassword = "id:fm-login-password";
const std::string kButton = "xpath://button[contains(text(), \"登录\")]";
const std::string kFrame = "#alibaba-login-box";
const std::string kErrorText = "xpath://*[contains(text(), \"账密错误\")]";
const std::string kSms = "attr~:placeholder=请输入短信验证码";
const std::string kSlider = "xpath://div[contains(@class, \"slider\")]";
const std::string kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";
const std::string kSliderNotice = "🖱️ 检测到滑块验证，请手动完成滑块验证...";

// The time-outs the look-ups of a key were made with.
std::vector<std::optional<double>> timeouts_of(const ScriptedPage& page, const std::string& key)
{
    std::vector<std::optional<double>> out;
    for (const auto& f : page.calls_of(key))
        out.push_back(f.timeout);
    return out;
}

int count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class TbLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        setenv("CENSHUO_TAOBAO_LOGIN_ORIGIN", kOrigin.c_str(), 1);
        censhuo::set_time_scale(0.01);
    }

    // A login on the page; the lines it printed.
    std::vector<std::string> run(const std::shared_ptr<ScriptedPage>& page, const std::string& password = "secret")
    {
        ConsoleCapture out;
        auto result = login::login_on_page(page, "shop", password);
        EXPECT_EQ(result, page);
        return out.lines();
    }

private:
    QTemporaryDir home_;
};

} // namespace

TEST_F(TbLogin, PageWithoutTheThreeElementsStillStartsTheWatch)
{
    auto page = std::make_shared<ScriptedPage>();
    page->urls = {kOnLogin, kSeller};
    const auto lines = run(page);
    const std::vector<std::string> expected = {
        "正在访问登录页面...",
        "⚠️ 未找到账号输入框",
        "⚠️ 未找到密码输入框",
        "⚠️ 未找到登录按钮",
        "开始持续监控登录状态...",
        "当前页面URL: " + kOnLogin,
        "当前页面URL: " + kSeller,
        "✅ 登录成功！当前页面: " + kSeller,
    };
    EXPECT_EQ(lines, expected);
    // The login page is the origin itself; each element is looked for 3 s.
    const auto ev = page->events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0], "get " + kOrigin);
    EXPECT_EQ(ev[1], "find " + kAccount);
    EXPECT_EQ(ev[2], "find " + kPassword);
    EXPECT_EQ(ev[3], "find " + kButton);
    for (const auto& key : {kAccount, kPassword, kButton})
        EXPECT_EQ(timeouts_of(*page, key), std::vector<std::optional<double>>{3.0}) << key;
}

// A session kept in the shop's profile: the login page sends the browser on to
// the seller host, and the login succeeds at once with its usual line, filling
// nothing in. A landing on the login host is a sign-in to fill in.
TEST_F(TbLogin, LoginPageSentOnToTheSellerHostIsAKeptSession)
{
    struct Case {
        std::string landing;
        bool kept;
    };
    const Case cases[] = {
        {kSeller, true},
        {kOrigin + "/newlogin/sms", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.landing);
        auto page = std::make_shared<ScriptedPage>();
        page->urls = {kSeller};
        page->lands_on = c.landing;
        const auto lines = run(page);
        if (c.kept) {
            EXPECT_EQ(lines, (std::vector<std::string>{"正在访问登录页面...", "✅ 登录成功！当前页面: " + kSeller}));
            EXPECT_EQ(page->events(), std::vector<std::string>{"get " + kOrigin});
        } else {
            EXPECT_EQ(count(lines, "⚠️ 未找到账号输入框"), 1);
            EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);
            EXPECT_EQ(page->cycle, 1);
        }
    }
}

TEST_F(TbLogin, EachFillingStepReportsOnItsOwnAndTheLoginGoesOn)
{
    struct Case {
        const char* name;
        const std::string* element; // the look-up that misbehaves, or nullptr
        const char* how;     // "find" (its look-up fails), or the action that fails
        std::vector<std::string> lines;
    };
    const std::string ok_account = "✓ 账号填写完成", ok_password = "✓ 密码填写完成", ok_button = "✓ 已点击登录按钮";
    const std::vector<Case> cases = {
        {"all there", nullptr, "", {ok_account, ok_password, ok_button}},
        {"account typing fails", &kAccount, "type",
         {"⚠️ 填写账号时出错: type 失败，继续执行...", ok_password, ok_button}},
        {"account look-up fails", &kAccount, "find", {"⚠️ 填写账号时出错: 查找失败，继续执行...", ok_password, ok_button}},
        {"password clearing fails", &kPassword, "clear",
         {ok_account, "⚠️ 填写密码时出错: clear 失败，继续执行...", ok_button}},
        {"button look-up fails", &kButton, "find", {ok_account, ok_password, "⚠️ 点击登录按钮时出错: 查找失败，继续执行..."}},
        {"button click fails", &kButton, "click", {ok_account, ok_password, "⚠️ 点击登录按钮时出错: click 失败，继续执行..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<ScriptedPage>();
        page->urls = {kSeller};
        auto account = page->add(kAccount);
        auto password = page->add(kPassword);
        auto button = page->add(kButton);
        if (c.element) {
            if (std::string(c.how) == "find")
                page->find_fails.insert(*c.element);
            else
                (*c.element == kAccount ? account : *c.element == kPassword ? password : button)->fail(c.how);
        }
        const auto lines = run(page, "pw-1");
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4), c.lines);
        EXPECT_EQ(lines[4], "开始持续监控登录状态...");
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);
        if (!c.element) {
            EXPECT_EQ(account->actions, (std::vector<std::string>{"clear", "type:shop"}));
            EXPECT_EQ(password->actions, (std::vector<std::string>{"clear", "type:pw-1"}));
            EXPECT_EQ(button->actions, std::vector<std::string>{"click"});
        }
    }
}

TEST_F(TbLogin, WatchEndsOnlyWhenTheUrlNoLongerHoldsTheLoginLabel)
{
    auto page = std::make_shared<ScriptedPage>();
    const std::vector<std::string> seen = {
        kOnLogin,
        kOrigin + "/newlogin/slider",
        kOrigin + "/newlogin/sms?err=1",
        "",                                             // between two documents
        "http://tbseller.localhost:1/login/st?from=tblogin", // left the host, label still in the query
        kSeller,
    };
    page->urls.assign(seen.begin(), seen.end());
    const auto lines = run(page);
    std::vector<std::string> urls;
    for (const auto& l : lines)
        if (l.rfind("当前页面URL: ", 0) == 0)
            urls.push_back(l.substr(std::string("当前页面URL: ").size()));
    EXPECT_EQ(urls, seen);
    EXPECT_EQ(count(lines, "✅ 登录成功！当前页面: " + kSeller), 1);
    EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);
    // Every cycle before the last checked the frame, the SMS field and the slider, with their time-outs.
    const auto ev = page->events();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "frame " + kFrame), 5);
    ASSERT_EQ(page->frame_calls.size(), 5u);
    for (const auto& f : page->frame_calls)
        EXPECT_EQ(f.timeout, std::optional<double>(1.0));
    EXPECT_EQ(timeouts_of(*page, kSms), std::vector<std::optional<double>>(5, 0.5));
    EXPECT_EQ(timeouts_of(*page, kSlider), std::vector<std::optional<double>>(5, 0.5));
}

TEST_F(TbLogin, FailedUrlReadCostsOneCycleWithoutChecks)
{
    auto page = std::make_shared<ScriptedPage>();
    page->urls = {kOnLogin, kOnLogin, kSeller};
    page->unreadable_at = {2, 3};
    page->add_frame();
    const auto lines = run(page);
    EXPECT_EQ(count(lines, "监控循环中发生错误: 读取URL失败，继续监控..."), 2);
    EXPECT_EQ(count(lines, "当前页面URL: " + kOnLogin), 2);
    EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);

    // Between a failed read and the next read nothing else was asked of the page.
    const auto ev = page->events();
    std::vector<std::vector<std::string>> cycles; // the events after each URL read
    for (const auto& e : ev) {
        if (e == "url")
            cycles.emplace_back();
        else if (!cycles.empty())
            cycles.back().push_back(e);
    }
    ASSERT_EQ(cycles.size(), 5u);
    const std::vector<std::string> checks = {"frame " + kFrame, "frame.find " + kErrorText, "find " + kSms,
                                             "find " + kSlider};
    EXPECT_EQ(cycles[0], checks);
    EXPECT_TRUE(cycles[1].empty());
    EXPECT_TRUE(cycles[2].empty());
    EXPECT_EQ(cycles[3], checks);
    EXPECT_TRUE(cycles[4].empty());
    // The frame's message is looked for 1 s, the SMS field and the slider 0.5 s.
    for (const auto& f : page->find_calls)
        if (f.cycle > 0) // after the form was filled
            EXPECT_EQ(f.timeout, std::optional<double>(f.in_frame ? 1.0 : 0.5)) << f.key;
}

TEST_F(TbLogin, FrameMessageIsTrimmedInEveryCycleItShows)
{
    struct Case {
        const char* name;
        bool frame;
        bool frame_fails;
        std::optional<std::string> text; // the error element's text; nothing: no element
        bool element_fails;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases = {
        {"message with blanks and line feeds", true, false, "\n    账密错误，请重新输入    \n", false,
         "⚠️ 提示信息: 账密错误，请重新输入"},
        {"full-width blanks too", true, false, "\u3000账密错误\u3000", false, "⚠️ 提示信息: 账密错误"},
        {"only blanks still shows", true, false, "  ", false, "⚠️ 提示信息: "},
        {"empty text", true, false, "", false, std::nullopt},
        {"no message", true, false, std::nullopt, false, std::nullopt},
        {"no frame", false, false, std::nullopt, false, std::nullopt},
        {"frame look-up fails", true, true, std::nullopt, false, std::nullopt},
        {"message look-up fails", true, false, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<ScriptedPage>();
        page->urls = {kOnLogin, kOnLogin, kOnLogin, kSeller};
        page->frame_fails = c.frame_fails;
        if (c.frame) {
            auto frame = page->add_frame();
            if (c.text)
                frame->add(kErrorText)->text_value = *c.text;
            else if (c.element_fails)
                frame->find_fails.insert(kErrorText);
        }
        const auto lines = run(page);
        int shown = 0;
        for (const auto& l : lines)
            shown += l.rfind("⚠️ 提示信息:", 0) == 0;
        if (c.line) {
            EXPECT_EQ(count(lines, *c.line), 3);
            EXPECT_EQ(shown, 3);
        } else {
            EXPECT_EQ(shown, 0);
        }
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);
    }
}

// The only test of this program that shows an SMS field or a slider: the
// notices are once per process, so it sees them first.
TEST_F(TbLogin, SmsAndSliderNoticesOncePerProcess)
{
    ASSERT_FALSE(login::sms_notified());
    ASSERT_FALSE(login::slider_notified());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto page = std::make_shared<ScriptedPage>();
        page->urls = {kOnLogin, kOrigin + "/newlogin/slider", kOrigin + "/newlogin/sms", kSeller};
        page->add(kSms);
        page->add(kSlider);
        const auto lines = run(page);
        EXPECT_EQ(count(lines, kSmsNotice), round == 0 ? 1 : 0);
        EXPECT_EQ(count(lines, kSliderNotice), round == 0 ? 1 : 0);
        EXPECT_TRUE(login::sms_notified());
        EXPECT_TRUE(login::slider_notified());
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kSeller);
    }
}

TEST_F(TbLogin, FailureLoadingTheLoginPageStillGivesThePage)
{
    struct Case {
        const char* name;
        std::optional<std::string> origin; // nothing: the setting is missing
        std::optional<std::string> get_fails; // the navigation fails with this text
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"navigation fails", kOrigin, "导航失败", "导航失败"},
        {"setting missing", std::nullopt, std::nullopt, "未设置 taobao_login_origin"},
        {"origin without a host", std::string("http://"), std::nullopt, "taobao_login_origin 中没有主机名: http://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.origin)
            setenv("CENSHUO_TAOBAO_LOGIN_ORIGIN", c.origin->c_str(), 1);
        else
            unsetenv("CENSHUO_TAOBAO_LOGIN_ORIGIN");
        auto page = std::make_shared<ScriptedPage>();
        page->get_fails = c.get_fails.has_value();
        page->get_failure = c.get_fails.value_or("");
        const auto lines = run(page);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "正在访问登录页面...");
        EXPECT_EQ(lines[lines.size() - 2], "登录过程中出现严重异常: " + c.failure);
        EXPECT_EQ(lines.back(), "程序将继续运行，不会退出...");
        EXPECT_EQ(count(lines, "开始持续监控登录状态..."), 0);
        EXPECT_EQ(page->cycle, 0);
    }
}

TEST(TbLoginLabel, FirstLabelOfTheLoginHost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://tblogin.localhost:8765", "tblogin"},
        {"https://login.taobao.com", "login"},
        {"https://login.taobao.com/member/login.jhtml?x=1", "login"},
        {"http://user@tblogin.localhost:1/", "tblogin"},
        {"http://localhost:8080", "localhost"},
        {"tblogin.localhost:8765", "tblogin"},
        {"http://127.0.0.1:9", "127"},
        {"http://", ""},
        {"", ""},
    };
    for (const auto& [origin, label] : cases)
        EXPECT_EQ(login::login_label(origin), label) << origin;
}

// ---- The test entry ---------------------------------------------------------------

namespace {

struct EntryRun {
    int status = -1;
    std::vector<std::string> lines;
};

// run_main with the given login in a run of its own; after `interrupt_after` (if
// set) that run's stop is requested from another thread, as the Ctrl+C handler would.
EntryRun run_entry(const login::LoginFn& fn, std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt)
{
    EntryRun r;
    ConsoleCapture out;
    censhuo::stop::StopSource stop;
    const censhuo::run::Scope scope(censhuo::run::RunContext{stop.token()});
    std::thread ctrl_c;
    if (interrupt_after)
        ctrl_c = std::thread([&stop, d = *interrupt_after] {
            std::this_thread::sleep_for(d);
            stop.request_stop();
        });
    r.status = login::run_main(fn);
    if (ctrl_c.joinable())
        ctrl_c.join();
    r.lines = out.lines();
    return r;
}

const std::string kBar(50, '=');
const std::vector<std::string> kHeader = {kBar, "淘宝商家后台自动登录程序", kBar, "提示: 登录成功后程序将自动退出", kBar};

std::vector<std::string> with_header(std::vector<std::string> rest)
{
    std::vector<std::string> all = kHeader;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

} // namespace

TEST_F(TbLogin, EntryEndings)
{
    setenv("TEST_USERNAME", "tb-user", 1);
    setenv("TEST_PASSWORD", "tb-pass", 1);
    std::vector<std::string> asked;
    auto page = std::make_shared<ScriptedPage>();

    // A page: the process ends at once, with no closing line; the browser is not quit.
    EntryRun ok = run_entry([&](const std::string& u, const std::string& p) {
        asked = {u, p};
        return page;
    });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.lines, with_header({"", "✅ 登录成功！程序即将退出..."}));
    EXPECT_EQ(asked, (std::vector<std::string>{"tb-user", "tb-pass"}));
    EXPECT_EQ(page->count_of("quit"), 0);

    // No page: kept alive until Ctrl+C.
    EntryRun kept = run_entry([](const std::string&, const std::string&) { return nullptr; },
                              std::chrono::milliseconds(300));
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.lines, with_header({"", "⚠️ 登录流程出现异常，但程序将继续运行...", kBar,
                                       "程序将持续运行，按 Ctrl+C 可强制退出", kBar, "", "👋 收到退出信号，程序即将关闭...",
                                       kBar}));

    // Any other failure (a browser that cannot start).
    EntryRun failed = run_entry([](const std::string&, const std::string&) -> std::shared_ptr<censhuo::BrowserPage> {
        throw censhuo::BrowserError("找不到浏览器");
    });
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.lines, with_header({"", "❌ 主程序异常: 找不到浏览器", "程序将继续运行...", kBar}));
}

TEST_F(TbLogin, CtrlCDuringTheWatchEndsTheEntry)
{
    auto page = std::make_shared<ScriptedPage>();
    page->urls = {kOnLogin}; // never leaves the login host
    EntryRun r = run_entry([&](const std::string& u, const std::string& p) { return login::login_on_page(page, u, p); },
                           std::chrono::milliseconds(500));
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_GE(std::count(r.lines.begin(), r.lines.end(), "当前页面URL: " + kOnLogin), 2);
    EXPECT_EQ(std::vector<std::string>(r.lines.end() - 3, r.lines.end()),
              (std::vector<std::string>{"", "👋 程序被用户中断", kBar}));
    // The interrupt is no failure of the login.
    EXPECT_EQ(count(r.lines, "程序将继续运行，不会退出..."), 0);
}
