// The Pinduoduo login's decisions on a scripted page with fake elements, without
// a browser: when the watch ends, what is typed into which field, which error
// texts are reported, the SMS notice once per process, and the failure path.
#include "base/shops/pdd/pdd_login.h"

#include "base/util/console.h"
#include "base/util/pause.h"
#include "tests/support/fake_page.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace fakepage;
namespace login = censhuo::pdd_login;

namespace {

const std::string kOrigin = "http://pdd.localhost:1";
const std::string kLoginUrl = kOrigin + "/login/?tab=1";
const std::string kHome = kOrigin + "/home/";

const std::string kAccount = "id:usernameId";
const std::string kPassword = "id:passwordId";
const std::string kButton = "xpath://button[.//span[text()=\"登录\"]]";
const std::string kError =
    "xpath://div[contains(@class, \"info-error\") or contains(@class, \"error-message\")]";
const std::string kSmsField = "attr~:placeholder=请输入短信验证码";

const std::string kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";

using censhuo::testing::ConsoleCapture;

class PddLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        censhuo::set_time_scale(1e-6);
        setenv("CENSHUO_PDD_ORIGIN", kOrigin.c_str(), 1);
    }

    // A page with the three form elements that shows these URLs, one per cycle
    // (the last one stays).
    struct Form {
        std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
        std::shared_ptr<FakeElement> account = page->element("account");
        std::shared_ptr<FakeElement> password = page->element("password");
        std::shared_ptr<FakeElement> button = page->element("button");

        explicit Form(std::deque<std::string> urls)
        {
            page->urls = std::move(urls);
            page->always(kAccount, account);
            page->always(kPassword, password);
            page->always(kButton, button);
        }
    };

    // Stays on the login page for `cycles` cycles, then shows the home page.
    static Form leaving_after(int cycles)
    {
        std::deque<std::string> urls(static_cast<std::size_t>(cycles), kLoginUrl);
        urls.push_back(kHome);
        return Form(urls);
    }
};

std::shared_ptr<FakeElement> with_text(ScriptedPage& page, const std::string& name, const std::string& text)
{
    auto e = page.element(name);
    e->text_value = text;
    return e;
}

} // namespace

TEST_F(PddLogin, WatchEndsOnANonEmptyUrlWithoutLowerCaseLogin)
{
    struct Case {
        std::string url;
        bool keeps_watching;
    };
    const Case cases[] = {
        {kLoginUrl, true},
        {kOrigin + "/home/?from=login", true}, // in the query
        {kOrigin + "/other/login", true},
        {"", true}, // a tab between two documents
        {kOrigin + "/LOGIN/", false}, // the test is case-sensitive
        {kOrigin + "/Login", false},
        {kHome, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Form f({c.url, kHome});
        ConsoleCapture out;
        auto result = login::login_on_page(f.page, "shop", "pw");
        ASSERT_EQ(result, f.page) << out.text();
        const auto lines = out.lines();
        EXPECT_EQ(out.count("当前页面URL: " + c.url), 1);
        const std::string reached = c.keeps_watching ? kHome : c.url;
        EXPECT_EQ(f.page->cycle, c.keeps_watching ? 2 : 1);
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + reached);
        // The cycle that ends the watch makes no error or SMS look-up.
        EXPECT_TRUE(f.page->keys_in_cycle(f.page->cycle).empty());
        if (c.keeps_watching) {
            EXPECT_EQ(f.page->keys_in_cycle(1), (std::vector<std::string>{kError, kSmsField}));
        }
    }
}

