// The Douyin login and the two collectors in this process, against the
// simulator with a real (visible) Chromium. Waits are scaled down; the whole run
// at the real scale is in dy_run_test.
#include "base/shops/dy/dy_caiji02.h"
#include "base/util/pause.h"
#include "dy_env.h"
#include "base/shops/dy/dy_login.h"

#include <gtest/gtest.h>

using namespace dytest;
using censhuo::BrowserPage;
using censhuo::ReturnBatch;
using censhuo::field_text;
namespace dy = censhuo::dy_caiji02;
namespace login = censhuo::dy_login;

namespace {

constexpr double kScale = 0.05;
const std::string kCaptchaNotice = "🔐 检测到验证码，请手动完成验证...";
const std::string kSmsNotice = "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）";

class DyBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
        censhuo::set_time_scale(kScale);
        login::detail::reset_notices_for_tests();
    }
};

std::vector<std::string> texts(const std::vector<censhuo::Field>& fields)
{
    std::vector<std::string> out;
    for (const auto& f : fields)
        out.push_back(field_text(f));
    return out;
}

std::vector<std::string> orders_of(const json& records, bool after_sales)
{
    std::vector<std::string> out;
    for (const json& r : records) {
        if (after_sales) {
            const json order = r.value("order_info", json::object());
            out.push_back(!order.contains("shop_order_id") ? ""
                          : order["shop_order_id"].is_null() ? "None"
                                                             : order["shop_order_id"].get<std::string>());
        } else {
            std::string o;
            for (const char* k : {"orderNo", "order_no", "shop_order_id"}) {
                o = r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : (r.contains(k) ? "None" : "");
                if (!o.empty() && o != "None")
                    break;
            }
            out.push_back(o);
        }
    }
    return out;
}

} // namespace

// ---- Login -----------------------------------------------------------------

TEST_F(DyBrowser, LoginThroughCaptchaCodeAndConfirmationThenBothListsOnTheSameTab)
{
    DySimFixture fx;
    for (const char* s : {"captcha", "sms", "manual_confirm"})
        fx.set_switch(s, true);
    const json account = douyin_account(0);
    DyOperator op(login_profile_dir("dy", douyin_account(0)["username"]), default_douyin_data()["sms_code"], 1.5);
    CaptureCout out;
    auto page = login::login_dy(account["username"], account["password"]);
    const auto login_lines = out.lines();
    ASSERT_TRUE(page) << out.text() << op.error();
    EXPECT_EQ(op.done(), (std::vector<std::string>{"captcha", "code", "confirm"})) << op.error();
    EXPECT_EQ(count_lines(login_lines, kCaptchaNotice), 1) << out.text();
    EXPECT_EQ(count_lines(login_lines, kSmsNotice), 1) << out.text();
    EXPECT_EQ(count_lines(login_lines, "已点击登录按钮，开始持续监控登录状态..."), 1);
    // "Login" in mixed case keeps the watch going until the operator confirms.
    EXPECT_GE(count_lines(login_lines, "当前页面URL: " + fx.origin() + "/Login/Confirm"), 1) << out.text();
    EXPECT_EQ(login_lines.back(), "✅ 登录成功！当前页面: " + fx.origin() + "/ffa/mshop/homepage/index");
    EXPECT_EQ(count_containing(login_lines, "❌"), 0);
    const json logins = fx.sim->received("douyin", "login");
    ASSERT_EQ(logins.size(), 1u) << "the captcha held the first submit until it was done";
    EXPECT_EQ(logins[0]["item"]["username"], account["username"]);
    EXPECT_EQ(logins[0]["item"]["ok"], true);

    // Both collectors on the login tab, the default data set.
    const json data = default_douyin_data();
    ReturnBatch after = dy::collect_after_sales_data(*page);
    dy::InterceptBatch inter = dy::collect_intercept_data(*page);
    out.restore();
    const auto lines = out.lines();
    SCOPED_TRACE(out.text());
    EXPECT_EQ(texts(after.dingno), orders_of(data["after_sales"]["records"], true));
    EXPECT_EQ(texts(inter.batch.dingno), orders_of(data["intercept"]["records"], false));
    EXPECT_GE(index_of(lines, "已点击'全部待收货/发货'标签"), 0);
    for (const char* l : {"--- 退回件第 1 页 ---", "--- 退回件第 2 页 ---", "--- 退回件第 3 页 ---"})
        EXPECT_EQ(count_lines(lines, l), 1) << l;
    EXPECT_EQ(count_lines(lines, "--- 退回件第 4 页 ---"), 0);
    // The last page's pager marks its list item disabled: the button is not found.
    EXPECT_GE(index_of(lines, "未找到下一页按钮，退回件采集完成"), 0);
    EXPECT_GE(index_of(lines, "退回件采集完成！共采集 8 条数据"), 0);
    // Intercepts: page 2 came as text, page 3 with errno only; every page reports
    // the total, and the count ends the loop after page 3.
    EXPECT_EQ(count_lines(lines, "总记录数: 9, 总页数: 3"), 3);
    EXPECT_GE(index_of(lines, "已完成所有 3 页拦截件采集"), 0);
    EXPECT_EQ(lines.back(), "拦截件采集完成！共采集 9 条数据");
    EXPECT_EQ(texts(inter.package_status),
              (std::vector<std::string>{"已揽收", "None", "揽件中", "未发货", "待揽收", "快递员已揽件", "", "运输中（已揽收）",
                                        "已拦截"}));
    // Each page was asked for once, in order; the intercept page asks for page 1
    // when it loads and again when the collector reloads it.
    std::vector<std::string> asked;
    for (const auto& r : fx.sim->received("douyin", "list"))
        asked.push_back(r["item"]["list"].get<std::string>() + std::to_string(r["item"]["page"].get<int>()));
    EXPECT_EQ(asked, (std::vector<std::string>{"after_sales1", "after_sales2", "after_sales3", "intercept1",
                                                "intercept1", "intercept2", "intercept3"}));
    page->quit();
    EXPECT_TRUE(all_gone(fx.tmp()));
}

