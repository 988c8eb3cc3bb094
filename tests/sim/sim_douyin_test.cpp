// The simulated Douyin shop back end over plain HTTP: the login stages and their
// switches, sessions per cookie jar, the shop name, the list replies with their
// paging, bodies and failure switches.

#include "sim/core/simulator.h"
#include "sim/douyin/douyin_backend.h"

#include "sim_http.h"

#include <gtest/gtest.h>

#include <regex>

using nlohmann::json;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Lets the URL check on kHome ignore case, so "Login" would count as "login" too.
std::string lower(std::string s)
{
    // std::tolower needs a value that fits unsigned char; where char is signed, bytes from 0x80
    // up, as in UTF-8 Chinese text, would arrive negative without the cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A finished sign-in is recognised by a redirect to this path, and pages without a session
// redirect to /login/common instead.
const char* const kHome = "/ffa/mshop/homepage/index";
const char* const kAfterSalesCall = "/after_sale/pc/list?appid=1&_bid=ffa_aftersale";
// Ends in "pageNo=" so that intercept_raw can append the number: page 2 becomes
// "...pageNo=2&pageSize=4".
const char* const kInterceptCall = "/api/ls/pageServiceOrder?hitGray=true&pageNo=";

// GoogleTest builds a new fixture object per test, so switches, sessions and recorded requests do
// not carry over from one test to the next. Clients reach the simulator through its port and the
// Douyin host name, while switches are set directly on its context.
class Douyin : public ::testing::Test {
protected:
    // The shipped data set, so that these tests also hold it to what the notes promise.
    void SetUp() override { start({}); }

    // Can be called again inside a test to swap in another data set, keyed by back end name. The
    // assignment to sim destroys the previous simulator, and clients made earlier keep the port
    // they were built with, so create clients after this call.
    void start(std::map<std::string, json> data)
    {
        censhuo::sim::SimOptions o;
        o.data = std::move(data);
        sim = std::make_unique<censhuo::sim::Simulator>(o);
        sim->add_backend(censhuo::sim::make_douyin_backend());
        sim->start();
        // Built after start() because the Host header has to carry the port of this very
        // simulator.
        host = "douyin.localhost:" + std::to_string(sim->port());
    }

    // Returns a client with an empty cookie jar, so two calls stand for two unrelated browser
    // profiles.
    HostClient profile() { return HostClient(sim->port(), host); }
    void set_switch(const std::string& name, json value) { sim->context().set_switch("douyin", name, std::move(value)); }

    // Signs in; returns the Location of the answer.
    std::string submit(HostClient& c, const std::string& account, const std::string& password,
                       const std::string& captcha = "")
    {
        // Success and refusal both answer 302, so callers have to judge the outcome by the
        // returned Location. The captcha field is sent even when it is empty.
        auto r = c.post_form("/login/common/submit", {{"account", account}, {"password", password}, {"captcha", captcha}});
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 302);
        return r->get_header_value("Location");
    }
    // Works only while the captcha, sms and manual_confirm switches are off; with one of them on,
    // the first answer leads to another stage and the check on kHome fails.
    HostClient logged_in()
    {
        HostClient c = profile();
        EXPECT_EQ(submit(c, "dy_demo_shop", "dy-demo-2025"), kHome);
        return c;
    }

    // Asks for 3 items a page, which splits the 8 records of the default set into pages of 3, 3
    // and 2. A refusal by the shop also comes with status 200, so callers look at "code" in the
    // body.
    json after_sales(HostClient& c, int page)
    {
        auto r = c.post_json(kAfterSalesCall, json{{"page", page}, {"pageSize", 3}}.dump());
        EXPECT_EQ(r->status, 200);
        return json::parse(r->body);
    }
    // With 4 items a page the 9 default records fall into pages of 4, 4 and 1. The raw result is
    // kept for checks on the content type and on the undecoded body.
    httplib::Result intercept_raw(HostClient& c, int page) { return c.get(kInterceptCall + std::to_string(page) + "&pageSize=4"); }
    // An intercept reply as the JSON inside it (a text page holds it as a string literal).
    json intercept(HostClient& c, int page)
    {
        auto r = intercept_raw(c, page);
        EXPECT_EQ(r->status, 200);
        json body = json::parse(r->body);
        // A quoted reply needs two parses: the first yields a JSON string, the second the object
        // written inside it. An ordinary reply is already an object after the first.
        return body.is_string() ? json::parse(body.get<std::string>()) : body;
    }

    std::unique_ptr<censhuo::sim::Simulator> sim;
    std::string host;
};