TEST_F(PddLogin, OpensTheLoginPageAndTypesIntoEachField)
{
    auto f = leaving_after(0);
    ConsoleCapture out;
    ASSERT_EQ(login::login_on_page(f.page, "pdd_demo_shop", "pdd-demo-2025"), f.page);
    EXPECT_EQ(f.page->visited, std::vector<std::string>{kLoginUrl});
    EXPECT_EQ(f.account->typed, "pdd_demo_shop");
    EXPECT_EQ(f.password->typed, "pdd-demo-2025");
    EXPECT_EQ(f.button->clicks, 1);
    // Each field is cleared before it is typed into, all before the watch.
    const std::vector<std::string> expected = {
        "get " + kLoginUrl,  "find " + kAccount,  "clear account",  "type account", "find " + kPassword,
        "clear password",    "type password",    "find " + kButton, "click button",  "url",
    };
    EXPECT_EQ(*f.page->log, expected);
    const std::vector<std::pair<std::string, std::optional<double>>> timeouts = {
        {kAccount, 3.0}, {kPassword, std::nullopt}, {kButton, 5.0}};
    for (const auto& [key, timeout] : timeouts) {
        const auto calls = f.page->calls_of(key);
        ASSERT_EQ(calls.size(), 1u) << key;
        EXPECT_EQ(calls[0].timeout, timeout) << key;
    }
    const std::vector<std::string> lines = out.lines();
    const std::vector<std::string> head = {"正在访问登录页面...", "已点击登录按钮，开始持续监控登录状态...",
                                           "当前页面URL: " + kHome, "✅ 登录成功！当前页面: " + kHome};
    EXPECT_EQ(lines, head);
}

// A session kept in the shop's profile: the back end sends the login page on, and
// the login succeeds at once with its usual line, typing nothing. A landing that
// still holds "login", or no URL yet, is a sign-in to fill in.
TEST_F(PddLogin, LoginPageSentOnToTheBackOfficeIsAKeptSession)
{
    struct Case {
        std::string landing;
        bool kept;
    };
    const Case cases[] = {
        {kHome, true},
        {kOrigin + "/home/?from=login", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.landing);
        auto f = leaving_after(1);
        f.page->lands_on = c.landing;
        ConsoleCapture out;
        ASSERT_EQ(login::login_on_page(f.page, "shop", "pw"), f.page) << out.text();
        EXPECT_EQ(f.page->landing_reads, 1);
        if (c.kept) {
            EXPECT_EQ(out.lines(), (std::vector<std::string>{"正在访问登录页面...", "✅ 登录成功！当前页面: " + kHome}));
            EXPECT_EQ(f.page->cycle, 0);
            EXPECT_TRUE(f.page->find_calls.empty());
            EXPECT_EQ(f.account->typed, "");
            EXPECT_EQ(f.button->clicks, 0);
        } else {
            EXPECT_EQ(f.account->typed, "shop");
            EXPECT_EQ(f.button->clicks, 1);
            EXPECT_EQ(f.page->cycle, 2);
        }
    }
}

