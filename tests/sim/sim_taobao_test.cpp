// The simulated Taobao seller back end over plain HTTP: its three hosts, the
// login page's locators, the login stages, sessions per profile, the seller
// pages' switches and the dispute list API with its failure switches.

#include "sim/core/simulator.h"
#include "sim/taobao/taobao_backend.h"

#include "sim_http.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

using nlohmann::json;

namespace {

// These must match an account in taobao.json, because the simulator runs on the default data set.
constexpr const char* kUser = "tb_demo_shop";
constexpr const char* kPassword = "tb-demo-2025";
// Serves both as the tabStatus sent to the API and as the key into the data set's "lists", so the
// expected items can be looked up with the same name.
constexpr const char* kConfirmTab = "WAIT_SELLER_CONFIRM_GOODS";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One browser profile: a cookie jar per host, as a browser keeps host-only cookies.
struct Profile {
    // The jars are separate, so a login on one host is unknown to the next. The session crosses
    // from login to seller through the ticket in a URL, and from seller to api through the token
    // in the list page.
    HostClient login, seller, api;
    // One port serves the three hosts; the back end tells them apart by the Host header.
    Profile(int port)
        : login(port, "tblogin.localhost:" + std::to_string(port)),
          seller(port, "tbseller.localhost:" + std::to_string(port)),
          api(port, "tbapi.localhost:" + std::to_string(port))
    {
    }
};

// A new simulator per test keeps switches, sessions and recorded requests apart. A test usually
// makes a Profile, takes it through log_in(), and then reads the seller pages or fetches a token
// with api_token() for calls through list().
class Taobao : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<censhuo::sim::Simulator>(); // the default data set
        sim->add_backend(censhuo::sim::make_taobao_backend());
        sim->start();
        port = sim->port();
        seller_origin = sim->origin("tbseller");
    }

    void set_switch(const std::string& name, json value) { sim->context().set_switch("taobao", name, std::move(value)); }

    // Reads the file itself, so expected values do not come from the simulator under test.
    json data() const
    {
        std::ifstream in(censhuo::sim::default_data_folder() / "taobao.json");
        return json::parse(in);
    }

    // Follows a seller-host URL (the ticket) with the profile's seller jar.
    std::string seller_path(const std::string& url)
    {
        EXPECT_EQ(url.rfind(seller_origin, 0), 0u) << url;
        return url.substr(seller_origin.size());
    }

    // Logs a profile in through the stages the switches ask for (the slider
    // completed, the right SMS code sent) and takes the ticket to the seller host.
    void log_in(Profile& p)
    {
        auto r = p.login.post_form("/newlogin/login.do", {{"fm-login-id", kUser}, {"fm-login-password", kPassword}});
        // The ASSERT_ macros return from this helper and not from the test that called it, and
        // they compile only while the helper returns void.
        ASSERT_EQ(r->status, 302);
        std::string location = r->get_header_value("Location");
        // Follows the redirects for as long as they name a stage. With slider and sms both on, the
        // locations are /newlogin/slider, /newlogin/sms and then the ticket URL, which starts with
        // the seller origin and ends the loop after two steps. The limit of 3 stops a stage that
        // keeps returning to itself.
        for (int step = 0; step < 3 && location.rfind("/newlogin/", 0) == 0; ++step) {
            if (location == "/newlogin/slider")
                r = p.login.post_form("/newlogin/slider", {});
            else
                r = p.login.post_form("/newlogin/sms", {{"code", data()["sms_code"].get<std::string>()}});
            ASSERT_EQ(r->status, 302);
            location = r->get_header_value("Location");
        }
        // The ticket is redeemed by the seller client, so the seller session's cookie ends up in
        // the jar that later page requests use.
        auto t = p.seller.get(seller_path(location));
        ASSERT_EQ(t->status, 302);
        EXPECT_EQ(t->get_header_value("Location"), "/home.htm");
    }

    // The token sits in the refund list page, so the profile must be logged in first; without a
    // session the page is a redirect and the status check fails. An empty string is returned when
    // no token is found.
    std::string api_token(Profile& p)
    {
        auto r = p.seller.get(censhuo::sim::kTaobaoRefundListPath);
        EXPECT_EQ(r->status, 200);
        std::smatch m;
        std::regex token("\"token\":\"([0-9a-f]+)\"");
        EXPECT_TRUE(std::regex_search(r->body, m, token));
        return m.size() > 1 ? m[1].str() : "";
    }

    httplib::Result list(Profile& p, const std::string& token, const json& query)
    {
        // The api client takes no part in the login, so it is the token in the URL that ties a
        // call to a session. The query travels as JSON text in the form field "data".
        return p.api.post_form(std::string(censhuo::sim::kTaobaoDisputeApiPrefix) + "1.0/?api=x&token=" + token,
                               {{"data", query.dump()}});
    }

    std::unique_ptr<censhuo::sim::Simulator> sim;
    int port = 0;
    std::string seller_origin;
};

} // namespace