// Reduces a page of either list to one label per item, so that order and gaps can be compared in
// one go. After-sales items give their shop_order_id, intercept items their serviceOrderId; "null"
// marks an order id that is not a string, and "-" an item with neither id.
std::vector<std::string> order_ids(const json& items)
{
    std::vector<std::string> ids;
    for (const json& r : items) {
        // The keys are tested before they are read because operator[] on a const json must not be
        // given a missing key.
        if (r.contains("order_info") && r["order_info"].is_object() && r["order_info"].contains("shop_order_id"))
            ids.push_back(r["order_info"]["shop_order_id"].is_string() ? r["order_info"]["shop_order_id"].get<std::string>() : "null");
        else if (r.contains("serviceOrderId"))
            ids.push_back(r["serviceOrderId"].get<std::string>());
        else
            ids.push_back("-");
    }
    return ids;
}

} // namespace

TEST_F(Douyin, LoginPageFieldsAndNothingThatLooksLikeAnError)
{
    HostClient c = profile();
    auto r = c.get("/login/common");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(contains(r->body, "<input id=\"dy-account\" name=\"account\" type=\"text\""));
    EXPECT_TRUE(contains(r->body, "<input id=\"dy-password\" name=\"password\" type=\"password\""));
    EXPECT_TRUE(contains(r->body, "<button id=\"dy-login-submit\" type=\"submit\">登录</button>"));
    // The login's first error locator and the captcha locator must find nothing on a clean page.
    EXPECT_FALSE(std::regex_search(r->body, std::regex("class=\"[^\"]*(error|toast|captcha)")));
    EXPECT_FALSE(contains(r->body, "placeholder=\"验证码\""));
}

TEST_F(Douyin, WrongAccountsStayOnTheLoginWithTheirErrorTexts)
{
    // markup is the value for the error_markup switch, location the expected redirect, and element
    // what the page behind that redirect must contain. The last row looks for the text alone, as
    // the div form is already covered by the first row.
    struct Case {
        const char* account;
        const char* password;
        const char* markup;
        const char* location;
        const char* element;
    };
    const Case cases[] = {
        {"dy_demo_shop", "wrong", "div", "/login/common?err=password", "<div class=\"login-error-tip\">密码错误，请重新输入</div>"},
        {"dy_demo_shop", "", "span", "/login/common?err=password", "<span class=\"error-message\">密码错误，请重新输入</span>"},
        {"nobody", "x", "toast", "/login/common?err=account", "<div class=\"dy-toast\">账号不存在，请检查后再登录</div>"},
        // The password-free account refuses a typed password.
        {"dy_nopass_shop", "typed", "div", "/login/common?err=password", "密码错误"},
    };
    for (const Case& k : cases) {
        set_switch("error_markup", k.markup);
        HostClient c = profile();
        const std::string location = submit(c, k.account, k.password);
        EXPECT_EQ(location, k.location) << k.account;
        // A refused sign-in must leave the jar empty, otherwise the profile could look half logged
        // in on its next request.
        EXPECT_TRUE(c.cookies().empty()) << k.account;
        auto page = c.get(location);
        EXPECT_TRUE(contains(page->body, k.element)) << k.account << " " << k.markup;
    }
    auto logins = sim->received("douyin", "login");
    ASSERT_EQ(logins.size(), 4u);
    // Index 2 is the third row, the unknown account. Comparing the whole item shows that the
    // record holds the user name and the outcome and no further field.
    EXPECT_EQ(logins[2]["item"], (json{{"username", "nobody"}, {"ok", false}}));
    EXPECT_FALSE(contains(logins.dump(), "wrong")); // never the password

    // A forced text shows whatever happens.
    set_switch("error_text", "网络异常，请重试");
    set_switch("error_markup", "toast");
    // A fresh profile without an err parameter sees the text, so it comes from the switch and not
    // from an earlier failed sign-in.
    EXPECT_TRUE(contains(profile().get("/login/common")->body, "<div class=\"dy-toast\">网络异常，请重试</div>"));
}

