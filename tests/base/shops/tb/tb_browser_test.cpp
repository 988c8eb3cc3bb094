// The Taobao login and the collection run in this process, against the
// simulator with a real (visible) Chromium; waits are scaled down. The test
// plays the operator in the login's browser. The run as its own process, one of
// them at the real scale, is in tb_run_test.
#include "base/shops/tb/tb_caiji02.h"
#include "base/util/pause.h"
#include "base/run/run_context.h"
#include "base/shops/tb/tb_login.h"
#include "sim/taobao/taobao_backend.h"
#include "tb_env.h"
#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

using censhuo::testing::ConsoleCapture;

using namespace tbtest;
using censhuo::BrowserPage;
using censhuo::ReturnBatch;
namespace tb = censhuo::tb_caiji02;
namespace login = censhuo::tb_login;

namespace {

constexpr double kScale = 0.05;
const std::string kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";
const std::string kSliderNotice = "🖱️ 检测到滑块验证，请手动完成滑块验证...";
const std::string kWrongPassword = "⚠️ 提示信息: 账密错误，请重新输入";

class TbBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
        censhuo::set_time_scale(kScale);
    }
};

// The login running on its own thread, its lines captured.
struct LoginRun {
    CaptureCout out;
    std::shared_ptr<BrowserPage> page;
    censhuo::stop::StopSource stop;
    std::thread thread;
    LoginRun(const std::string& user, const std::string& password)
        : thread([this, user, password] {
              const censhuo::run::Scope scope(censhuo::run::RunContext{stop.token()});
              try {
                  page = login::login_tb(user, password);
              } catch (const login::Interrupted&) {
              }
          })
    {
    }
    ~LoginRun()
    {
        // A watch that never ends is cut short, so a failing test does not hang.
        if (thread.joinable()) {
            stop.request_stop();
            try {
                thread.join();
            } catch (...) {
            }
        }
    }
    bool finish(double seconds = 60)
    {
        if (!wait_until([&] { return !out.lines().empty() && out.lines().back().rfind("✅ 登录成功！", 0) == 0; },
                        seconds))
            return false;
        thread.join();
        out.restore();
        return true;
    }
    int seen(const std::string& line) const { return count_lines(out.lines(), line); }
    int urls_with(const std::string& part) const { return count_containing(out.lines(), "当前页面URL: " + part); }
};

// The operator's own hold on the login browser.
std::shared_ptr<BrowserPage> operator_page(const TbSim& fx)
{
    std::shared_ptr<BrowserPage> page;
    wait_until([&] { return !debugging_address(fx.profile()).empty(); }, 30);
    page = BrowserPage::attach(debugging_address(fx.profile()));
    return page;
}

// The operator meets a stage: waits until the watch has seen it in two cycles,
// then does what a person would.
void at_stage(LoginRun& run, const TbSim& fx, const std::string& path, const std::function<void(BrowserPage&)>& act)
{
    const std::string url = fx.sim->origin("tblogin") + path;
    ASSERT_TRUE(wait_until([&] { return run.urls_with(url) >= 2; })) << path;
    auto page = operator_page(fx);
    act(*page);
}

void slide(BrowserPage& page)
{
    auto handle = page.find(censhuo::by_id("nc_1_n1z"), 10);
    ASSERT_TRUE(handle);
    handle.click();
}

void type_code(BrowserPage& page)
{
    auto field = page.find(censhuo::attr_contains("placeholder", "请输入短信验证码"), 10);
    ASSERT_TRUE(field);
    field.input(default_tb_data()["sms_code"].get<std::string>());
}

} // namespace

