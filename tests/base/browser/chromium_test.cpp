// The facility driving the real Chromium against the test site, headless and
// visible. Visible runs need a display (the test command runs under xvfb-run).

#include "base/browser/browser_page.h"
#include "base/browser/detail/launcher.h"
#include "base/util/pause.h"
#include "base/util/stop_request.h"
#include "sim/testsite/testsite.h"
#include "tests/support/closed_port.h"
#include "tests/support/console_capture.h"
#include "tests/support/processes.h"
#include "tests/support/display.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <memory>
#include <thread>

using censhuo::testing::ConsoleCapture;

using namespace censhuo;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The test site on 127.0.0.1 with a free port, for the whole binary.
class TestSite {
public:
    static TestSite& instance()
    {
        static TestSite site;
        return site;
    }
    std::string url(const std::string& path) const
    {
        return "http://testsite.localhost:" + std::to_string(port_) + path;
    }

private:
    TestSite()
    {
        sim::mount_testsite(server_);
        // A browser keeps idle connections open, each holding a server thread until its
        // keep-alive ends: enough threads that new requests never queue behind them.
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TestSite()
    {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

using censhuo::testing::has_display;

// A browser this test binary launched; quit when the owner goes away.
struct OwnedBrowser {
    std::shared_ptr<BrowserPage> page;
    explicit OwnedBrowser(LaunchOptions options) : page(BrowserPage::launch(options)) {}
    ~OwnedBrowser()
    {
        if (page) {
            try {
                page->quit();
            } catch (...) {
            }
        }
    }
};

enum class Mode { Headless, Visible };

// One browser per mode for the operation tests; each test works in its own tab.
class BrowserOperations : public ::testing::TestWithParam<Mode> {
protected:
    static std::map<Mode, std::unique_ptr<OwnedBrowser>>& browsers()
    {
        static std::map<Mode, std::unique_ptr<OwnedBrowser>> b;
        return b;
    }
    static void TearDownTestSuite() { browsers().clear(); }

    void SetUp() override
    {
        if (GetParam() == Mode::Visible && !has_display())
            GTEST_SKIP() << "visible browser needs DISPLAY (run under xvfb-run)";
        set_time_scale(1.0);
        auto& slot = browsers()[GetParam()];
        if (!slot) {
            LaunchOptions options;
            options.auto_port = true;
            options.headless = GetParam() == Mode::Headless;
            options.arguments = {"--window-size=1024,768"};
            // Off-screen, as the service browser runs: real clicks must still land.
            if (GetParam() == Mode::Visible)
                options.arguments.push_back("--window-position=-2000,-2000");
            slot = std::make_unique<OwnedBrowser>(options);
        }
        // A browser context of its own per case: nothing a case leaves (cookies,
        // storage, cache) reaches the next.
        browser = slot->page;
        tab = browser->new_isolated_tab("");
    }
    void TearDown() override
    {
        if (tab) {
            try {
                tab->close();
            } catch (...) {
            }
        }
    }
    std::string site(const std::string& path) { return TestSite::instance().url(path); }

    std::shared_ptr<BrowserPage> browser; // the browser's own first tab
    std::shared_ptr<BrowserPage> tab;
};

std::string mode_name(const ::testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::Headless ? "Headless" : "Visible";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Chromium, BrowserOperations, ::testing::Values(Mode::Headless, Mode::Visible), mode_name);

TEST_P(BrowserOperations, NavigateReadUrlHtmlReloadAndRunScripts)
{
    tab->get(site("/elements"));
    EXPECT_EQ(tab->url(), site("/elements"));
    EXPECT_NE(tab->html().find("账号密码不匹配"), std::string::npos);
    EXPECT_EQ(tab->run_js("document.title"), "元素");
    EXPECT_EQ(tab->run_js("return 6 * 7"), 42);
    EXPECT_EQ(tab->run_js("Promise.resolve({a: [1, '二']})"), json({{"a", {1, "二"}}}));
    EXPECT_TRUE(tab->run_js("undefined").is_null());
    EXPECT_THROW(tab->run_js("throw new Error('故意')"), BrowserError);

    tab->run_js("window.marker = 1");
    tab->reload();
    EXPECT_TRUE(tab->run_js("window.marker").is_null());
    EXPECT_TRUE(tab->wait_loaded(5.0));

    tab->scroll_to_bottom();
    EXPECT_GT(tab->run_js("window.scrollY").get<double>(), 1000);
}

// A navigation that fails is a NavigationError with the address and the browser's
// own name for the failure, once the error page has loaded; the tab stays usable.
// An error status that comes with a page of its own is no failure: the page shows.
TEST_P(BrowserOperations, FailedNavigationIsANavigationError)
{
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    struct Case {
        const char* name;
        std::string url;
        const char* error; // nullptr: any text the browser gives
    };
    const Case cases[] = {
        {"connection refused", closed.origin() + "/login", "net::ERR_CONNECTION_REFUSED"},
        {"error status without a page", site("/status?code=502"), "net::ERR_HTTP_RESPONSE_CODE_FAILURE"},
        {"name not found", "http://censhuo-test.invalid/login", nullptr},
        {"no address at all", "登录页面", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            tab->get(c.url);
            ADD_FAILURE() << "no failure";
        } catch (const NavigationError& e) {
            EXPECT_EQ(e.url(), c.url);
            if (c.error) {
                EXPECT_EQ(e.error(), c.error);
            }
            EXPECT_FALSE(e.error().empty());
            EXPECT_EQ(std::string(e.what()), "打开网址失败: " + c.url + " (" + e.error() + ")");
        }
        tab->get(site("/fetch"));
        EXPECT_EQ(tab->url(), site("/fetch"));
    }
    tab->get(site("/status?code=404&body=1"));
    EXPECT_TRUE(tab->find(by_id("error_body"), 5).found());
}

// A tab opened on an address that cannot be loaded is closed, not left behind.
TEST_P(BrowserOperations, NewTabThatCannotLoadIsClosed)
{
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    auto page_count = [&] {
        int n = 0;
        // Kept in a variable: a range over a member of the returned temporary would dangle.
        const json targets = tab->run_cdp("Target.getTargets", json::object());
        for (const auto& t : targets.at("targetInfos"))
            n += t.value("type", "") == "page";
        return n;
    };
    const int before = page_count();
    ASSERT_GE(before, 1);
    EXPECT_THROW(tab->new_tab(closed.origin() + "/list"), NavigationError);
    // The browser drops a closed target from its list a moment after the close.
    int after = page_count();
    for (int i = 0; i < 100 && after != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = page_count();
    }
    EXPECT_EQ(after, before);
}

// A dialog would hold every later command of its tab until that command's
// deadline (30 s); the facility closes each one as it opens, so the script that
// raised it goes on at once with the answer of a cancelled dialog.
TEST_P(BrowserOperations, JavaScriptDialogsAreDismissedAndLogged)
{
    ConsoleCapture console;
    // The alert stops the parser: the page's load waits until it is closed.
    tab->get("data:text/html,<title>t</title><script>alert('on load')</script><p id=after>after the alert</p>");
    const Element after = tab->find(by_id("after"), 1);
    EXPECT_EQ(tab->run_js("alert('during a script'); 'went on'"), "went on");
    EXPECT_EQ(tab->run_js("confirm('continue?')"), false);
    EXPECT_TRUE(tab->run_js("prompt('value?', 'default')").is_null());
    const std::string out = console.take();
    ASSERT_TRUE(after.found());
    EXPECT_EQ(after.text(), "after the alert");
    for (const char* line : {"⚠️ 页面弹出了对话框（alert），已自动关闭: on load\n",
                             "⚠️ 页面弹出了对话框（alert），已自动关闭: during a script\n",
                             "⚠️ 页面弹出了对话框（confirm），已自动关闭: continue?\n",
                             "⚠️ 页面弹出了对话框（prompt），已自动关闭: value?\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_P(BrowserOperations, FindsTheFirstElementByEveryKindOfLocator)
{
    tab->get(site("/elements"));
    struct Case {
        const char* name;
        Locator locator;
        const char* expected_id;
    };
    const std::vector<Case> cases = {
        {"css", css("form input[type=password]"), ""},
        {"xpath", xpath("//button[.//span[text()=\"登录\"]]"), "login_btn"},
        {"attribute equals", attr_equals("name", "name"), "user"},
        {"attribute contains", attr_contains("placeholder", "请输入短信验证码"), ""},
        {"id", by_id("tail"), "tail"},
        {"text", text_contains("尾部"), "tail"},
        {"text of a nested element", text_contains("登录"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element e = tab->find(c.locator, 2);
        ASSERT_TRUE(e.found());
        if (*c.expected_id)
            EXPECT_EQ(e.attr("id").value_or(""), c.expected_id);
    }
    EXPECT_EQ(tab->find(css("form input[type=password]"), 1).attr("name").value_or(""), "pass");
    EXPECT_EQ(tab->find(text_contains("登录"), 1).text(), "登录");

    // Not found is an empty element, not a failure; script text is not element text.
    for (const Locator& missing : {css("#nothing"), xpath("//nothing"), attr_equals("name", "无"), by_id("nope"),
                                   text_contains("只在脚本里"), attr_contains("placeholder", "没有")}) {
        Element e = tab->find(missing, 0.2);
        EXPECT_FALSE(e.found()) << missing.query;
        EXPECT_THROW(e.click(), BrowserError);
    }
    EXPECT_THROW(tab->find(xpath("//div[["), 1), BrowserError);
}

TEST_P(BrowserOperations, ElementTextAttributesOwnTextsAndInnerLookups)
{
    tab->get(site("/elements"));
    Element own = tab->find(by_id("own"));
    ASSERT_TRUE(own);
    // The own text nodes as they are, blanks next to the child elements kept.
    EXPECT_EQ(own.own_texts(), (std::vector<std::string>{"第一段", "  第二段  "}));
    EXPECT_NE(own.text().find("粗体"), std::string::npos);
    EXPECT_EQ(tab->find(by_id("tail")).attr("data-role"), std::optional<std::string>("tail-marker"));
    EXPECT_EQ(tab->find(by_id("tail")).attr("data-missing"), std::nullopt);

    Element form = tab->find(by_id("login"));
    EXPECT_EQ(form.find(attr_equals("name", "pass"), 1).attr("type").value_or(""), "password");
    EXPECT_EQ(form.find(xpath(".//span"), 1).text(), "登录");
    EXPECT_FALSE(form.find(by_id("tail"), 0.2).found()); // outside the form
}

TEST_P(BrowserOperations, ClearTypeAndClick)
{
    tab->get(site("/elements"));
    Element user = tab->find(by_id("user"));
    user.clear();
    user.input("张三");
    user.input("_01");
    EXPECT_EQ(tab->run_js("document.getElementById('user').value"), "张三_01");
    EXPECT_EQ(tab->run_js("window.events"),
              json({"input:", "change:", "input:张三", "change:张三", "input:张三_01", "change:张三_01"}));

    tab->find(by_id("login_btn")).click();
    tab->find(by_id("far")).click(); // needs scrolling into view first
    tab->find(by_id("hidden")).click(); // no box: DOM click
    EXPECT_EQ(tab->run_js("window.clicks"), json({"login_btn:true", "far:true", "hidden:false"}));
}

// Typing is key input the page can trust, as a person's: every event of every
// character isTrusted, the text arrives whole after what the field held, Chinese
// included. The fast path stays script-made, so the two cannot be mixed up.
TEST_P(BrowserOperations, TypedTextIsTrustedKeyInputAndArrivesWhole)
{
    const std::string text = "店铺A_01 张三-Zz9😀";
    tab->get(R"(data:text/html;charset=utf-8,<input id="f" value="pre"><div id="ce" contenteditable="true">x</div>
<input id="off" disabled><script>
window.log = [];
for (const id of ['f', 'ce'])
  for (const type of ['keydown', 'keypress', 'beforeinput', 'input', 'keyup'])
    document.getElementById(id).addEventListener(type, e => log.push(id + ' ' + type + ' ' + e.isTrusted));
</script>)");
    const std::size_t chars = 14; // characters of the text, the emoji one of them
    for (const char* id : {"f", "ce"}) {
        SCOPED_TRACE(id);
        tab->run_js("window.log = []; true");
        tab->find(by_id(id)).type(text);
        const std::string value =
            tab->run_js(std::string("(e => e.value ?? e.textContent)(document.getElementById('") + id + "'))");
        EXPECT_EQ(value, std::string(id == std::string("f") ? "pre" : "x") + text);
        const json log = tab->run_js("window.log");
        std::map<std::string, std::size_t> trusted;
        for (const auto& entry : log) {
            const std::string e = entry.get<std::string>();
            EXPECT_EQ(e.substr(e.size() - 5), " true") << e;
            ++trusted[e.substr(0, e.rfind(' '))];
        }
        const std::string p = std::string(id) + " ";
        for (const char* type : {"keydown", "keyup", "input", "beforeinput"})
            EXPECT_EQ(trusted[p + type], chars) << type << "\n" << log.dump();
    }

    // The fast path: the same text at once, by script.
    tab->run_js("window.log = []; true");
    tab->find(by_id("f")).input("快");
    EXPECT_EQ(tab->run_js("window.log"), json({"f input false"}));

    // A field that takes no focus would send the keys elsewhere: a failure, not lost text.
    EXPECT_THROW(tab->find(by_id("off")).type("x"), BrowserError);
}

// Someone else clicks while the keys go in (the operator finishing a captcha
// beside the login form): the focus moves away in the middle of the text, and
// the field still ends up holding the whole text, the other element none of it.
TEST_P(BrowserOperations, TypingKeepsTheTextWhenTheFocusIsTakenMidway)
{
    tab->get(R"(data:text/html;charset=utf-8,<input id="f" value="x"><input id="other">
<script>
let keys = 0;
document.getElementById('f').addEventListener('keydown', () => {
  if (++keys === 3) document.getElementById('other').focus();
});
</script>)");
    tab->find(by_id("f")).type("secret-9");
    EXPECT_EQ(tab->run_js("document.getElementById('f').value"), "xsecret-9");
    // The key under way when the focus moved went there; none after it.
    EXPECT_LE(tab->run_js("document.getElementById('other').value.length").get<int>(), 1);
}

// Typing is three round trips a key: a long text must not hold a run that was
// asked to stop. The stop ends it between two keys.
TEST_P(BrowserOperations, TypingEndsBetweenKeysOnAStopRequest)
{
    tab->get(R"(data:text/html;charset=utf-8,<input id="f">)");
    const std::size_t length = 3000;
    stop::StopSource source;
    auto typing = std::async(std::launch::async, [&] {
        // The stop a run installs, as the layers below the run see it.
        const stop::detail::CurrentStop scope(source.token());
        tab->find(by_id("f")).type(std::string(length, 'a'));
    });
    auto typed = [&] { return tab->run_js("document.getElementById('f').value.length").get<std::size_t>(); };
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (typed() == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
    EXPECT_THROW(typing.get(), stop::Stopped);
    const std::size_t n = typed();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, length) << "every key was sent after the stop request";
}

TEST_P(BrowserOperations, LongTextGoesInAtOnce)
{
    tab->get(site("/textarea"));
    std::string text;
    for (int i = 1; i <= 5000; ++i)
        text += "第" + std::to_string(i) + "行;;A" + std::to_string(i) + (i < 5000 ? "\n" : "");
    Element ta = tab->find(by_id("ta"));
    ta.clear();
    ta.input(text);
    EXPECT_EQ(tab->run_js("document.getElementById('ta').value"), text);
    EXPECT_EQ(tab->find(by_id("lines")).text(), "5000");
}

TEST_P(BrowserOperations, ThreePagesCapturedInOrderWithTheListenerRestartedBeforeEachClick)
{
    tab->listen_start("/api/list");
    tab->get(site("/list?pages=3"));
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        if (page > 1) {
            tab->listen_start("/api/list");
            Element next = tab->find(text_contains("下一页"), 5);
            ASSERT_TRUE(next);
            next.click();
            tab->scroll_to_bottom();
        }
        auto item = tab->listen_wait(10);
        ASSERT_TRUE(item);
        EXPECT_NE(item->url.find("/api/list?page=" + std::to_string(page)), std::string::npos);
        ASSERT_TRUE(item->response.is_json);
        EXPECT_EQ(item->response.body["page"], page);
        EXPECT_EQ(item->response.body["items"][0]["order"], "P" + std::to_string(page) + "-1");
    }
    EXPECT_TRUE(tab->find(xpath("//button[@id='next']"), 1).attr("disabled").has_value());
    EXPECT_FALSE(tab->listen_wait(0.3).has_value());
}

TEST_P(BrowserOperations, TextJsonRedirectAndBodilessResponses)
{
    tab->get(site("/fetch"));
    tab->listen_start("/api/");
    tab->run_js("fetch('/api/text?n=1'); fetch('/api/json?n=2'); true");
    std::map<std::string, NetworkItem> got;
    for (int i = 0; i < 2; ++i) {
        auto item = tab->listen_wait(5);
        ASSERT_TRUE(item);
        got[item->url.find("/api/text") != std::string::npos ? "text" : "json"] = *item;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got["text"].response.is_json);
    EXPECT_EQ(got["text"].response.body, "纯文本回应 1");
    EXPECT_TRUE(got["json"].response.is_json);
    EXPECT_EQ(got["json"].response.body["名字"], "测试");
    EXPECT_EQ(got["json"].response.status, 200);

    // A redirect yields the final response; a bodiless one does not break the wait.
    tab->listen_start("/api/");
    tab->run_js("(async () => { await (await fetch('/api/empty')).text(); await (await fetch('/api/redirect')).text(); })()");
    auto empty = tab->listen_wait(5);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->response.status, 204);
    EXPECT_EQ(empty->response.body, "");
    auto redirected = tab->listen_wait(5);
    ASSERT_TRUE(redirected);
    EXPECT_NE(redirected->url.find("n=redirected"), std::string::npos);
    EXPECT_EQ(redirected->response.body["n"], "redirected");
}

TEST_P(BrowserOperations, RestartDropsEarlierResponsesAndStepsCollectsUntilQuiet)
{
    tab->get(site("/fetch"));
    tab->listen_start("/api/json");
    tab->run_js("fetch('/api/json?n=old').then(r => r.text())");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tab->listen_start("/api/json");
    tab->run_js("fetch('/api/json?n=new').then(r => r.text())");
    auto item = tab->listen_wait(5);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->response.body["n"], "new");

    tab->listen_clear();
    tab->run_js("for (let i = 0; i < 5; i++) fetch('/api/json?n=' + i).then(r => r.text()); true");
    std::set<std::string> seen;
    tab->listen_steps(1.0, [&](const NetworkItem& it) {
        seen.insert(it.response.body["n"].get<std::string>());
        return true;
    });
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3", "4"}));
    tab->listen_stop();
    EXPECT_THROW(tab->listen_wait(0.1), BrowserError);
}

TEST_P(BrowserOperations, ElementsInsideInnerFrames)
{
    tab->get(site("/frame"));
    // #same shares the page's process; #cross is another site and runs in its own.
    for (const char* selector : {"#same", "#cross"}) {
        SCOPED_TRACE(selector);
        auto frame = tab->frame(selector, 5);
        ASSERT_TRUE(frame);
        Element text = frame->find(by_id("inner_text"), 5);
        ASSERT_TRUE(text);
        EXPECT_EQ(text.text(), "框架内文字");
        Element input = frame->find(css("#inner_input"), 2);
        input.clear();
        input.type("框架输入"); // key input reaches the focused field inside the frame
        EXPECT_EQ(frame->find(by_id("inner_typed"), 2).text(), "框架输入");
        EXPECT_EQ(frame->find(xpath("//input"), 2).attr("id").value_or(""), "inner_input");
        frame->find(text_contains("内部按钮"), 2).click();
        EXPECT_EQ(frame->find(by_id("inner_clicks"), 2).text(), "1"); // a trusted click landed
    }
    EXPECT_FALSE(tab->find(by_id("inner_text"), 0.2).found()); // not in the outer document
    EXPECT_EQ(tab->frame("#no_frame", 0.2), nullptr);
}

TEST_P(BrowserOperations, LateElementFoundByLongWaitButNotByShortOne)
{
    tab->get(site("/late?delay=3"));
    auto start = Clock::now();
    EXPECT_FALSE(tab->find(by_id("late"), 1).found());
    EXPECT_GE(seconds_since(start), 0.95);
    Element late = tab->find(by_id("late"), 10);
    ASSERT_TRUE(late);
    EXPECT_EQ(late.text(), "迟到的元素");
}

TEST_P(BrowserOperations, PageThatReloadsItself)
{
    tab->get(site("/reloading?times=3"));
    // Look-ups go on across the reloads; an HTML read either works or names the reload.
    for (int i = 0; i < 5; ++i) {
        try {
            tab->html();
        } catch (const BrowserError& e) {
            EXPECT_NE(std::string(e.what()).find("页面被刷新"), std::string::npos) << e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(tab->find(by_id("settled"), 10).found());
}

TEST_P(BrowserOperations, TabsOpenTakeAndClose)
{
    auto other = tab->new_tab(site("/fetch"));
    EXPECT_EQ(other->url(), site("/fetch"));
    auto latest = tab->latest_tab();
    EXPECT_EQ(latest->url(), site("/fetch"));
    EXPECT_EQ(latest.get(), other.get());
    other->close();
    EXPECT_THROW(other->html(), BrowserError);
    EXPECT_NE(tab->latest_tab()->url(), site("/fetch"));
    EXPECT_TRUE(tab->alive());
}

TEST_P(BrowserOperations, IsolatedTabsKeepTheirCookiesApartAndCloseWithTheirTabs)
{
    tab->get(site("/fetch"));
    tab->run_js("document.cookie = 'case=1; path=/'");
    // A tab this one opens shares its context and sees the cookie.
    auto sibling = tab->new_tab(site("/fetch"));
    EXPECT_EQ(sibling->run_js("document.cookie").get<std::string>(), "case=1");
    // Another isolated tab and the browser's own tab do not.
    auto other = browser->new_isolated_tab(site("/fetch"));
    EXPECT_EQ(other->run_js("document.cookie").get<std::string>(), "");
    browser->get(site("/fetch"));
    EXPECT_EQ(browser->run_js("document.cookie").get<std::string>(), "");
    other->close();
    // Closing the isolated tab takes the tabs of its context with it.
    tab->close();
    EXPECT_THROW(sibling->html(), BrowserError);
    tab.reset();
    EXPECT_TRUE(browser->alive());
}

// ---- launching, reaching and losing browsers ------------------------------

TEST(BrowserLaunch, TwoBrowsersOnFreePortsAtOnce)
{
    auto a = std::async(std::launch::async, [] {
        LaunchOptions o;
        o.auto_port = true;
        o.headless = true;
        return std::make_unique<OwnedBrowser>(o);
    });
    auto b = std::async(std::launch::async, [] {
        LaunchOptions o;
        o.auto_port = true;
        o.headless = true;
        return std::make_unique<OwnedBrowser>(o);
    });
    auto first = a.get();
    auto second = b.get();
    EXPECT_NE(first->page->debugging_address(), second->page->debugging_address());
    EXPECT_NE(first->page->profile_dir(), second->page->profile_dir());
    first->page->get(TestSite::instance().url("/elements"));
    second->page->get(TestSite::instance().url("/fetch"));
    EXPECT_EQ(first->page->run_js("document.title"), "元素");
    EXPECT_EQ(second->page->run_js("document.title"), "请求");

    // Quitting ends the process and removes the temporary profile.
    auto pid = first->page->process_id();
    std::string profile = first->page->profile_dir();
    ASSERT_TRUE(pid);
    first->page->quit();
    first->page.reset();
    EXPECT_FALSE(launcher::process_running(*pid));
    EXPECT_FALSE(QDir(QString::fromStdString(profile)).exists());
}

TEST(BrowserLaunch, BrowserStartedByAnotherProcessIsReachedAgain)
{
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    censhuo::testing::ChildOptions helper;
    helper.args = {profile.path()};
    const auto launched = censhuo::testing::run_program(censhuo::testing::qbuild_path(BROWSER_LAUNCH_HELPER), helper,
                                                        std::chrono::seconds(60));
    ASSERT_EQ(launched.exit_code, 0) << launched.errors; // the launching process has ended
    ASSERT_FALSE(launched.lines.empty());
    std::string address = launched.lines.front();
    while (!address.empty() && address.back() == '\r')
        address.pop_back();
    ASSERT_FALSE(address.empty());

    auto by_address = BrowserPage::attach(address);
    struct Quit {
        std::shared_ptr<BrowserPage> p;
        ~Quit() { try { p->quit(); } catch (...) {} }
    } guard{by_address};
    by_address->get(TestSite::instance().url("/elements"));
    EXPECT_EQ(by_address->find(by_id("tail")).text(), "尾部文字");

    // The same browser through its profile folder, and a launch on that profile takes it over.
    auto by_profile = BrowserPage::attach_profile(profile.path().toStdString());
    EXPECT_EQ(by_profile->debugging_address(), address);
    EXPECT_EQ(by_profile->url(), TestSite::instance().url("/elements"));
    LaunchOptions again;
    again.user_data_dir = profile.path().toStdString();
    EXPECT_EQ(BrowserPage::launch(again)->debugging_address(), address);
}

// A browser launched to end with its process outlives the thread that launched
// it, and goes when that process is killed outright (no clean-up of ours runs).
TEST(BrowserLaunch, BrowserTiedToItsProcessEndsWhenThatProcessIsKilled)
{
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    censhuo::testing::ChildOptions options;
    options.args = {QStringLiteral("--tied"), profile.path()};
    censhuo::testing::ChildProcess helper(censhuo::testing::qbuild_path(BROWSER_LAUNCH_HELPER), options);
    ASSERT_TRUE(helper.started());
    std::string first_line;
    helper.wait_for_line(
        [&](const std::string& l) {
            first_line = l;
            return true;
        },
        std::chrono::seconds(60));
    std::istringstream line(first_line);
    std::string address;
    long long browser_pid = 0, helper_pid = 0;
    line >> address >> browser_pid >> helper_pid;
    ASSERT_GT(browser_pid, 0) << first_line << helper.errors();
    ASSERT_GT(helper_pid, 0) << first_line;

    // The launching thread has ended: the browser still runs and answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(launcher::process_running(browser_pid));
    EXPECT_TRUE(launcher::http_get(address, "/json/version", 5).has_value());

    launcher::kill_process(helper_pid);
    helper.finish(std::chrono::seconds(10));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (launcher::process_running(browser_pid) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool gone = !launcher::process_running(browser_pid);
    if (!gone)
        launcher::kill_process(browser_pid);
    EXPECT_TRUE(gone) << "the browser outlived the process that launched it";
}

TEST(BrowserLaunch, MissingExecutableAndUnreachableAddressFailClearly)
{
    LaunchOptions o;
    o.browser_path = "/nonexistent/chrome";
    o.auto_port = true;
    EXPECT_THROW(BrowserPage::launch(o), BrowserError);
    EXPECT_THROW(BrowserPage::attach("127.0.0.1:1"), BrowserError);
    QTemporaryDir empty;
    EXPECT_THROW(BrowserPage::attach_profile(empty.path().toStdString()), BrowserError);
}

class BrowserFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_time_scale(1.0);
        LaunchOptions o;
        o.auto_port = true;
        o.headless = true;
        browser = std::make_unique<OwnedBrowser>(o);
        browser->page->get(TestSite::instance().url("/fetch"));
    }
    // Runs a waiting call, causes the fault once it waits, and returns how long after
    // the fault the call failed, and its failure text.
    template <typename Wait, typename Fault>
    std::pair<double, std::string> fail_during(Wait wait, Fault fault)
    {
        auto waiting = std::async(std::launch::async, wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto start = Clock::now();
        fault();
        try {
            waiting.get();
        } catch (const BrowserError& e) {
            return {seconds_since(start), e.what()};
        }
        return {seconds_since(start), "no failure"};
    }
    std::unique_ptr<OwnedBrowser> browser;
};

TEST_F(BrowserFaults, KilledBrowserFailsWaitingCallsWithinASecond)
{
    auto page = browser->page;
    page->listen_start("/api/");
    auto pid = page->process_id();
    ASSERT_TRUE(pid);
    auto [elapsed, text] = fail_during([page] { page->listen_wait(30); }, [&] { launcher::kill_process(*pid); });
    EXPECT_LT(elapsed, 1.0);
    EXPECT_NE(text.find("浏览器连接已断开"), std::string::npos) << text;
    EXPECT_THROW(page->find(by_id("ready"), 5), BrowserError);
    EXPECT_THROW(page->url(), BrowserError);
    EXPECT_FALSE(page->alive());
}

TEST_F(BrowserFaults, CrashedPageFailsWaitingCallsWithinASecond)
{
    auto page = browser->page;
    std::future<void> crash;
    auto [elapsed, text] = fail_during([page] { page->find(by_id("never"), 30); },
                                       [&] {
                                           // Chromium never answers this one: it fails with the page.
                                           crash = std::async(std::launch::async, [page] {
                                               try {
                                                   page->run_cdp("Page.crash");
                                               } catch (const BrowserError&) {
                                               }
                                           });
                                       });
    crash.get();
    EXPECT_LT(elapsed, 1.0);
    EXPECT_NE(text.find("页面已崩溃"), std::string::npos) << text;
    EXPECT_THROW(page->run_js("1"), BrowserError);
    EXPECT_THROW(page->listen_start("/api/"), BrowserError);
    // The browser itself lives on and opens new tabs.
    EXPECT_TRUE(page->alive());
    auto fresh = page->new_tab(TestSite::instance().url("/fetch"));
    EXPECT_EQ(fresh->run_js("document.title"), "请求");
}