TEST_F(Douyin, SessionsAreKeptPerCookieJar)
{
    HostClient a = logged_in();
    // The logged-in home page: no "login" in its URL, the shop name where the run reads it.
    EXPECT_FALSE(contains(lower(kHome), "login"));
    // Reuses the jar filled by logged_in(); the session cookie is what turns the redirect into a
    // 200 here.
    auto home = a.get(kHome);
    ASSERT_EQ(home->status, 200);
    EXPECT_TRUE(contains(home->body, "<div class=\"index_userName__16Isl\">示例抖店</div>"));

    // A kept session goes straight on from the login page.
    auto again = a.get("/login/common");
    EXPECT_EQ(again->status, 302);
    EXPECT_EQ(again->get_header_value("Location"), kHome);

    // Another profile holds nothing.
    HostClient b = profile();
    EXPECT_EQ(b.get("/login/common")->status, 200);
    EXPECT_EQ(b.get(kHome)->get_header_value("Location"), "/login/common");

    // The password-free account signs in with an empty password.
    HostClient n = profile();
    EXPECT_EQ(submit(n, "dy_nopass_shop", ""), kHome);
    EXPECT_TRUE(contains(n.get(kHome)->body, ">免密示例店</div>"));

    // Logging out ends only that profile's session.
    a.get("/passport/logout");
    EXPECT_EQ(a.get("/login/common")->status, 200);
    EXPECT_EQ(n.get("/login/common")->status, 302);

    // A reset drops every session.
    sim->reset();
    // Nothing removed the cookie from n's jar, so this redirect shows that the simulator itself
    // has forgotten the session.
    EXPECT_EQ(n.get(kHome)->get_header_value("Location"), "/login/common");
}

// Walks one client through captcha, code and manual confirmation in that order. The same client is
// used throughout, since the cookies gained at one stage have to reach the next; the home page
// stays closed until the last step.
TEST_F(Douyin, CaptchaCodeAndManualConfirmStages)
{
    set_switch("captcha", true);
    set_switch("sms", true);
    set_switch("manual_confirm", true);
    HostClient c = profile();
    auto page = c.get("/login/common");
    EXPECT_TRUE(contains(page->body, "<div class=\"captcha-verify-panel\""));

    // Without the captcha the sign-in does not go on, whatever the account.
    EXPECT_EQ(submit(c, "dy_demo_shop", "dy-demo-2025"), "/login/common?err=captcha");
    // An attempt stopped at the captcha is not recorded as a login, so the account was not judged
    // yet.
    EXPECT_TRUE(sim->received("douyin", "login").empty());

    EXPECT_EQ(submit(c, "dy_demo_shop", "dy-demo-2025", "ok"), "/login/common/verify");
    auto verify = c.get("/login/common/verify");
    EXPECT_TRUE(contains(verify->body, "placeholder=\"验证码\""));
    // Half-way stages are no login yet.
    EXPECT_EQ(c.get(kHome)->get_header_value("Location"), "/login/common");
    // Asking for the confirm page while the code is still due leads back to the start, so that
    // stage cannot be skipped.
    EXPECT_EQ(c.get("/Login/Confirm")->get_header_value("Location"), "/login/common");

    // A wrong code keeps the stage open: the right code sent next by the same client is accepted
    // without signing in again.
    auto wrong = c.post_form("/login/common/verify", {{"code", "000000"}});
    EXPECT_EQ(wrong->get_header_value("Location"), "/login/common/verify?err=1");
    EXPECT_TRUE(contains(c.get("/login/common/verify?err=1")->body, "验证码错误，请重试"));

    auto right = c.post_form("/login/common/verify", {{"code", "135790"}});
    EXPECT_EQ(right->get_header_value("Location"), "/Login/Confirm");
    EXPECT_TRUE(contains(c.get("/Login/Confirm")->body, "<button id=\"dy-confirm\" type=\"submit\">我已确认登录</button>"));
    // The right code alone is not enough; with manual_confirm on, the session opens after the POST
    // to /Login/Confirm.
    EXPECT_EQ(c.get(kHome)->get_header_value("Location"), "/login/common");

    auto confirmed = c.post_form("/Login/Confirm", {});
    EXPECT_EQ(confirmed->get_header_value("Location"), kHome);
    EXPECT_EQ(c.get(kHome)->status, 200);

    auto sms = sim->received("douyin", "sms");
    // One record for the wrong code and one for the right one, in the order they were sent.
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_EQ(sms[0]["item"]["ok"], false);
    EXPECT_EQ(sms[1]["item"]["ok"], true);
    EXPECT_EQ(sim->received("douyin", "confirm").size(), 1u);
}

