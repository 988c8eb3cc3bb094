// The Douyin login's decisions on a scripted page with fake elements, without a
// browser: when the watch ends, which error locators it tries and when it prints,
// the captcha and SMS notices, and filling in the account.
#include "base/shops/dy/dy_login.h"

#include "base/util/console.h"
#include "base/util/pause.h"
#include "tests/support/fake_page.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace fakepage;
namespace login = censhuo::dy_login;

namespace {

// Has to stay above the two addresses built from it, since strings at namespace scope are
// initialised from top to bottom. SetUp hands the same value to the login through
// CENSHUO_DOUYIN_ORIGIN, so both sides form matching addresses.
const std::string kOrigin = "http://douyin.localhost:1";
const std::string kLoginUrl = kOrigin + "/login/common";
const std::string kHome = kOrigin + "/ffa/mshop/homepage/index";

// The scripted page looks elements up by these exact strings, so they have to equal the login's
// own locators character for character; with a changed quote or space the page would find nothing.
// The numbers give the order in which they are tried.
const std::string kErr1 = "xpath://div[contains(@class, \"error\")]";
const std::string kErr2 = "xpath://span[contains(@class, \"error-message\")]";
const std::string kErr3 = "xpath://div[contains(@class, \"toast\")]";
const std::string kCaptcha = "xpath://div[contains(@class, \"captcha\")]";
const std::string kCode1 = "xpath://input[@placeholder=\"验证码\"]";
// Fits any text input, the account field included, so a hit counts as a code field only when its
// placeholder says so.
const std::string kCode2 = "css:input[type=\"text\"]";
const std::string kAccount = "css:input[name=\"account\"]";
const std::string kPassword = "css:input[type=\"password\"]";
const std::string kButton = "xpath://button[normalize-space(.)=\"登录\"]";

const std::string kCaptchaNotice = "🔐 检测到验证码，请手动完成验证...";
const std::string kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";

using censhuo::testing::ConsoleCapture;

// The login remembers for the whole process which notices it has shown. The fixture clears that
// memory before and after a test, so that a test expecting a notice does not depend on those that
// ran earlier.
class DyLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shrinks pauses by a factor of a million, so that 1 s takes about 1 µs. The timeouts
        // handed to the page stay unscaled: the tests still expect 1.0 for them.
        censhuo::set_time_scale(1e-6);
        setenv("CENSHUO_DOUYIN_ORIGIN", kOrigin.c_str(), 1);
        login::detail::reset_notices_for_tests();
    }
    void TearDown() override { login::detail::reset_notices_for_tests(); }

    // A page that stays on the login page for `cycles` cycles and then shows the home page.
    static std::shared_ptr<ScriptedPage> page_leaving_after(int cycles)
    {
        auto page = std::make_shared<ScriptedPage>();
        // Drops whatever readings a new page starts with, so the list holds exactly `cycles` login
        // addresses and then the home page. For 2 that is login, login, home: the watch ends in
        // its third cycle with page->cycle at 3. For 0 the first reading ends it.
        page->urls.clear();
        for (int i = 0; i < cycles; ++i)
            page->urls.push_back(kLoginUrl);
        page->urls.push_back(kHome);
        return page;
    }
};

std::shared_ptr<FakeElement> with_text(ScriptedPage& page, const std::string& name, const std::string& text)
{
    auto e = page.element(name);
    e->text_value = text;
    return e;
}

std::shared_ptr<FakeElement> with_placeholder(ScriptedPage& page, const std::string& name,
                                              std::optional<std::string> placeholder)
{
    auto e = page.element(name);
    if (placeholder)
        e->attributes["placeholder"] = *placeholder;
    return e;
}

} // namespace