TEST_F(Taobao, ThreeHostsAndTheLoginLabelOnlyOnTheLoginHost)
{
    std::map<std::string, std::string> settings;
    for (const auto& [name, value] : censhuo::sim::endpoint_settings(port))
        settings[name] = value;
    const std::string login = settings["CENSHUO_TAOBAO_LOGIN_ORIGIN"];
    const std::string host = login.substr(login.find("://") + 3);
    const std::string label = host.substr(0, host.find('.'));
    EXPECT_EQ(label, "tblogin");
    // A browser run takes the label's absence from the URL as the sign that the login is over, so
    // the seller and API hosts must not contain it.
    EXPECT_FALSE(contains(settings["CENSHUO_TAOBAO_SELLER_ORIGIN"], label));
    EXPECT_FALSE(contains(settings["CENSHUO_TAOBAO_API_HOST"], label));
    EXPECT_EQ(settings["CENSHUO_TAOBAO_SELLER_ORIGIN"], seller_origin);
    EXPECT_EQ(settings["CENSHUO_TAOBAO_API_HOST"], "tbapi.localhost:" + std::to_string(port));

    Profile p(port);
    EXPECT_EQ(p.login.get("/")->status, 200);
    auto seller = p.seller.get(censhuo::sim::kTaobaoRefundListPath);
    EXPECT_EQ(seller->status, 302); // not logged in: off to the login page
    EXPECT_EQ(seller->get_header_value("Location"), sim->origin("tblogin") + "/");
    // The API host answers an unknown API with its own error body and a 404, not with a redirect
    // to the login.
    auto api = p.api.get("/h5/other.api/1.0/");
    EXPECT_EQ(api->status, 404);
    EXPECT_TRUE(contains(api->body, "FAIL_SYS_API_NOT_FOUNDED"));
}

TEST_F(Taobao, LoginPageCarriesTheLocatorsAndTheMessageFrame)
{
    Profile p(port);
    auto r = p.login.get("/");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(contains(r->body, "id=\"fm-login-id\""));
    EXPECT_TRUE(contains(r->body, "id=\"fm-login-password\""));
    EXPECT_TRUE(std::regex_search(r->body, std::regex("<button[^>]*>登录</button>"))); // "登录" is the button's own text
    EXPECT_TRUE(contains(r->body, "<iframe id=\"alibaba-login-box\" src=\"/newlogin/message\">"));
    // The first page must show neither the SMS field nor a slider, since their presence is what
    // tells a browser run which stage it is in.
    EXPECT_FALSE(contains(r->body, "请输入短信验证码"));
    EXPECT_FALSE(std::regex_search(r->body, std::regex("class=\"[^\"]*slider")));
    EXPECT_FALSE(contains(p.login.get("/newlogin/message")->body, "账密错误"));

    // Removes the form and its button but leaves the message frame, so finding the frame does not
    // prove that one can log in.
    set_switch("login_form", false);
    auto closed = p.login.get("/");
    EXPECT_FALSE(contains(closed->body, "fm-login-id"));
    EXPECT_FALSE(contains(closed->body, "<button"));
    EXPECT_TRUE(contains(closed->body, "alibaba-login-box"));
}