// Switches act on the next page request of a session that already exists, so a single login serves
// for the whole test.
TEST_F(Douyin, ShopNameAndTabSwitches)
{
    HostClient c = logged_in();
    const std::string normal = "<div class=\"index_userName__16Isl\">示例抖店</div>";
    set_switch("shop_name", "missing");
    std::string body = c.get(kHome)->body;
    // "missing" drops the class but keeps the visible name, so a locator by class fails while the
    // text is still there. "empty" does the reverse: the element is found and holds no text.
    EXPECT_FALSE(contains(body, "index_userName__16Isl"));
    EXPECT_TRUE(contains(body, ">示例抖店</div>"));
    set_switch("shop_name", "empty");
    EXPECT_TRUE(contains(c.get(kHome)->body, "<div class=\"index_userName__16Isl\"></div>"));

    set_switch("shop_name", "normal");
    auto list = c.get("/ffa/merchant-aftersale-workbench/aftersale/list");
    ASSERT_EQ(list->status, 200);
    EXPECT_TRUE(contains(list->body, normal));
    EXPECT_TRUE(contains(list->body, ">全部待收货/发货</div>"));
    set_switch("after_sales_tab", false);
    EXPECT_FALSE(contains(c.get("/ffa/merchant-aftersale-workbench/aftersale/list")->body, "全部待收货/发货"));

    // The list pages need a login.
    HostClient other = profile();
    EXPECT_EQ(other.get("/ffa/logistics/logistics/interceptModule")->get_header_value("Location"), "/login/common");
}

TEST_F(Douyin, AfterSalesPagesOfTheDefaultSet)
{
    HostClient c = logged_in();
    // Labels as order_ids() builds them. Page 2 holds the odd records on purpose for this check:
    // an order id that is not a string, a normal one, and an item without an order id.
    const std::vector<std::vector<std::string>> expected = {
        {"6921000000000000101", "6921000000000000102", "6921000000000000103"},
        {"null", "6921000000000000105", "-"},
        {"6921000000000000107", "6921000000000000108"},
    };
    for (int p = 1; p <= 3; ++p) {
        json body = after_sales(c, p);
        EXPECT_EQ(body["code"], 0);
        EXPECT_EQ(body["data"]["total"], 8);
        // Pages count from 1 and the table from 0, hence p - 1.
        EXPECT_EQ(order_ids(body["data"]["items"]), expected[p - 1]) << p;
    }
    // A page past the end is an empty list and not a failure: after_sales() still sees status 200.
    EXPECT_TRUE(after_sales(c, 4)["data"]["items"].empty());
    auto pages = sim->received("douyin", "list");
    // The empty fourth page is recorded too. Index 2 is therefore the request for page 3.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[2]["item"], (json{{"list", "after_sales"}, {"page", 3}}));

    // Without a login: a refusal with a code that is not 0.
    HostClient other = profile();
    json refused = after_sales(other, 1);
    EXPECT_NE(refused["code"], 0);
    EXPECT_TRUE(refused["data"].is_null());
}