TEST_F(DyLogin, WatchEndsOnlyOnAUrlWithoutLoginInAnyCase)
{
    struct Case {
        std::string url;
        bool keeps_watching;
    };
    // The whole address is searched for "login", not just its path: the home page with from=LoGiN
    // in the query keeps the watch going. /log-in ends it, since the hyphen breaks up the word.
    const Case cases[] = {
        {kLoginUrl, true},
        {kOrigin + "/LOGIN", true},
        {kOrigin + "/Login/Confirm", true},
        {kOrigin + "/ffa/mshop/homepage/index?from=LoGiN", true},
        {"", true}, // a tab between two documents
        {kOrigin + "/ffa/mshop/homepage/index", false},
        {kOrigin + "/log-in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto page = std::make_shared<ScriptedPage>();
        // The home page comes second, so a row that keeps watching still ends, in cycle 2. The
        // other rows end in cycle 1 with their own address in the success line.
        page->urls = {c.url, kHome};
        ConsoleCapture out;
        auto result = login::login_on_page(page, "shop", "pw");
        ASSERT_EQ(result, page) << out.text();
        const auto lines = out.lines();
        // The reading that ends the watch is printed too. Whole lines are counted: in the row with
        // the empty address, the second cycle prints the same prefix followed by the home page,
        // and the count is still 1.
        EXPECT_EQ(out.count("当前页面URL: " + c.url), 1);
        if (c.keeps_watching) {
            EXPECT_EQ(page->cycle, 2);
            EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + kHome);
        } else {
            EXPECT_EQ(page->cycle, 1);
            EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + c.url);
        }
    }
}

TEST_F(DyLogin, OpensTheLoginPageAndWaitsBeforeFillingIn)
{
    auto page = page_leaving_after(0);
    ConsoleCapture out;
    ASSERT_TRUE(login::login_on_page(page, "shop", "pw"));
    EXPECT_EQ(page->visited, std::vector<std::string>{kLoginUrl});
    const auto lines = out.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "正在访问登录页面...");
    EXPECT_EQ(lines[1], "正在填写账号密码...");
}

// A session kept in the shop's profile: the back end sends the login page on, and
// the login succeeds at once with its usual line, filling nothing in. A landing
// with "login" in any case, or no URL yet, is a sign-in to fill in.
TEST_F(DyLogin, LoginPageSentOnToTheBackOfficeIsAKeptSession)
{
    struct Case {
        std::string landing;
        bool kept;
    };
    const Case cases[] = {
        {kHome, true},
        {kOrigin + "/LoGiN/common", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.landing);
        // A kept session has to succeed without using either of the two scripted readings, which
        // leaves cycle at 0; a sign-in uses both and ends at 2.
        auto page = page_leaving_after(1);
        auto account = page->element("account");
        page->always(kAccount, account);
        page->lands_on = c.landing;
        ConsoleCapture out;
        ASSERT_EQ(login::login_on_page(page, "shop", ""), page) << out.text();
        // The landing address is read apart from the watch's readings: once in both outcomes,
        // without moving the cycle counter.
        EXPECT_EQ(page->landing_reads, 1);
        if (c.kept) {
            EXPECT_EQ(out.lines(), (std::vector<std::string>{"正在访问登录页面...", "✅ 登录成功！当前页面: " + kHome}));
            EXPECT_EQ(page->cycle, 0);
            EXPECT_TRUE(page->find_calls.empty());
        } else {
            EXPECT_EQ(out.count("正在填写账号密码..."), 1);
            EXPECT_EQ(account->typed, "shop");
            EXPECT_EQ(page->cycle, 2);
        }
    }
}

TEST_F(DyLogin, FailureToReadTheUrlEndsTheLogin)
{
    auto page = page_leaving_after(5);
    // The third reading fails while the script still has login addresses left, so the failure
    // alone can end the watch. The two readings before it are printed, hence the count of 2 below.
    page->url_fails_at = 3;
    ConsoleCapture out;
    EXPECT_EQ(login::login_on_page(page, "shop", "pw"), nullptr);
    const auto lines = out.lines();
    EXPECT_EQ(lines.back(), "登录过程中出现异常: 与浏览器的连接已断开");
    EXPECT_EQ(out.count_starting("当前页面URL: "), 2);
    EXPECT_EQ(page->quits, 0) << "the browser stays open";
}