TEST_F(DyBrowser, AccountWithoutPasswordSignsInByItself)
{
    DySimFixture fx;
    const json account = douyin_account(1);
    ASSERT_EQ(account["password"], "");
    CaptureCout out;
    auto page = login::login_dy(account["username"], "");
    out.restore();
    ASSERT_TRUE(page) << out.text();
    EXPECT_EQ(out.lines().back(), "✅ 登录成功！当前页面: " + fx.origin() + "/ffa/mshop/homepage/index");
    const json logins = fx.sim->received("douyin", "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["item"]["ok"], true);
    page->quit();
}

TEST_F(DyBrowser, ErrorTextsInEachMarkup)
{
    struct Case {
        const char* markup;
        const char* text;
        bool printed;
    };
    const Case cases[] = {
        {"div", "密码错误，请重新输入", true},
        {"span", "账号不存在，请检查后再登录", true},
        {"toast", "网络异常，请重试", true},
        {"div", "请先完成安全验证", false},
    };

    // One browser for all cases: each login takes over the browser the one before
    // left on the profile folder; the simulator's reset drops its session.
    DySimFixture fx;
    std::shared_ptr<BrowserPage> page;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.markup) + " " + c.text);
        fx.sim->reset();
        fx.set_switch("sms", true);
        fx.set_switch("error_markup", c.markup);
        fx.set_switch("error_text", c.text);
        // The operator reads the code page a while before typing, so the watch
        // meets the error shown there in several cycles.
        DyOperator op(login_profile_dir("dy", douyin_account(0)["username"]), default_douyin_data()["sms_code"], 1.2);
        CaptureCout out;
        page = login::login_dy(douyin_account(0)["username"], douyin_account(0)["password"]);
        out.restore();
        ASSERT_TRUE(page) << out.text() << op.error();
        const auto lines = out.lines();
        const int code_cycles = count_lines(lines, "当前页面URL: " + fx.origin() + "/login/common/verify");
        EXPECT_GE(code_cycles, 2) << out.text();
        // Every cycle on the code page prints it, but the one in which the code
        // went in may already look at the next page.
        if (c.printed)
            EXPECT_GE(count_lines(lines, std::string("❌ 登录失败：") + c.text), code_cycles - 1) << out.text();
        else
            EXPECT_EQ(count_containing(lines, "❌ 登录失败"), 0) << out.text();
        EXPECT_EQ(fx.sim->received("douyin", "sms").size(), 1u);
    }
    page->quit();
}

// ---- Collectors against the simulator's pages -------------------------------

