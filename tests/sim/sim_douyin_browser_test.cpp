// One smoke run of the simulated Douyin shop back end in a real headless Chromium:
// the sign-in through captcha, code and manual confirmation; the kept session;
// the shop name; both lists paged by their own scripts and captured by the listener.

#include "sim/core/simulator.h"
#include "sim/douyin/douyin_backend.h"

#include "base/browser/browser_page.h"
#include "base/util/pause.h"
#include "tests/support/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using censhuo::BrowserPage;
using censhuo::css;
using censhuo::xpath;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Browser {
    QTemporaryDir profile;
    std::shared_ptr<BrowserPage> page;
    Browser()
    {
        censhuo::LaunchOptions o;
        o.auto_port = true;
        o.headless = true;
        o.user_data_dir = profile.path().toStdString();
        page = BrowserPage::launch(o);
    }
    ~Browser()
    {
        try {
            if (page)
                page->quit();
        } catch (...) {
        }
    }
};

// Pages change under the checks: a read between two documents is "not yet".
bool eventually(const std::function<bool()>& check)
{
    return censhuo::testing::wait_until_ignoring<censhuo::ContextLostError>(check, std::chrono::seconds(20));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A captured list body as the object inside it (text bodies hold it as a JSON string).
json body_of(const censhuo::NetworkItem& item)
{
    const json& b = item.response.body;
    return b.is_string() ? json::parse(b.get<std::string>()) : b;
}

const char* const kAfterSalesFilter = "after_sale/pc/list?appid=1";
const char* const kInterceptFilter = "api/ls/pageServiceOrder?hitGray=true";
const char* const kAuxoNext = "li.auxo-pagination-next:not(.auxo-pagination-disabled) button";

} // namespace

TEST(DouyinInChromium, SignInKeptSessionAndBothLists)
{
    censhuo::set_time_scale(1.0);
    censhuo::sim::Simulator sim; // the default data set
    sim.add_backend(censhuo::sim::make_douyin_backend());
    sim.start();
    const std::string origin = sim.origin("douyin");
    for (const char* s : {"captcha", "sms", "manual_confirm"})
        sim.context().set_switch("douyin", s, true);

    Browser a;
    BrowserPage& page = *a.page;
    page.get(origin + "/login/common");
    auto account = page.find(css("#dy-account"), 10);
    auto password = page.find(css("#dy-password"), 2);
    auto submit = page.find(css("#dy-login-submit"), 2);
    ASSERT_TRUE(account && password && submit);
    account.input("dy_demo_shop");
    password.input("dy-demo-2025");
    submit.click();
    // The sign-in waits for the captcha, then goes on by itself.
    auto captcha = page.find(xpath("//div[contains(@class, \"captcha\")]"), 2);
    ASSERT_TRUE(captcha);
    auto done = page.find(css("#dy-captcha-done"), 2);
    ASSERT_TRUE(done);
    done.click();
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "/login/common/verify"); })) << page.url();
    auto code = page.find(xpath("//input[@placeholder=\"验证码\"]"), 10);
    ASSERT_TRUE(code);
    code.input("135790"); // a full code goes through without the button
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "/Login/Confirm"); })) << page.url();
    EXPECT_TRUE(contains(lower(page.url()), "login"));
    auto confirm = page.find(css("#dy-confirm"), 10);
    ASSERT_TRUE(confirm);
    confirm.click();
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "/ffa/mshop/homepage/index"); })) << page.url();
    EXPECT_FALSE(contains(lower(page.url()), "login"));
    auto shop = page.find(xpath("//div[@class=\"index_userName__16Isl\"]"), 10);
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop.text(), "示例抖店");

    // The kept session: the login page goes straight on.
    page.get(origin + "/login/common");
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "/ffa/mshop/homepage/index"); })) << page.url();

    // After-sales: the tab makes the page request its list; the pager pages on.
    page.get(origin + "/ffa/merchant-aftersale-workbench/aftersale/list");
    page.listen_start(kAfterSalesFilter);
    auto tab = page.find(censhuo::text_contains("全部待收货/发货"), 3);
    ASSERT_TRUE(tab);
    tab.click();
    std::vector<std::size_t> sizes;
    for (int p = 1;; ++p) {
        auto item = page.listen_wait(10);
        ASSERT_TRUE(item) << "after-sales page " << p;
        json body = body_of(*item);
        EXPECT_EQ(body["code"], 0);
        sizes.push_back(body["data"]["items"].size());
        auto next = page.find(css(kAuxoNext), p < 3 ? 5 : 1);
        if (!next)
            break;
        ASSERT_LT(p, 3) << "the next button stays enabled on the last page";
        page.listen_start(kAfterSalesFilter);
        next.click();
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 2}));

    // Intercepts: requested on every load; page 2 arrives as text, page 3 with errno only.
    page.get(origin + "/ffa/logistics/logistics/interceptModule");
    // The load's own request must be over first: a listener started while it is in flight
    // would take its response, bodiless once the reload has dropped that document.
    ASSERT_TRUE(page.find(css("#rows tr"), 10));
    page.listen_start(kInterceptFilter);
    page.reload();
    for (int p = 1; p <= 3; ++p) {
        auto item = page.listen_wait(10);
        ASSERT_TRUE(item) << "intercept page " << p;
        EXPECT_EQ(item->response.body.is_string(), p == 2) << p;
        json body = body_of(*item);
        EXPECT_EQ(body["data"]["pageNo"], p);
        EXPECT_EQ(body.contains("code"), p != 3) << p;
        if (p == 3)
            break;
        auto next = page.find(css(kAuxoNext), 5);
        ASSERT_TRUE(next) << p;
        page.listen_start(kInterceptFilter);
        next.click();
    }

    // The plain pager: its last button carries "disabled" in its class.
    sim.context().set_switch("douyin", "intercept_pager", "plain");
    page.listen_start(kInterceptFilter);
    page.reload();
    ASSERT_TRUE(page.listen_wait(10));
    for (int p = 2; p <= 3; ++p) {
        auto next = page.find(css(".pagination-next button:not(.disabled)"), 5);
        ASSERT_TRUE(next) << p;
        page.listen_start(kInterceptFilter);
        next.click();
        auto item = page.listen_wait(10);
        ASSERT_TRUE(item) << p;
        EXPECT_EQ(body_of(*item)["data"]["pageNo"], p);
    }
    EXPECT_FALSE(page.find(css(".pagination-next button:not(.disabled)"), 1));
    auto last = page.find(xpath("//li[contains(@class, \"pagination-next\")]//button"), 2);
    ASSERT_TRUE(last);
    EXPECT_TRUE(contains(last.attr("class").value_or(""), "disabled"));

    // A silent page: the request goes out, but no response ever reaches the listener.
    sim.context().set_switch("douyin", "intercept_silent_page", 1);
    page.listen_start(kInterceptFilter);
    page.reload();
    EXPECT_FALSE(page.listen_wait(4)); // longer than the server holds the request
    EXPECT_EQ(sim.received("douyin", "list").back()["item"], (json{{"list", "intercept"}, {"page", 1}}));

    // Another profile holds no session.
    Browser b;
    b.page->get(origin + "/login/common");
    EXPECT_TRUE(b.page->find(css("#dy-account"), 10));
    EXPECT_TRUE(contains(b.page->url(), "/login/common"));
}