TEST_F(Taobao, WrongPasswordShowsTheErrorInsideTheFrame)
{
    Profile p(port);
    auto r = p.login.post_form("/newlogin/login.do", {{"fm-login-id", kUser}, {"fm-login-password", "wrong"}});
    // A wrong password is answered with 302 as well; the err parameter in Location is what sets it
    // apart from a success.
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/?err=1");
    EXPECT_TRUE(p.login.cookies().empty());
    auto page = p.login.get("/?err=1");
    EXPECT_TRUE(contains(page->body, "<iframe id=\"alibaba-login-box\" src=\"/newlogin/message?err=1\">"));
    EXPECT_TRUE(contains(page->body, "id=\"fm-login-id\"")); // the form again
    auto frame = p.login.get("/newlogin/message?err=1");
    // Blanks and line feeds around the text, kept by the rendering.
    EXPECT_TRUE(contains(frame->body, ">\n    账密错误，请重新输入    \n</div>"));
    EXPECT_TRUE(contains(frame->body, "white-space:pre-wrap"));

    // The forced text appears without err=1 and exactly as given: two blanks on either side, and
    // none of the default padding added.
    set_switch("error_text", "  账密错误：账户已冻结  ");
    EXPECT_TRUE(contains(p.login.get("/newlogin/message")->body, ">  账密错误：账户已冻结  </div>"));

    const json logins = sim->received("taobao", "login");
    // One record for the single POST; loading the page and the frame adds none.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["item"], json({{"username", kUser}, {"ok", false}}));
    EXPECT_FALSE(contains(logins.dump(), "wrong"));
}

TEST_F(Taobao, StagesBySwitchThenTheSellerHost)
{
    struct Case {
        bool slider, sms;
        std::vector<std::string> stages;
    };
    // Covers the four combinations of the two switches. stages lists the redirects in the order
    // they must come, the slider before the SMS code.
    const std::vector<Case> cases = {
        {false, false, {}},
        {false, true, {"/newlogin/sms"}},
        {true, false, {"/newlogin/slider"}},
        {true, true, {"/newlogin/slider", "/newlogin/sms"}},
    };
    const std::string code = data()["sms_code"];
    for (const Case& c : cases) {
        SCOPED_TRACE("slider " + std::to_string(c.slider) + " sms " + std::to_string(c.sms));
        // Drops the records and sessions of the previous case, so the counts at the end of the
        // loop belong to this case alone. The switches are set after it.
        sim->reset();
        set_switch("slider", c.slider);
        set_switch("sms", c.sms);
        Profile p(port);
        auto r = p.login.post_form("/newlogin/login.do", {{"fm-login-id", kUser}, {"fm-login-password", kPassword}});
        ASSERT_EQ(r->status, 302);
        std::string location = r->get_header_value("Location");
        // A stage cannot be skipped: the seller host knows no session before the end.
        EXPECT_EQ(p.seller.get("/home.htm")->status, 302);
        for (const std::string& stage : c.stages) {
            // The redirect has to name the stage the table expects next; ASSERT_ ends the test
            // here because the later steps would post to the wrong form.
            ASSERT_EQ(location, stage);
            auto page = p.login.get(stage);
            ASSERT_EQ(page->status, 200);
            if (stage == "/newlogin/slider") {
                EXPECT_TRUE(contains(page->body, "<div id=\"nc_1_wrapper\" class=\"nc-container baxia-slider\">"));
                EXPECT_TRUE(contains(page->body, "id=\"nc_1_n1z\""));
                EXPECT_EQ(p.login.get("/newlogin/sms")->status, 302); // not before the slider
                // The simulated slider needs no data: an empty POST counts as completed.
                r = p.login.post_form("/newlogin/slider", {});
            } else {
                EXPECT_TRUE(contains(page->body, "placeholder=\"请输入短信验证码\""));
                // A wrong code is tried first and must leave the stage open, so that the right
                // code is still accepted afterwards.
                auto wrong = p.login.post_form("/newlogin/sms", {{"code", "000000"}});
                EXPECT_EQ(wrong->get_header_value("Location"), "/newlogin/sms?err=1");
                EXPECT_TRUE(contains(p.login.get("/newlogin/sms?err=1")->body, "验证码错误"));
                r = p.login.post_form("/newlogin/sms", {{"code", code}});
            }
            ASSERT_EQ(r->status, 302);
            location = r->get_header_value("Location");
        }
        // Only the prefix is compared, because the ticket after it differs from login to login.
        ASSERT_EQ(location.rfind(seller_origin + "/login/st?ticket=", 0), 0u) << location;
        EXPECT_FALSE(contains(location, "tblogin"));
        const std::string ticket_path = seller_path(location);
        auto t = p.seller.get(ticket_path);
        ASSERT_EQ(t->status, 302);
        EXPECT_EQ(t->get_header_value("Location"), "/home.htm");
        auto home = p.seller.get("/home.htm");
        ASSERT_EQ(home->status, 200);
        EXPECT_TRUE(contains(home->body, "示例淘宝店"));
        // A ticket works once.
        Profile other(port);
        // A new profile is used so that p's session cannot explain the answer: with an empty jar,
        // a spent ticket leads back to the login page.
        EXPECT_EQ(other.seller.get(ticket_path)->get_header_value("Location"), sim->origin("tblogin") + "/");

        EXPECT_EQ(sim->received("taobao", "slider").size(), c.slider ? 1u : 0u);
        // Two records when SMS is on, the wrong code and the right one.
        EXPECT_EQ(sim->received("taobao", "sms").size(), c.sms ? 2u : 0u);
    }
}