// The three pages of 4, 4 and 1 items arrive in three different shapes, so a reader of this list
// has to handle each of them within one run.
TEST_F(Douyin, InterceptPagesOfTheDefaultSet)
{
    HostClient c = logged_in();
    // Page 1: JSON with code 0.
    auto r1 = intercept_raw(c, 1);
    EXPECT_TRUE(contains(r1->get_header_value("Content-Type"), "application/json"));
    json p1 = json::parse(r1->body);
    EXPECT_EQ(p1["code"], 0);
    EXPECT_EQ(p1["data"]["total"], 9);
    EXPECT_EQ(p1["data"]["pageSize"], 4);
    EXPECT_EQ(order_ids(p1["data"]["list"]), (std::vector<std::string>{"S0201", "S0202", "S0203", "S0204"}));

    // Page 2: text/plain holding the reply as a JSON string.
    auto r2 = intercept_raw(c, 2);
    EXPECT_TRUE(contains(r2->get_header_value("Content-Type"), "text/plain"));
    // The first parse gives only a string; the reply's fields become reachable after parsing that
    // string once more.
    json outer = json::parse(r2->body);
    ASSERT_TRUE(outer.is_string());
    json p2 = json::parse(outer.get<std::string>());
    EXPECT_EQ(p2["code"], 0);
    EXPECT_EQ(order_ids(p2["data"]["list"]), (std::vector<std::string>{"S0205", "S0206", "S0207", "S0208"}));

    // Page 3: errno 0 and no code.
    json p3 = intercept(c, 3);
    EXPECT_FALSE(p3.contains("code"));
    EXPECT_EQ(p3["errno"], 0);
    EXPECT_EQ(order_ids(p3["data"]["list"]), (std::vector<std::string>{"S0209"}));
}