// Anything outside the two checks that fails ends the login without a page;
// the browser is left open for the operator.
TEST_F(PddLogin, FailuresOutsideTheChecksEndTheLogin)
{
    struct Case {
        const char* name;
        std::function<void(Form&)> break_it;
        std::string line;
        int url_reads;
    };
    const std::vector<Case> cases = {
        {"login page does not load", [](Form& f) { f.page->get_fails = true; },
         "登录过程中出现异常: 标签页已关闭", 0},
        {"no account field", [](Form& f) { f.page->finds_by_key.erase(kAccount); },
         "登录过程中出现异常: 未找到账号输入框", 0},
        {"no password field", [](Form& f) { f.page->finds_by_key.erase(kPassword); },
         "登录过程中出现异常: 未找到密码输入框", 0},
        {"no login button", [](Form& f) { f.page->finds_by_key.erase(kButton); },
         "登录过程中出现异常: 未找到登录按钮", 0},
        {"the button cannot be clicked", [](Form& f) { f.button->click_fails = true; },
         "登录过程中出现异常: 元素不可点击: button", 0},
        {"the first URL cannot be read", [](Form& f) { f.page->url_fails_at = 1; },
         "登录过程中出现异常: 与浏览器的连接已断开", 1},
        {"the URL cannot be read during the watch", [](Form& f) { f.page->url_fails_at = 3; },
         "登录过程中出现异常: 与浏览器的连接已断开", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = leaving_after(5);
        c.break_it(f);
        ConsoleCapture out;
        EXPECT_EQ(login::login_on_page(f.page, "shop", "pw"), nullptr);
        const auto lines = out.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_EQ(f.page->cycle, c.url_reads);
        EXPECT_EQ(out.count_starting("当前页面URL: "), std::max(0, c.url_reads - 1));
        EXPECT_EQ(out.count_starting("✅"), 0);
        EXPECT_EQ(f.page->quits, 0) << "the browser stays open";
    }
}

TEST_F(PddLogin, ErrorTextsWithAKeywordArePrintedEveryCycle)
{
    struct Case {
        const char* text;
        bool printed;
    };
    const Case cases[] = {
        {"账号密码不匹配，请重新输入", true},
        {"密码错误", true},
        {"用户名或密码不正确", true},
        {"", false},
        {"请输入正确的手机号", false},
        {"验证码错误", false},
        {"账号或密码错误", true}, // holds "密码错误"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = leaving_after(3);
        f.page->always(kError, with_text(*f.page, "error", c.text));
        ConsoleCapture out;
        ASSERT_EQ(login::login_on_page(f.page, "shop", "pw"), f.page) << "the watch goes on";
        EXPECT_EQ(out.count(std::string("❌ 登录失败：") + c.text), c.printed ? 3 : 0);
        EXPECT_EQ(out.count_starting("❌"), c.printed ? 3 : 0);
        for (const auto& call : f.page->calls_of(kError))
            EXPECT_EQ(call.timeout, 1.0);
    }
}

TEST_F(PddLogin, FailedChecksAreIgnoredForTheirCycle)
{
    struct Case {
        const char* name;
        std::function<void(Form&)> break_it;
    };
    const std::vector<Case> cases = {
        {"error look-up fails", [](Form& f) { f.page->find_fails.insert(kError); }},
        {"error text cannot be read",
         [](Form& f) {
             auto e = with_text(*f.page, "error", "密码错误");
             e->text_fails = true;
             f.page->always(kError, e);
         }},
        {"SMS look-up fails", [](Form& f) { f.page->find_fails.insert(kSmsField); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = leaving_after(2);
        c.break_it(f);
        ConsoleCapture out;
        ASSERT_EQ(login::login_on_page(f.page, "shop", "pw"), f.page) << out.text();
        EXPECT_EQ(f.page->cycle, 3);
        EXPECT_EQ(out.count_starting("❌"), 0);
        EXPECT_EQ(out.count_starting("登录过程中出现异常"), 0);
        // A failed error check does not skip the SMS check of the same cycle.
        EXPECT_EQ(f.page->keys_in_cycle(1), (std::vector<std::string>{kError, kSmsField}));
    }
}

// The one test that shows an SMS field: the notice is printed at most once in
// this process, whatever the number of cycles and logins that meet the field.
TEST_F(PddLogin, SmsNoticeOncePerProcess)
{
    const bool shown_before = login::sms_notified();
    int notices = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first login" : "second login");
        auto f = leaving_after(3);
        f.page->always(kSmsField, f.page->element("sms"));
        ConsoleCapture out;
        ASSERT_EQ(login::login_on_page(f.page, "shop", "pw"), f.page);
        notices += out.count(kSmsNotice);
        for (const auto& call : f.page->calls_of(kSmsField))
            EXPECT_EQ(call.timeout, 1.0);
        EXPECT_EQ(f.page->calls_of(kSmsField).size(), 3u) << "looked for in every cycle on the login page";
        EXPECT_TRUE(login::sms_notified());
    }
    EXPECT_EQ(notices, shown_before ? 0 : 1);
}