// Profile a keeps its jars throughout while the simulator's state changes around it, so the
// different answers come from the session's state and not from lost cookies.
TEST_F(Taobao, KeptSessionGoesOnToTheSellerHostPerProfile)
{
    // Leaves a login without stages, which is all the session checks need.
    set_switch("sms", false);
    Profile a(port);
    log_in(a);
    auto again = a.login.get("/");
    ASSERT_EQ(again->status, 302);
    // The login host still knows a and issues a ticket without asking for the password.
    EXPECT_EQ(again->get_header_value("Location").rfind(seller_origin + "/login/st?ticket=", 0), 0u);
    EXPECT_EQ(sim->received("taobao", "kept_session").size(), 1u);

    // A second profile holds no login.
    Profile b(port);
    EXPECT_EQ(b.login.get("/")->status, 200);
    EXPECT_EQ(b.seller.get("/home.htm")->status, 302);

    // An expired session: the form again, the seller host sends the profile to
    // the login, the API refuses.
    const std::string token = api_token(a);
    // The token was fetched before this switch on purpose: afterwards the list page is a redirect
    // and carries no token.
    set_switch("session_expired", true);
    EXPECT_EQ(a.login.get("/")->status, 200);
    EXPECT_EQ(a.seller.get(censhuo::sim::kTaobaoRefundListPath)->status, 302);
    auto refused = list(a, token, {{"currentPage", 1}, {"pageSize", 20}, {"tabStatus", kConfirmTab}});
    EXPECT_EQ(json::parse(refused->body)["ret"][0], "FAIL_SYS_SESSION_EXPIRED::Session过期");

    // Null takes the switch back. The same cookies work again at once, so the sessions had been
    // refused but not deleted.
    set_switch("session_expired", nullptr);
    EXPECT_EQ(a.seller.get("/home.htm")->status, 200);
    sim->reset(); // sessions dropped
    EXPECT_EQ(a.seller.get("/home.htm")->status, 302);
    EXPECT_EQ(a.login.get("/")->status, 200);
}

