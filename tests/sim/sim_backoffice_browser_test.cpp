// One smoke run of the simulated back office in a real headless Chromium: the
// login locators, cookie sessions per browser profile, the late account field,
// and a text area that refuses the facility's typing but takes the script fallback.

#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"

#include "base/browser/browser_page.h"
#include "base/util/pause.h"
#include "tests/support/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using censhuo::BrowserError;
using censhuo::BrowserPage;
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

void submit_login(BrowserPage& page, const std::string& account, const std::string& password)
{
    auto name = page.find(censhuo::css("input[name=\"name\"]"), 15);
    auto pass = page.find(censhuo::attr_equals("name", "pass"), 5);
    auto submit = page.find(censhuo::css("input[alt=\"Submit\"]"), 5);
    ASSERT_TRUE(name && pass && submit);
    name.clear();
    name.input(account);
    pass.clear();
    pass.input(password);
    submit.click();
}

} // namespace

TEST(BackOfficeInChromium, SessionsPerProfileAndTheTypingFallback)
{
    censhuo::set_time_scale(1.0); // the waits below are meant as written
    censhuo::sim::Simulator sim; // the default data set: demo / demo123
    sim.add_backend(censhuo::sim::make_backoffice_backend());
    sim.start();
    const std::string origin = sim.origin("vorn");

    Browser a;
    BrowserPage& page = *a.page;
    page.get(origin + "/login.php");
    submit_login(page, "demo", "wrong");
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "loginsave.php"); })) << page.url();

    page.get(origin + "/login.php");
    submit_login(page, "demo", "demo123");
    EXPECT_TRUE(eventually([&] { return page.url() == origin + "/"; })) << page.url();
    // The URL changes as the new document starts; its text comes with the load.
    EXPECT_TRUE(eventually([&] { return contains(page.html(), "当前账号：demo"); }));

    // Another profile holds no login.
    {
        Browser b;
        b.page->get(origin + "/");
        EXPECT_TRUE(eventually([&] { return contains(b.page->url(), "/login.php"); })) << b.page->url();
    }

    // The account field that appears late.
    // (a delay well above the short wait, so that a slow page load on a busy
    // machine cannot make the field appear early)
    sim.context().set_switch("vorn", "account_field_delay", 5);
    page.get(origin + "/login.php");
    EXPECT_FALSE(page.find(censhuo::css("input[name=\"name\"]"), 0.5));
    EXPECT_TRUE(page.find(censhuo::css("input[name=\"name\"]"), 15));

    // Typing through the facility fails; the uploader's script fallback fills the area.
    sim.context().set_switch("vorn", "textarea_refuses_typing", true);
    page.get(origin + "/batch_input.php");
    auto area = page.find(censhuo::by_id("batch_data"), 5);
    ASSERT_TRUE(area);
    EXPECT_THROW(area.clear(), BrowserError);
    EXPECT_THROW(area.input("YT1;;A1;;r;;None;;店"), BrowserError);
    const std::string text = "YT1;;A1;;原因;;None;;示例店\nYT2;;A2;;\"引号\";;2024-05-01 10:00:00;;示例店";
    page.run_js("(function(){var el=document.getElementById('batch_data');if(el){el.value=" +
                nlohmann::json(text).dump() + ";el.dispatchEvent(new Event('input',{bubbles:true}));}})()");
    auto button = page.find(censhuo::attr_equals("value", "开始导入"), 5);
    ASSERT_TRUE(button);
    button.click();
    EXPECT_TRUE(eventually([&] { return contains(page.html(), "成功：2条，失败：0条"); }));
    auto lines = sim.received("vorn", "import_line");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["item"]["line"], "YT2;;A2;;\"引号\";;2024-05-01 10:00:00;;示例店");

    // Logging out ends this profile's login.
    page.get(origin + "/loginout.php");
    page.get(origin + "/");
    EXPECT_TRUE(eventually([&] { return contains(page.url(), "/login.php"); })) << page.url();
}