TEST_F(DyLogin, ErrorLocatorsInOrderTheFirstFoundEndsTheSearch)
{
    struct Case {
        const char* name;
        std::optional<std::string> first, second, third; // the text each locator's element holds
        std::vector<std::string> tried;
        std::optional<std::string> printed;
    };
    // In the first row the second and third elements hold texts that would be printed if they were
    // read, yet the first hit ends the search although it has no keyword. An absent text means
    // that the locator finds nothing; an empty one means an element that is found but holds no
    // text.
    const Case cases[] = {
        {"first found, no keyword: nothing printed, the others not tried", "请稍候", "密码错误", "请重试",
         {kErr1}, std::nullopt},
        {"first found with a keyword", "账号密码不匹配，请重新输入", std::nullopt, std::nullopt, {kErr1},
         "账号密码不匹配，请重新输入"},
        {"first found but empty: the search still ends", "", "密码错误", std::nullopt, {kErr1}, std::nullopt},
        {"second found", std::nullopt, "密码错误，请重新输入", "请重试", {kErr1, kErr2}, "密码错误，请重新输入"},
        {"toast with 请重试 when the first two find nothing", std::nullopt, std::nullopt, "网络异常，请重试",
         {kErr1, kErr2, kErr3}, "网络异常，请重试"},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, {kErr1, kErr2, kErr3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = page_leaving_after(2);
        if (c.first)
            page->always(kErr1, with_text(*page, "error", *c.first));
        if (c.second)
            page->always(kErr2, with_text(*page, "error-message", *c.second));
        if (c.third)
            page->always(kErr3, with_text(*page, "toast", *c.third));
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(page, "shop", "pw"));
        // Cycle 1: the error locators first, each with 1 s.
        std::vector<std::string> errors_tried;
        // The record covers every cycle and also the look-ups for fields, captcha and code.
        // Keeping cycle 1 and the three error locators leaves one pass of the error search, in the
        // order it was made.
        for (const auto& f : page->find_calls) {
            if (f.cycle != 1 || (f.key != kErr1 && f.key != kErr2 && f.key != kErr3))
                continue;
            errors_tried.push_back(f.key);
            EXPECT_EQ(f.timeout, 1.0);
        }
        EXPECT_EQ(errors_tried, c.tried);
        // Printed in every cycle on the login page while it shows.
        EXPECT_EQ(out.count_starting("❌ 登录失败："), c.printed ? 2 : 0) << out.text();
        if (c.printed)
            EXPECT_EQ(out.count("❌ 登录失败：" + *c.printed), 2);
    }
}

TEST_F(DyLogin, ErrorKeywords)
{
    struct Case {
        const char* text;
        bool printed;
    };
    // 验证码错误 holds 错误 just as 密码错误 does but stays silent, so the word 错误 alone does not decide.
    // 系统繁忙，请重试 is printed although it names neither account nor password.
    const Case cases[] = {
        {"账号密码不匹配", true}, {"密码错误", true},          {"用户名或密码有误", true},
        {"账号不存在，请检查后再登录", true}, {"系统繁忙，请重试", true}, {"请先完成安全验证", false},
        {"验证码错误", false},
    };
    for (const Case& c : cases) {
        auto page = page_leaving_after(1);
        page->always(kErr1, with_text(*page, "error", c.text));
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(page, "shop", "pw"));
        EXPECT_EQ(out.count(std::string("❌ 登录失败：") + c.text), c.printed ? 1 : 0) << c.text;
    }
}

TEST_F(DyLogin, FailedErrorCheckIsIgnoredAndTheVerificationCheckStillRuns)
{
    auto page = page_leaving_after(1);
    auto broken = page->element("error");
    // The locator does find this element; the failure comes when its text is read. The code field
    // registered below shows that the verification check of the same cycle runs all the same.
    broken->text_fails = true;
    page->always(kErr1, broken);
    page->always(kCode1, with_placeholder(*page, "code", "验证码"));
    ConsoleCapture out;
    ASSERT_TRUE(login::login_on_page(page, "shop", "pw"));
    EXPECT_EQ(out.count_starting("❌"), 0);
    EXPECT_EQ(out.count(kSmsNotice), 1);
}