TEST_F(Taobao, ShopNameAndFilterTabBySwitch)
{
    set_switch("sms", false);
    Profile p(port);
    log_in(p);

    struct ShopCase {
        const char* mode;
        const char* html;
    };
    // The fragments are exact, line feeds included. "normal" puts a level badge inside the name's
    // element and "split" breaks the name with an icon, so a reader must join the element's own
    // texts and leave out its children; "empty" has the badge and no name.
    const ShopCase shops[] = {
        {"normal", "<div class=\"shopName--a1Bc\">\n  示例淘宝店\n  <span class=\"shopLevel--k2Yx\">金牌卖家</span></div>"},
        {"split", "<div class=\"shopName--a1Bc\">\n  示例<i class=\"icon--v\">▾</i>淘宝店\n</div>"},
        {"empty", "<div class=\"shopName--a1Bc\"><span class=\"shopLevel--k2Yx\">金牌卖家</span></div>"},
        {"missing", "<div class=\"userNick--q8Rt\">示例淘宝店</div>"},
    };
    for (const ShopCase& c : shops) {
        set_switch("shop_name", c.mode);
        for (const char* path : {"/home.htm", censhuo::sim::kTaobaoRefundListPath}) {
            auto r = p.seller.get(path);
            ASSERT_EQ(r->status, 200);
            EXPECT_TRUE(contains(r->body, c.html)) << c.mode << " " << path;
            // Compares two truth values: the class must be absent in the "missing" case and
            // present in the other three.
            EXPECT_EQ(contains(r->body, "shopName"), std::string(c.mode) != "missing") << c.mode;
        }
    }

    struct TabCase {
        const char* mode;
        const char* html; // how "待商家收货" appears, or nullptr when it does not
    };
    const TabCase tabs[] = {
        {"radio", "<span class=\"next-radio-label\">待商家收货</span>"},
        {"label", "<label class=\"tab-label\" data-tab=\"WAIT_SELLER_CONFIRM_GOODS\">待商家收货</label>"},
        {"span", "<span class=\"tab-text\" data-tab=\"WAIT_SELLER_CONFIRM_GOODS\">待商家收货</span>"},
        {"missing", nullptr},
    };
    for (const TabCase& c : tabs) {
        set_switch("filter_tab", c.mode);
        auto r = p.seller.get(censhuo::sim::kTaobaoRefundListPath);
        ASSERT_EQ(r->status, 200);
        // Counts the occurrences. Each search starts one byte after the last hit, so the same hit
        // is not found twice. Exactly one is wanted, as a second copy could lead a locator by text
        // to the wrong element.
        const size_t n = [&] {
            size_t count = 0;
            for (size_t pos = 0; (pos = r->body.find("待商家收货", pos)) != std::string::npos; ++pos)
                ++count;
            return count;
        }();
        EXPECT_EQ(n, c.html ? 1u : 0u) << c.mode;
        if (c.html) {
            EXPECT_TRUE(contains(r->body, c.html)) << c.mode;
        }
        // The neighbouring tab keeps its radio markup whatever the mode, so the switch changes
        // just the one filter.
        EXPECT_TRUE(contains(r->body, "<span class=\"next-radio-label\">待买家退货</span>")) << c.mode;
    }

    // The page's script posts to the API host under the fixed path.
    auto page = p.seller.get(censhuo::sim::kTaobaoRefundListPath);
    EXPECT_TRUE(contains(page->body, "\"api\":\"http://tbapi.localhost:" + std::to_string(port) +
                                         censhuo::sim::kTaobaoDisputeApiPrefix + "1.0/\""));
    EXPECT_TRUE(contains(page->body, "\"firstLoad\":\"load\""));
}

TEST_F(Taobao, DisputeListByTabAndPage)
{
    set_switch("sms", false);
    Profile p(port);
    log_in(p);
    const std::string token = api_token(p);
    const json lists = data()["lists"];

    auto r = list(p, token, {{"currentPage", 1}, {"pageSize", 20}, {"tabStatus", kConfirmTab}});
    ASSERT_EQ(r->status, 200);
    // The page's script runs on the seller host and calls another one, so a browser lets it read
    // the reply only if this header names the seller origin.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), seller_origin);
    json body = json::parse(r->body);
    EXPECT_EQ(body["api"], "mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2");
    EXPECT_EQ(body["ret"], json::array({"SUCCESS::调用成功"}));
    const json grid = body["data"]["resultData"]["disputeGridInfoVO"];
    EXPECT_EQ(grid["disputeGridVOList"], lists[kConfirmTab]);
    EXPECT_EQ(grid["totalCount"], lists[kConfirmTab].size());

    // "ALL" holds every tab's disputes; pages cut the list.
    json all = json::array();
    // The order of the tabs matters, because the joined pages are compared with this array item by
    // item.
    for (const char* tab : {"WAIT_SELLER_AGREE", "WAIT_BUYER_RETURN_GOODS", kConfirmTab, "SUCCESS"})
        for (const json& d : lists[tab])
            all.push_back(d);
    json paged = json::array();
    for (int page = 1; page <= 4; ++page) {
        json b = json::parse(list(p, token, {{"currentPage", page}, {"pageSize", 4}, {"tabStatus", "ALL"}})->body);
        const json& items = b["data"]["resultData"]["disputeGridInfoVO"]["disputeGridVOList"];
        // Three full pages and a rest: with the 13 disputes of the default set, the fourth page
        // holds 13 - 12 = 1.
        EXPECT_EQ(items.size(), page < 4 ? 4u : all.size() - 12) << page;
        // The total stays that of the whole list and not of the page, so a reader can tell when to
        // stop.
        EXPECT_EQ(b["data"]["resultData"]["disputeGridInfoVO"]["totalCount"], all.size());
        paged.insert(paged.end(), items.begin(), items.end());
    }
    EXPECT_EQ(paged, all);

    // Without the page's token there is no session.
    EXPECT_EQ(json::parse(list(p, "0000", {{"tabStatus", kConfirmTab}})->body)["ret"][0],
              "FAIL_SYS_SESSION_EXPIRED::Session过期");

    const json recorded = sim->received("taobao", "list");
    // One call for the waiting tab, four pages of "ALL" and the one with the wrong token; refused
    // calls are recorded as well.
    ASSERT_EQ(recorded.size(), 6u);
    EXPECT_EQ(recorded[0]["item"], json({{"tab", kConfirmTab}, {"page", 1}, {"page_size", 20}, {"outcome", "ok"}}));
    EXPECT_EQ(recorded[5]["item"]["outcome"], "no_session");

    EXPECT_EQ(p.api.get("/")->status, 404); // any other path is no API
}

