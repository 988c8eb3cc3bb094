// One smoke run of the simulated Taobao back end in a real headless Chromium:
// the login page's locators and its message frame, the SMS and slider stages,
// leaving the login host, a kept session, the shop name's own text, and the
// refund list's "待商家收货" filter whose own request the listener captures.

#include "sim/core/simulator.h"
#include "sim/taobao/taobao_backend.h"

#include "base/browser/browser_page.h"
#include "base/util/pause.h"
#include "tests/support/wait.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

using censhuo::BrowserError;
using censhuo::BrowserPage;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoginLabel = "tblogin";
constexpr const char* kApiName = "mtop.alibaba.refundface2.disputeservice.qianniu.pc.disputelistv2";

struct Browser {
    std::shared_ptr<BrowserPage> page;
    explicit Browser(const std::string& profile)
    {
        censhuo::LaunchOptions o;
        o.auto_port = true;
        o.headless = true;
        o.user_data_dir = profile;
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

// Polls until the check holds; a document replaced under a look-up counts as "not yet".
// Pages change under the checks: a read between two documents is "not yet".
bool eventually(const std::function<bool()>& check)
{
    return censhuo::testing::wait_until_ignoring<censhuo::BrowserError>(check, std::chrono::seconds(20));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    const size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Types the account and password and presses the login button, by the login's locators.
void fill_login(BrowserPage& page, const std::string& user, const std::string& password)
{
    auto account = page.find(censhuo::by_id("fm-login-id"), 10);
    auto secret = page.find(censhuo::by_id("fm-login-password"), 3);
    auto button = page.find(censhuo::xpath("//button[contains(text(), \"登录\")]"), 3);
    ASSERT_TRUE(account && secret && button);
    account.clear();
    account.input(user);
    secret.clear();
    secret.input(password);
    button.click();
}

} // namespace

TEST(TaobaoInChromium, LoginStagesKeptSessionAndTheWaitingList)
{
    censhuo::set_time_scale(1.0); // the waits below are meant as written
    QTemporaryDir home, tmp;
    ASSERT_TRUE(home.isValid() && tmp.isValid());
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);

    censhuo::sim::Simulator sim; // the default data set: SMS on
    sim.add_backend(censhuo::sim::make_taobao_backend());
    sim.start();
    const std::string login = sim.origin(kLoginLabel);
    const std::string seller = sim.origin("tbseller");
    const std::string api_host = "tbapi.localhost:" + std::to_string(sim.port());
    std::ifstream in(censhuo::sim::default_data_folder() / "taobao.json");
    const json data = json::parse(in);
    const std::string user = data["accounts"][0]["username"];
    const std::string password = data["accounts"][0]["password"];

    Browser a(tmp.path().toStdString() + "/profile_a");
    BrowserPage& page = *a.page;

    // A wrong password: the error inside the login frame, white space around it.
    page.get(login);
    fill_login(page, user, "wrong-password");
    std::string error_text;
    EXPECT_TRUE(eventually([&] {
        auto frame = page.frame("#alibaba-login-box", 1);
        if (!frame)
            return false;
        auto error = frame->find(censhuo::xpath("//*[contains(text(), \"账密错误\")]"), 1);
        error_text = error ? error.text() : "";
        return !error_text.empty();
    }));
    EXPECT_EQ(trimmed(error_text), "账密错误，请重新输入");
    EXPECT_NE(error_text, trimmed(error_text));
    EXPECT_TRUE(contains(page.url(), kLoginLabel)) << page.url();

    // The right one, then the SMS stage: the code typed leaves the login host.
    fill_login(page, user, password);
    censhuo::Element sms;
    EXPECT_TRUE(eventually([&] {
        sms = page.find(censhuo::attr_contains("placeholder", "请输入短信验证码"), 0.5);
        return sms.found();
    }));
    ASSERT_TRUE(sms);
    EXPECT_FALSE(page.find(censhuo::xpath("//div[contains(@class, \"slider\")]"), 0.5));
    sms.input(data["sms_code"].get<std::string>());
    // (a tab between two documents reports an empty URL, which is no success yet)
    std::string after;
    EXPECT_TRUE(eventually([&] {
        after = page.url();
        return !after.empty() && !contains(after, kLoginLabel);
    })) << after;
    EXPECT_EQ(after, seller + "/home.htm");

    // The refund list: the shop name's own text, the filter, the captured reply.
    page.get(seller + censhuo::sim::kTaobaoRefundListPath);
    auto shop = page.find(censhuo::css("div[class*=\"shopName\"]"), 5);
    ASSERT_TRUE(shop);
    std::string name;
    for (const std::string& t : shop.own_texts())
        name += t;
    EXPECT_EQ(QString::fromStdString(name).trimmed().toStdString(), "示例淘宝店");
    // The page's own first load (all tabs) has ended before the listener starts.
    EXPECT_TRUE(eventually([&] { return page.run_js("document.querySelectorAll('#rows tr').length") == 13; }));
    page.listen_start(api_host + censhuo::sim::kTaobaoDisputeApiPrefix);
    auto tab = page.find(censhuo::xpath("//span[contains(@class, \"next-radio-label\") and text()=\"待商家收货\"]"), 5);
    ASSERT_TRUE(tab);
    tab.click();
    auto item = page.listen_wait(15);
    ASSERT_TRUE(item);
    EXPECT_TRUE(contains(item->url, kApiName)) << item->url;
    ASSERT_TRUE(item->response.is_json);
    EXPECT_EQ(item->response.body["data"]["resultData"]["disputeGridInfoVO"]["disputeGridVOList"],
              data["lists"]["WAIT_SELLER_CONFIRM_GOODS"]);
    const json lists = sim.received("taobao", "list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back()["item"]["tab"], "WAIT_SELLER_CONFIRM_GOODS");

    // Without the filter, a list that loads when scrolled to the bottom is
    // captured with the page's current tab.
    sim.context().set_switch("taobao", "filter_tab", "missing");
    sim.context().set_switch("taobao", "first_load", "scroll");
    page.get(seller + censhuo::sim::kTaobaoRefundListPath);
    EXPECT_FALSE(page.find(censhuo::xpath("//span[contains(text(), \"待商家收货\")]"), 0.5));
    page.listen_start(api_host + censhuo::sim::kTaobaoDisputeApiPrefix);
    page.scroll_to_bottom();
    auto all = page.listen_wait(15);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->response.body["data"]["resultData"]["disputeGridInfoVO"]["totalCount"], 13);
    EXPECT_EQ(sim.received("taobao", "list").back()["item"]["tab"], "ALL");

    // A kept session: the login page sends the profile on to the seller host.
    page.get(login);
    EXPECT_TRUE(eventually([&] { return page.url() == seller + "/home.htm"; })) << page.url();
    EXPECT_EQ(sim.received("taobao", "kept_session").size(), 1u);

    // Another profile, with the slider instead of the SMS code.
    sim.context().set_switch("taobao", "sms", false);
    sim.context().set_switch("taobao", "slider", true);
    Browser b(tmp.path().toStdString() + "/profile_b");
    b.page->get(login);
    EXPECT_TRUE(contains(b.page->url(), kLoginLabel)); // no login of profile a here
    fill_login(*b.page, user, password);
    EXPECT_TRUE(eventually([&] { return b.page->find(censhuo::xpath("//div[contains(@class, \"slider\")]"), 0.5).found(); }));
    EXPECT_FALSE(b.page->find(censhuo::attr_contains("placeholder", "请输入短信验证码"), 0.5));
    auto handle = b.page->find(censhuo::by_id("nc_1_n1z"), 3);
    ASSERT_TRUE(handle);
    handle.click();
    EXPECT_TRUE(eventually([&] { return b.page->url() == seller + "/home.htm"; })) << b.page->url();
    EXPECT_EQ(sim.received("taobao", "slider").size(), 1u);
}