TEST_F(DyLogin, NoticesOncePerProcessAndIndependent)
{
    // First login: the captcha for two cycles, then the code page for two.
    auto first = page_leaving_after(4);
    auto captcha = first->element("captcha");
    // The function is asked with the cycle number, so an element can appear and vanish during one
    // login. The captcha is there in cycles 1 and 2 and the code field from cycle 3 on; each is
    // met more than once but may be announced only once.
    first->finds_by_key[kCaptcha] = [captcha](int cycle) { return cycle <= 2 ? captcha : nullptr; };
    auto code = with_placeholder(*first, "code", "验证码");
    first->finds_by_key[kCode1] = [code](int cycle) { return cycle >= 3 ? code : nullptr; };
    {
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(first, "shop", "pw"));
        EXPECT_EQ(out.count(kCaptchaNotice), 1);
        EXPECT_EQ(out.count(kSmsNotice), 1);
        // The captcha notice came in cycle 1, the SMS notice in cycle 3.
        const auto lines = out.lines();
        // Gives the index of the first line equal to `l`, or the number of lines when there is
        // none. The counts above cover presence, so the comparison is about order.
        auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
        EXPECT_LT(at(kCaptchaNotice), at(kSmsNotice));
    }
    EXPECT_TRUE(login::captcha_notified());
    EXPECT_TRUE(login::sms_notified());

    // A second login in the same process meets both again and prints neither.
    auto second = page_leaving_after(2);
    // No reset happens between the two logins: the memory left by the first keeps this one silent,
    // although both elements are there from cycle 1.
    second->always(kCaptcha, second->element("captcha"));
    auto code2 = with_placeholder(*second, "code", "验证码");
    second->always(kCode1, code2);
    {
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(second, "shop", "pw"));
        EXPECT_EQ(out.count(kCaptchaNotice), 0);
        EXPECT_EQ(out.count(kSmsNotice), 0);
        // Once notified, the field's placeholder is not read again.
        EXPECT_EQ(code2->attr_reads, 0);
    }

    // Independent: a process that has shown only the SMS notice still shows the captcha one.
    login::detail::reset_notices_for_tests();
    auto third = page_leaving_after(1);
    // This page has a code field and no captcha, so after the reset only the SMS flag gets set.
    // The fourth page has both and has to print just the captcha notice.
    third->always(kCode1, with_placeholder(*third, "code", "验证码"));
    {
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(third, "shop", "pw"));
        EXPECT_EQ(out.count(kSmsNotice), 1);
    }
    EXPECT_FALSE(login::captcha_notified());
    auto fourth = page_leaving_after(1);
    fourth->always(kCaptcha, fourth->element("captcha"));
    fourth->always(kCode1, with_placeholder(*fourth, "code", "验证码"));
    {
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(fourth, "shop", "pw"));
        EXPECT_EQ(out.count(kCaptchaNotice), 1);
        EXPECT_EQ(out.count(kSmsNotice), 0);
    }
}

TEST_F(DyLogin, CodeFieldLocatorsAndPlaceholder)
{
    struct Case {
        const char* name;
        bool first;                             // the first locator finds the field
        std::optional<std::string> placeholder; // the field's placeholder (absent: no attribute)
        bool notified;
    };
    const Case cases[] = {
        {"first locator", true, "验证码", true},
        {"second locator, a code placeholder", false, "请输入验证码", true},
        {"second locator, the account field of the login page", false, "手机号码/邮箱", false},
        {"second locator without a placeholder", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row sets the SMS flag; without a reset in each round it would silence the
        // second row, which expects the notice too.
        login::detail::reset_notices_for_tests();
        auto page = page_leaving_after(1);
        auto field = with_placeholder(*page, "field", c.placeholder);
        page->always(c.first ? kCode1 : kCode2, field);
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(page, "", ""));
        EXPECT_EQ(out.count(kSmsNotice), c.notified ? 1 : 0);
        EXPECT_EQ(login::sms_notified(), c.notified);
        // The second locator is tried only when the first finds nothing; both with 1 s.
        const auto keys = page->keys_in_cycle(1);
        const bool second_tried = std::find(keys.begin(), keys.end(), kCode2) != keys.end();
        EXPECT_EQ(second_tried, !c.first);
        for (const auto& f : page->find_calls)
            if (f.key == kCode1 || f.key == kCode2 || f.key == kCaptcha)
                EXPECT_EQ(f.timeout, 1.0) << f.key;
    }
}