TEST_F(TbBrowser, LoginThroughWrongPasswordSliderAndSmsNoticesOncePerProcess)
{
    TbSim fx;
    fx.set_switch("slider", true);
    const std::string user = tb_account()["username"], password = tb_account()["password"];

    // Round 1: the account is typed with a wrong password; the frame says so in
    // every cycle until the operator corrects it; then the slider and the SMS code.
    {
        LoginRun run(user, "wrong-password");
        ASSERT_TRUE(wait_until([&] { return run.seen(kWrongPassword) >= 2; })) << run.out.text();
        {
            // The page came back with an empty form: the operator types both.
            auto page = operator_page(fx);
            auto account = page->find(censhuo::by_id("fm-login-id"), 10);
            auto secret = page->find(censhuo::by_id("fm-login-password"), 10);
            ASSERT_TRUE(account && secret);
            account.input(user);
            secret.input(password);
            page->find(censhuo::xpath("//button[contains(text(), \"登录\")]"), 10).click();
        }
        at_stage(run, fx, "/newlogin/slider", slide);
        at_stage(run, fx, "/newlogin/sms", type_code);
        ASSERT_TRUE(run.finish()) << run.out.text();
        ASSERT_TRUE(run.page);
        const auto lines = run.out.lines();
        const std::vector<std::string> head = {"正在访问登录页面...", "✓ 账号填写完成", "✓ 密码填写完成", "✓ 已点击登录按钮",
                                               "开始持续监控登录状态..."};
        ASSERT_GE(lines.size(), head.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
        EXPECT_EQ(run.seen(kSliderNotice), 1) << run.out.text();
        EXPECT_EQ(run.seen(kSmsNotice), 1) << run.out.text();
        EXPECT_EQ(lines.back(), "✅ 登录成功！当前页面: " + fx.seller_home());
        // Every URL before the last was on the login host (or none, between two documents).
        std::vector<std::string> urls;
        for (const auto& l : lines)
            if (l.rfind("当前页面URL: ", 0) == 0)
                urls.push_back(l.substr(std::string("当前页面URL: ").size()));
        ASSERT_FALSE(urls.empty());
        EXPECT_EQ(urls.back(), fx.seller_home());
        for (std::size_t i = 0; i + 1 < urls.size(); ++i)
            EXPECT_TRUE(urls[i].empty() || urls[i].find("tblogin") != std::string::npos) << urls[i];
        EXPECT_EQ(run.page->url(), fx.seller_home());
    }

    // Round 2, same process, sessions dropped: the stages again, the notices not.
    fx.sim->reset();
    fx.set_switch("slider", true);
    {
        LoginRun run(user, password);
        at_stage(run, fx, "/newlogin/slider", slide);
        at_stage(run, fx, "/newlogin/sms", type_code);
        ASSERT_TRUE(run.finish()) << run.out.text();
        EXPECT_EQ(run.seen(kSliderNotice), 0) << run.out.text();
        EXPECT_EQ(run.seen(kSmsNotice), 0) << run.out.text();
        EXPECT_EQ(run.seen(kWrongPassword), 0);
        EXPECT_EQ(fx.sim->received("taobao", "slider").size(), 1u);
    }

    // Round 3: the login is kept in the account's profile, the login page sends
    // the browser on to the workbench: the usual success line at once, nothing
    // looked for or typed, no SMS step.
    {
        LoginRun run(user, password);
        ASSERT_TRUE(run.finish()) << run.out.text();
        const std::vector<std::string> expected = {"正在访问登录页面...",
                                                   "✅ 登录成功！当前页面: " + fx.seller_home()};
        EXPECT_EQ(run.out.lines(), expected);
        EXPECT_EQ(fx.sim->received("taobao", "kept_session").size(), 1u);
        run.page->quit();
    }
    EXPECT_TRUE(all_gone(fx.tmp()));
}

// ---- The run, one login for all cases --------------------------------------------

namespace {

std::vector<std::string> texts(const std::vector<censhuo::Field>& list)
{
    std::vector<std::string> out;
    for (const auto& f : list)
        out.push_back(censhuo::field_text(f));
    return out;
}

std::vector<std::string> expected_orders(const json& list)
{
    std::vector<std::string> out;
    for (const json& d : list)
        out.push_back(expected_row(d).order);
    return out;
}

} // namespace

TEST_F(TbBrowser, RunShopNameFilterCaptureAndUpload)
{
    json data = default_tb_data();
    data["switches"] = {{"sms", false}};
    TbSim fx(data);
    const json waiting = data["lists"]["WAIT_SELLER_CONFIRM_GOODS"];
    std::vector<std::string> all_orders;
    for (const char* tab : {"WAIT_SELLER_AGREE", "WAIT_BUYER_RETURN_GOODS", "WAIT_SELLER_CONFIRM_GOODS", "SUCCESS"})
        for (const std::string& o : expected_orders(data["lists"][tab]))
            all_orders.push_back(o);

    std::shared_ptr<BrowserPage> page;
    {
        CaptureCout quiet;
        page = login::login_tb(tb_account()["username"], tb_account()["password"]);
    }
    ASSERT_TRUE(page);

    struct Case {
        const char* name;
        json switches;
        std::string shop;                  // handed to the uploader
        std::vector<std::string> lines;    // each printed, in this order
        std::vector<std::string> orders;   // the run's order numbers
        std::string upload;                // "none", "ok", "refused"
        std::string last;                  // the run's last line
        int exit_status;                   // what the tool would exit with
    };
    const std::vector<Case> cases = {
        {"radio filter, name beside a badge", json::object(), "示例淘宝店",
         {"店铺名称: 示例淘宝店", "开始监听API请求...", "已点击'待商家收货'标签", "等待API响应...", "找到目标API响应",
          "API响应数据获取成功", "找到 9 条售后记录"},
         expected_orders(waiting), "ok", "成功上传 9 条数据", 0},
        {"label filter, name split by a child", {{"filter_tab", "label"}, {"shop_name", "split"}}, "示例淘宝店",
         {"店铺名称: 示例淘宝店", "已点击'待商家收货'标签", "API响应数据获取成功"}, expected_orders(waiting), "refused",
         "上传数据到数据库时出错: 上传未成功", 2},
        // The own text nodes are joined as they are and trimmed only at the ends.
        {"name with blanks beside a child", {{"shop_name", "spaced"}}, "示例  淘宝店", {"店铺名称: 示例  淘宝店"},
         expected_orders(waiting), "ok", "成功上传 9 条数据", 0},
        {"span filter, no own text", {{"filter_tab", "span"}, {"shop_name", "empty"}}, "",
         {"店铺名称: ", "已点击'待商家收货'标签", "API响应数据获取成功"}, expected_orders(waiting), "none",
         "未找到批量上传函数，请检查dataup模块", 0},
        {"no filter: the page's own list after scrolling", {{"filter_tab", "missing"}, {"first_load", "scroll"}, {"shop_name", "missing"}},
         "生意好",
         {"无法获取店铺名称，继续执行...", "未找到'待商家收货'标签，使用当前默认筛选", "等待API响应...", "找到目标API响应",
          "找到 13 条售后记录"},
         all_orders, "none", "未找到批量上传函数，请检查dataup模块", 0},
        {"no filter, nothing requested after the listener starts", {{"filter_tab", "missing"}}, "示例淘宝店",
         {"未找到'待商家收货'标签，使用当前默认筛选", "等待API响应...", "未找到目标API响应", "没有数据需要上传"}, {}, "none",
         "没有数据需要上传", 4},
        {"a dispute that is not an object", {{"api_failure", "dispute_not_object"}}, "示例淘宝店",
         {"找到 10 条售后记录", "正在解析第 2 条记录...", "解析数据时出错: 第 2 条记录不是对象，而是 string: \"dispute-unavailable\"",
          "未找到批量上传函数，请检查dataup模块"},
         {expected_orders(waiting)[0]}, "none", "未找到批量上传函数，请检查dataup模块", 4},
        {"a list that is not an array", {{"api_failure", "list_not_array"}}, "示例淘宝店",
         {"API响应数据获取成功", "解析数据时出错: disputeGridVOList 不是数组，而是 object", "没有数据需要上传"}, {}, "none",
         "没有数据需要上传", 4},
        {"busy gateway", {{"api_failure", "busy"}}, "示例淘宝店",
         {"API响应数据获取成功", "未找到任何售后记录", "没有数据需要上传"}, {}, "none", "没有数据需要上传", 4},
        {"an HTML reply", {{"api_failure", "not_json"}}, "示例淘宝店",
         {"API响应数据获取成功", "解析数据时出错: 响应数据不是对象，而是 string", "没有数据需要上传"}, {}, "none",
         "没有数据需要上传", 4},
    };
    const json plain = {{"filter_tab", "radio"}, {"shop_name", "normal"}, {"first_load", "load"}, {"api_failure", "none"}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [k, v] : plain.items())
            fx.set_switch(k, v);
        for (auto& [k, v] : c.switches.items())
            fx.set_switch(k, v);

        std::vector<std::string> shops;
        std::vector<std::vector<std::string>> uploaded;
        tb::RunDeps deps;
        deps.set_vorn_account = [](const std::string&, const std::string&) {};
        deps.login_tb = [&](const std::string&, const std::string&) { return page; };
        deps.set_shop_name = [&](const std::string& n) {
            shops.push_back(n);
            // The page's own first list (requested as it loads) has its reply before
            // the run starts its listener, so that the run captures only its own.
            EXPECT_TRUE(wait_until(
                [&] { return page->run_js("document.getElementById('status').textContent") != "加载中..."; }, 10));
        };
        deps.find_upload = [&]() -> tb::UploadFn {
            if (c.upload == "none")
                return {};
            return [&](std::vector<censhuo::Field> o, std::vector<censhuo::Field>, std::vector<censhuo::Field>,
                       std::vector<censhuo::Field>) -> std::optional<bool> {
                uploaded.push_back(texts(o));
                return c.upload == "ok";
            };
        };

        CaptureCout out;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        const tb::RunReport report = tb::run_collection(deps, "tb_demo_shop", "");
        const censhuo::RunResult& result = report.batch;
        const std::string errors = error_stream.take();
        out.restore();
        const auto lines = out.lines();
        ASSERT_TRUE(result.has_value()) << out.text();
        EXPECT_EQ(shops, std::vector<std::string>{c.shop});
        long from = 0;
        for (const auto& l : c.lines) {
            const long at = index_of(lines, l, from);
            EXPECT_GE(at, 0) << "missing or out of order: " << l << "\n" << out.text();
            if (at >= 0)
                from = at + 1;
        }
        EXPECT_EQ(texts(result->dingno), c.orders);
        EXPECT_EQ(lines.back(), c.last) << out.text();
        EXPECT_EQ(report.outcome.exit_status(), c.exit_status);
        EXPECT_EQ(report.outcome.placeholder_shop_name().has_value(), c.shop.empty() || c.shop == "生意好");
        if (c.upload != "none" && !c.orders.empty()) {
            EXPECT_EQ(uploaded, std::vector<std::vector<std::string>>{c.orders});
        }
        // The run never leaves the refund list of the login tab.
        EXPECT_EQ(page->url(), fx.sim->origin("tbseller") + censhuo::sim::kTaobaoRefundListPath);
    }
    page->quit();
}