// A switch holds until it is set again, so the order matters. after_sales_fail_page stays at 2 to
// the end, which does no harm because the later after-sales calls ask for page 1.
TEST_F(Douyin, FailureAndBodySwitches)
{
    HostClient c = logged_in();

    set_switch("after_sales_fail_page", 2);
    EXPECT_EQ(after_sales(c, 1)["code"], 0);
    EXPECT_EQ(after_sales(c, 2), (json{{"code", 1}, {"msg", "系统繁忙，请稍后再试"}, {"data", nullptr}}));
    set_switch("fail_msg", false);
    // false removes the msg field altogether, and a string replaces its text. Comparing the whole
    // object would reveal an extra or an empty msg.
    EXPECT_EQ(after_sales(c, 2), (json{{"code", 1}, {"data", nullptr}}));
    set_switch("intercept_fail_page", 1);
    set_switch("fail_msg", "请求过于频繁");
    EXPECT_EQ(intercept(c, 1), (json{{"code", 1}, {"msg", "请求过于频繁"}, {"data", nullptr}}));
    // Page 0 is never requested, so this turns the failure off again for the checks on page 1
    // below.
    set_switch("intercept_fail_page", 0);

    struct Body {
        const char* mode;
        const char* content_type;
        bool json_object;
        bool json_string;
    };
    // "plain" changes just the content type, "quoted" wraps the object in a JSON string, and
    // "broken" gives a body that parses as neither.
    const Body bodies[] = {
        {"json", "application/json", true, false},
        {"plain", "text/plain", true, false},
        {"quoted", "text/plain", false, true},
        {"broken", "text/plain", false, false},
    };
    for (const Body& b : bodies) {
        set_switch("after_sales_body", b.mode);
        auto r = c.post_json(kAfterSalesCall, R"({"page":1})");
        EXPECT_TRUE(contains(r->get_header_value("Content-Type"), b.content_type)) << b.mode;
        // With exceptions off, a body that cannot be parsed yields a discarded value, for which
        // is_object() and is_string() are both false; that is what the "broken" row expects.
        json parsed = json::parse(r->body, nullptr, false);
        EXPECT_EQ(parsed.is_object(), b.json_object) << b.mode;
        EXPECT_EQ(parsed.is_string(), b.json_string) << b.mode;
        if (b.json_string) {
            EXPECT_EQ(json::parse(parsed.get<std::string>())["code"], 0);
        }
    }
    // Back to a plain object, because after_sales() parses once and the errno check below needs to
    // read fields.
    set_switch("after_sales_body", "json");

    set_switch("after_sales_errno", true);
    json errno_only = after_sales(c, 1);
    EXPECT_FALSE(errno_only.contains("code"));
    EXPECT_EQ(errno_only["errno"], 0);
    set_switch("intercept_errno", true);
    EXPECT_FALSE(intercept(c, 1).contains("code"));

    // What intercept replies report as their size.
    struct Sizes {
        json total, page_size;
        bool has_total, has_page_size;
    };
    // 25 and 10 differ from the real 9 and 4, so the reply must be repeating the switches. "omit"
    // removes a field, which is why its value is compared only when the flag says it is present. A
    // page size of 0 is reported as it stands.
    const Sizes sizes[] = {{25, 10, true, true}, {"omit", "omit", false, false}, {9, 0, true, true}};
    for (const Sizes& s : sizes) {
        set_switch("intercept_total", s.total);
        set_switch("intercept_page_size", s.page_size);
        json data = intercept(c, 1)["data"];
        EXPECT_EQ(data.contains("total"), s.has_total);
        EXPECT_EQ(data.contains("pageSize"), s.has_page_size);
        if (s.has_total) {
            EXPECT_EQ(data["total"], s.total);
        }
        if (s.has_page_size) {
            EXPECT_EQ(data["pageSize"], s.page_size);
        }
        EXPECT_EQ(data["list"].size(), 4u); // the pages themselves keep the data set's size
    }
}

TEST_F(Douyin, DataSetFailedAndTextPagesAndListPageSettings)
{
    // Taken as a copy, so the edits leave the running simulator alone and the set survives when
    // start() replaces it.
    json set = sim->context().data("douyin");
    set["after_sales"]["failed_pages"] = {2};
    set["after_sales"]["text_pages"] = {3};
    start({{"douyin", set}});
    HostClient c = logged_in();
    // The failure comes from failed_pages in the data set; no switch is set in this new simulator
    // up to here.
    EXPECT_EQ(after_sales(c, 2)["code"], 1);
    auto r = c.post_json(kAfterSalesCall, R"({"page":3})");
    EXPECT_TRUE(json::parse(r->body).is_string());

    // The list page's script is told its pager and its silent page.
    set_switch("intercept_pager", "text");
    set_switch("intercept_silent_page", 2);
    set_switch("button_disabled_class", "Is-Disabled");
    std::string page = c.get("/ffa/logistics/logistics/interceptModule")->body;
    // The settings are looked up as JSON text in the HTML, so key order does not matter but
    // spacing does.
    EXPECT_TRUE(contains(page, "\"pager\":\"text\""));
    EXPECT_TRUE(contains(page, "\"silentPage\":2"));
    EXPECT_TRUE(contains(page, "\"buttonDisabledClass\":\"Is-Disabled\""));
    EXPECT_TRUE(contains(page, "\"loadOnStart\":true"));
    // The two list pages differ: the intercept page loads its list by itself, the after-sales page
    // does not.
    EXPECT_TRUE(contains(c.get("/ffa/merchant-aftersale-workbench/aftersale/list")->body, "\"loadOnStart\":false"));
    // A silent page is still answered (late): it is the page's script that gives up on it.
    EXPECT_EQ(intercept(c, 2)["code"], 0);
}