TEST_F(Taobao, FailureSwitchesOfTheListApi)
{
    set_switch("sms", false);
    Profile p(port);
    log_in(p);
    const std::string token = api_token(p);
    const size_t waiting = data()["lists"][kConfirmTab].size();

    // ret is the expected first entry of "ret", and check looks at "data". Both are used only when
    // is_json is true, so the rows without a JSON body can leave check null.
    struct Case {
        const char* failure;
        int status;
        bool is_json;
        std::string ret;
        std::function<void(const json& data)> check;
    };
    auto list_of = [](const json& d) { return d["resultData"]["disputeGridInfoVO"]["disputeGridVOList"]; };
    const std::vector<Case> cases = {
        {"session_expired", 200, true, "FAIL_SYS_SESSION_EXPIRED::Session过期",
         [](const json& d) { EXPECT_EQ(d, json::object()); }},
        {"busy", 200, true, "FAIL_SYS_TRAFFIC_LIMIT::哎哟喂，被挤爆啦，请稍后重试",
         [](const json& d) { EXPECT_EQ(d, json::object()); }},
        {"http_500", 500, false, "", nullptr},
        {"not_json", 200, false, "", nullptr},
        {"null_data", 200, true, "SUCCESS::调用成功", [](const json& d) { EXPECT_TRUE(d.is_null()); }},
        {"empty_list", 200, true, "SUCCESS::调用成功",
         [&](const json& d) { EXPECT_EQ(list_of(d), json::array()); }},
        {"list_not_array", 200, true, "SUCCESS::调用成功",
         [&](const json& d) {
             ASSERT_TRUE(list_of(d).is_object());
             // The list becomes an object but keeps its number of entries, so a size check alone
             // would not notice the change.
             EXPECT_EQ(list_of(d).size(), waiting);
         }},
        {"dispute_not_object", 200, true, "SUCCESS::调用成功",
         [&](const json& d) {
             const json l = list_of(d);
             // One string is slipped in at index 1 behind a real dispute, hence one entry more
             // than in the data set.
             ASSERT_EQ(l.size(), waiting + 1);
             EXPECT_TRUE(l[0].is_object());
             EXPECT_TRUE(l[1].is_string());
         }},
    };
    for (const Case& c : cases) {
        // Each row overwrites the previous value, so no reset is needed and the records add up to
        // one per row.
        set_switch("api_failure", c.failure);
        auto r = list(p, token, {{"currentPage", 1}, {"pageSize", 20}, {"tabStatus", kConfirmTab}});
        ASSERT_TRUE(r) << c.failure;
        EXPECT_EQ(r->status, c.status) << c.failure;
        // The header is required on failures too; without it a browser would hide the failed reply
        // from the page's script.
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), seller_origin) << c.failure;
        // Parsing without exceptions turns a body that is not JSON into a discarded value, which
        // the next line compares with the table.
        const json body = json::parse(r->body, nullptr, false);
        EXPECT_EQ(!body.is_discarded(), c.is_json) << c.failure;
        // Also guards the call below: an empty std::function throws std::bad_function_call when
        // called.
        if (c.is_json) {
            EXPECT_EQ(body["ret"][0], c.ret) << c.failure;
            SCOPED_TRACE(c.failure);
            c.check(body["data"]);
        }
    }
    const json recorded = sim->received("taobao", "list");
    ASSERT_EQ(recorded.size(), cases.size());
    // Index 2 is the third row. The outcome carries the switch's name, so a record shows which
    // failure was served.
    EXPECT_EQ(recorded[2]["item"]["outcome"], "http_500");
}