TEST_F(DyBrowser, PagingVariantsOfBothLists)
{
    struct Case {
        const char* name;
        bool intercept;
        json switches;
        std::size_t records;
        std::vector<std::string> must_have; // lines, in this order
        int pages_tried, pages_failed;      // what the page tally learns
    };
    const std::vector<Case> cases = {
        {"after-sales: a failed page ends the loop there", false, {{"after_sales_fail_page", 2}}, 3,
         {"跳转到第 2 页...", "请求失败: 系统繁忙，请稍后再试", "退回件采集完成！共采集 3 条数据"}, 2, 1},
        {"after-sales: text bodies", false, {{"after_sales_body", "quoted"}}, 8, {"退回件采集完成！共采集 8 条数据"}, 3, 0},
        {"after-sales: a body that is no JSON", false, {{"after_sales_body", "broken"}}, 0,
         {"退回件采集异常: 响应不是JSON: 服务暂时不可用"}, 1, 1},
        {"after-sales: a page without a response", false, {{"after_sales_silent_page", 2}}, 3,
         {"跳转到第 2 页...", "退回件采集异常: 第 2 页在 10 秒内没有收到售后列表响应"}, 2, 1},
        {"after-sales: \"Is-Disabled\" is no disabled button", false,
         {{"disabled_class", "is-end"}, {"button_disabled_class", "Is-Disabled"}}, 8,
         {"跳转到第 3 页...", "跳转到第 4 页...", "退回件采集异常: 第 4 页在 10 秒内没有收到售后列表响应"}, 4, 1},
        {"after-sales: a disabled button", false,
         {{"disabled_class", "is-end"}, {"button_disabled_class", "disabled"}}, 8, {"已到达最后一页，退回件采集完成"}, 3, 0},
        {"after-sales: no tab to click", false, {{"after_sales_tab", false}}, 0,
         {"无法找到'全部待收货/发货'标签，尝试继续...", "退回件采集异常: 第 1 页在 10 秒内没有收到售后列表响应"}, 1, 1},
        {"intercepts: the plain pager", true, {{"intercept_pager", "plain"}}, 9,
         {"跳转到第 3 页...", "已完成所有 3 页拦截件采集"}, 3, 0},
        {"intercepts: a bare 下一页 text", true, {{"intercept_pager", "text"}}, 9,
         {"跳转到第 3 页...", "已完成所有 3 页拦截件采集"}, 3, 0},
        {"intercepts: a page without a response", true, {{"intercept_silent_page", 2}}, 4,
         {"跳转到第 2 页...", "未获取到有效响应，停止采集"}, 2, 1},
        {"intercepts: a failed page without msg", true, {{"intercept_fail_page", 2}, {"fail_msg", false}}, 4,
         {"请求失败: 未知错误"}, 2, 1},
        {"intercepts: no total, a short last page", true, {{"intercept_total", "omit"}}, 9,
         {"当前页数据量(1)少于每页数量(4)，已到达最后一页"}, 3, 0},
        {"intercepts: page size 0", true, {{"intercept_page_size", 0}}, 0, {"拦截件采集异常: 每页数量为 0"}, 1, 1},
        {"intercepts: \"Is-Disabled\" ends it", true,
         {{"intercept_total", 8}, {"intercept_page_size", 3}, {"disabled_class", "is-end"},
          {"button_disabled_class", "Is-Disabled"}},
         8, {"总记录数: 8, 总页数: 3", "跳转到第 2 页...", "下一页按钮已禁用，拦截件采集完成"}, 2, 0},
    };
    DySimFixture fx;
    const json account = douyin_account(0);
    auto page = login::login_dy(account["username"], account["password"]);
    ASSERT_TRUE(page);
    const json plain = {{"after_sales_fail_page", 0}, {"after_sales_body", "json"}, {"after_sales_silent_page", 0},
                        {"disabled_class", "auxo-pagination-disabled"}, {"button_disabled_class", ""},
                        {"after_sales_tab", true}, {"intercept_pager", "auxo"}, {"intercept_silent_page", 0},
                        {"intercept_fail_page", 0}, {"fail_msg", "系统繁忙，请稍后再试"}, {"intercept_total", nullptr},
                        {"intercept_page_size", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [k, v] : plain.items())
            fx.set_switch(k, v);
        for (auto& [k, v] : c.switches.items())
            fx.set_switch(k, v);
        CaptureCout out;
        censhuo::collection::ListTally tally;
        const std::size_t got = c.intercept ? dy::collect_intercept_data(*page, &tally).size()
                                            : dy::collect_after_sales_data(*page, &tally).size();
        out.restore();
        const auto lines = out.lines();
        EXPECT_EQ(got, c.records) << out.text();
        EXPECT_EQ(tally.pages_tried, c.pages_tried) << out.text();
        EXPECT_EQ(tally.pages_failed, c.pages_failed);
        long at = 0;
        for (const auto& l : c.must_have) {
            long found = -1;
            for (long i = at; i < static_cast<long>(lines.size()); ++i)
                if (lines[i].rfind(l, 0) == 0) {
                    found = i;
                    break;
                }
            EXPECT_GE(found, 0) << l << "\n" << out.text();
            if (found >= 0)
                at = found;
        }
    }
    page->quit();
}