TEST_F(DyLogin, FailureInTheVerificationBlockEndsItForTheCycle)
{
    auto page = page_leaving_after(2);
    // The captcha is looked for before the code field, and a failure there skips the rest of the
    // block. The code field is on the page and would otherwise be announced, so the missing notice
    // comes from the failed look-up.
    page->find_fails.insert(kCaptcha);
    page->always(kCode1, with_placeholder(*page, "code", "验证码"));
    ConsoleCapture out;
    ASSERT_TRUE(login::login_on_page(page, "shop", "pw"));
    EXPECT_TRUE(page->calls_of(kCode1).empty()) << "the code field is not looked for after a failed captcha look-up";
    EXPECT_EQ(out.count(kSmsNotice), 0);
    EXPECT_FALSE(login::sms_notified());
    EXPECT_EQ(page->cycle, 3) << "the watch goes on";
}

TEST_F(DyLogin, FillsInWhatThePageOffers)
{
    struct Case {
        const char* name;
        std::string username, password;
        bool account_field, password_field, button;
        std::string account_typed, password_typed;
        bool clicked;
        std::string line;
    };
    // Without an account field or a given account, no password is typed and no button clicked,
    // although both are on the page. An empty password skips only its own field and the click
    // still follows. Without a button the typed values stay in place.
    const Case cases[] = {
        {"account and password", "dy_demo_shop", "dy-demo-2025", true, true, true, "dy_demo_shop", "dy-demo-2025", true,
         "已点击登录按钮，开始持续监控登录状态..."},
        {"empty password: the field is left alone", "dy_nopass_shop", "", true, true, true, "dy_nopass_shop", "", true,
         "已点击登录按钮，开始持续监控登录状态..."},
        {"no account field: left to the operator", "dy_demo_shop", "pw", false, true, true, "", "", false,
         "未找到账号输入框，请在浏览器中手动登录"},
        {"no account given", "", "pw", true, true, true, "", "", false, "未提供账号，请在浏览器中手动登录"},
        {"no button", "dy_demo_shop", "pw", true, true, false, "dy_demo_shop", "pw", false,
         "未找到登录按钮，请在浏览器中手动登录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = page_leaving_after(1);
        // All three elements are created even when the row leaves them off the page, so the checks
        // below can show that they were not touched.
        auto account = page->element("account");
        auto pass = page->element("password");
        auto button = page->element("button");
        if (c.account_field)
            page->always(kAccount, account);
        if (c.password_field)
            page->always(kPassword, pass);
        if (c.button)
            page->always(kButton, button);
        ConsoleCapture out;
        ASSERT_TRUE(login::login_on_page(page, c.username, c.password)) << "the watch works either way";
        EXPECT_EQ(account->typed, c.account_typed);
        EXPECT_EQ(pass->typed, c.password_typed);
        EXPECT_EQ(button->clicks, c.clicked ? 1 : 0);
        if (c.password.empty())
            EXPECT_TRUE(page->calls_of(kPassword).empty());
        EXPECT_EQ(out.count(c.line), 1) << out.text();
        // Filled in before the first cycle of the watch.
        const auto& log = *page->log;
        // The first "url" entry marks the start of the watch. From there on no entry may start
        // with "type " or "click "; rfind with position 0 looks only at the beginning of the
        // entry.
        const auto first_url = std::find(log.begin(), log.end(), "url");
        for (auto it = first_url; it != log.end(); ++it)
            EXPECT_TRUE(it->rfind("type ", 0) != 0 && it->rfind("click ", 0) != 0) << *it;
    }
}

TEST_F(DyLogin, FailedFillingLeavesTheWatchRunning)
{
    auto page = page_leaving_after(1);
    auto account = page->element("account");
    page->always(kAccount, account);
    auto button = page->element("button");
    // The account is typed and the button found before the click fails. The element's own message
    // is expected between the login's prefix and its advice, and the watch still ends in success.
    button->click_fails = true;
    page->always(kButton, button);
    ConsoleCapture out;
    ASSERT_TRUE(login::login_on_page(page, "dy_demo_shop", ""));
    EXPECT_EQ(out.count("自动填写账号密码失败: 元素不可点击: button，请在浏览器中手动登录"), 1) << out.text();
}
