// The default Douyin data set keeps its promise: read by the Douyin collectors
// themselves (their paging, reply checks and mapping, and the merge that keeps
// the picked-up intercepts) from the simulator's own replies, it gives 8
// after-sales records and 5 picked-up intercepts, 13 upload lines the back
// office accepts, and 12 distinct reasons in a known order.

#include "base/shops/dy/dy_caiji02.h"
#include "base/shops/dy/dy_records.h"
#include "base/util/console.h"
#include "base/util/pause.h"
#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"
#include "sim/douyin/douyin_backend.h"

#include "sim_http.h"

#include "tests/support/console_capture.h"
#include "tests/support/fake_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

using nlohmann::json;
namespace dy = censhuo::dy_caiji02;

namespace {

using censhuo::testing::ConsoleCapture;

const std::string kAfterSalesFilter = "after_sale/pc/list?appid=1";
const std::string kInterceptFilter = "api/ls/pageServiceOrder?hitGray=true";
const std::string kNextButton = "css:li.auxo-pagination-next:not(.auxo-pagination-disabled) button";

// The list pages as a browser would show them, without a browser: each reply the
// listener captures is the simulator's answer to the list request of the page
// in view, and the next-page button is there while the simulator has another
// page with records. A click on it turns the page; opening or reloading a list
// shows its first page.
class SimulatedLists : public fakepage::ScriptedPage {
public:
    explicit SimulatedLists(HostClient& client) : client_(client)
    {
        next_ = element("next");
        always("text:全部待收货/发货", element("tab"));
        otherwise = [this](const std::string& key) -> std::shared_ptr<fakepage::FakeElement> {
            return key == kNextButton && has_records(page() + 1) ? next_ : nullptr;
        };
    }

    // Per reply captured: whether its body came as text rather than JSON.
    std::vector<bool> as_text;
    // The pages whose replies were captured, in order: "after_sales 1", "intercept 2", ...
    std::vector<std::string> pages_read;

    void get(const std::string& url) override
    {
        ScriptedPage::get(url);
        first_click_ = next_->clicks;
    }
    void reload() override
    {
        ScriptedPage::reload();
        first_click_ = next_->clicks;
    }
    std::optional<censhuo::NetworkItem> listen_wait(double timeout) override
    {
        ScriptedPage::listen_wait(timeout);
        const auto reply = request(page());
        if (!reply || reply->status != 200)
            return std::nullopt;
        const json captured = json::parse(reply->body); // what the browser facility makes of the body
        as_text.push_back(captured.is_string());
        pages_read.push_back((intercepts() ? "intercept " : "after_sales ") + std::to_string(page()));
        return censhuo::NetworkItem{"http://douyin.localhost/" + listen_filters.back(),
                                    {200, captured, !captured.is_string()}};
    }

private:
    bool intercepts() const { return !listen_filters.empty() && listen_filters.back() == kInterceptFilter; }
    int page() const { return 1 + next_->clicks - first_click_; }
    httplib::Result request(int p)
    {
        if (intercepts())
            return client_.get("/api/ls/pageServiceOrder?hitGray=true&pageNo=" + std::to_string(p));
        return client_.post_json("/after_sale/pc/list?appid=1", json{{"page", p}}.dump());
    }
    bool has_records(int p)
    {
        const auto reply = request(p);
        if (!reply || reply->status != 200)
            return false;
        json body = dy::page_body(json::parse(reply->body));
        const json& data = body.value("data", json::object());
        const json records = intercepts() ? data.value("list", json::array()) : data.value("items", json::array());
        return !records.empty();
    }

    HostClient& client_;
    std::shared_ptr<fakepage::FakeElement> next_;
    int first_click_ = 0;
};

} // namespace

TEST(DouyinDefaultSet, GivesTheDocumentedBatch)
{
    setenv("TZ", "CST-8", 1);
    tzset();
    censhuo::set_time_scale(0.001);
    censhuo::sim::Simulator sim;
    sim.add_backend(censhuo::sim::make_douyin_backend());
    sim.start();
    const std::string host = "douyin.localhost:" + std::to_string(sim.port());
    setenv("CENSHUO_DOUYIN_ORIGIN", ("http://" + host).c_str(), 1);
    HostClient c(sim.port(), host);
    auto login = c.post_form("/login/common/submit", {{"account", "dy_demo_shop"}, {"password", "dy-demo-2025"}});
    ASSERT_EQ(login->status, 302);

    SimulatedLists page(c);
    ConsoleCapture console;
    censhuo::collection::ListTally after_sales_pages, intercept_pages;
    const censhuo::ReturnBatch after_sales = dy::collect_after_sales_data(page, &after_sales_pages);
    const dy::InterceptBatch intercepts = dy::collect_intercept_data(page, &intercept_pages);
    const std::size_t merge_starts = console.lines().size();
    const censhuo::ReturnBatch result = dy::merge_and_report(after_sales, intercepts);
    console.restore();
    SCOPED_TRACE(console.text());

    EXPECT_EQ(page.pages_read, (std::vector<std::string>{"after_sales 1", "after_sales 2", "after_sales 3",
                                                          "intercept 1", "intercept 2", "intercept 3"}));
    EXPECT_EQ(after_sales_pages.pages_failed, 0);
    EXPECT_EQ(intercept_pages.pages_failed, 0);
    ASSERT_EQ(after_sales.size(), 8u);
    // The second intercept page's body arrives as text.
    EXPECT_EQ(std::vector<bool>(page.as_text.begin() + 3, page.as_text.end()), (std::vector<bool>{false, true, false}));
    ASSERT_EQ(intercepts.size(), 9u);

    // What the merge says of each intercepted package, in order.
    std::vector<std::string> verdicts;
    const auto printed = console.lines();
    for (std::size_t i = merge_starts; i < printed.size(); ++i)
        if (printed[i].find("包裹状态") != std::string::npos)
            verdicts.push_back(printed[i]);
    EXPECT_EQ(verdicts, (std::vector<std::string>{
                            "✓ 订单 6921000000000000201 包裹状态为'已揽收'，已揽收",
                            "  订单 6921000000000000202 包裹状态为空，判定为未揽收",
                            "✓ 订单 6921000000000000203 包裹状态为'揽件中'，已揽收",
                            "✗ 订单 6921000000000000204 包裹状态为'未发货'，未揽收",
                            "✓ 订单 6921000000000000205 包裹状态为'待揽收'，已揽收",
                            "✓ 订单 6921000000000000206 包裹状态为'快递员已揽件'，已揽收",
                            "  订单 6921000000000000207 包裹状态为空，判定为未揽收",
                            "✓ 订单 6921000000000000208 包裹状态为'运输中（已揽收）'，已揽收",
                            "✗ 订单 6921000000000000209 包裹状态为'已拦截'，未揽收",
                        }));

    const std::string shop = "dy示例抖店";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < result.size(); ++i)
        lines.push_back(censhuo::upload_line(result, i, shop));
    // Every line is one the back office accepts.
    for (const std::string& line : lines)
        EXPECT_EQ(censhuo::sim::check_import_line(line), std::nullopt) << line;
    // A package without an interception time takes the time of the collection.
    const std::regex collection_time(R"(;;(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2});;dy示例抖店$)");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_TRUE(std::regex_search(lines[11], collection_time)) << lines[11];
    lines[11] = std::regex_replace(lines[11], collection_time, ";;RUN-TIME;;dy示例抖店");
    const std::vector<std::string> expected = {
        "YT8800000101;;6921000000000000101;;不想要了;;2025-01-01 08:00:00;;dy示例抖店",
        "JT5500000102;;6921000000000000102;;尺码不合适;;None;;dy示例抖店",
        "ZTO3300000103;;6921000000000000103;;质量问题;;None;;dy示例抖店",
        "SF1100000104;;None;;发错货;;2025-01-01 19:59:59;;dy示例抖店",
        "None;;6921000000000000105;;七天无理由退货;;None;;dy示例抖店",
        "YD6600000106;;;;商品与描述不符;;2025-01-03 08:00:00;;dy示例抖店",
        ";;6921000000000000107;;少件/漏发;;None;;dy示例抖店",
        "EMS9900000108;;6921000000000000108;;包装破损;;2025-01-04 09:20:00;;dy示例抖店",
        "YT9900000201;;6921000000000000201;;买家申请拦截;;2025-01-02 08:00:00;;dy示例抖店",
        "JT7700000203;;6921000000000000203;;地址变更;;2025-01-02 16:00:00;;dy示例抖店",
        "SF3300000205;;6921000000000000205;;价格异常,暂停发货;;2025-01-03 16:00:00;;dy示例抖店",
        "YD5500000206;;6921000000000000206;;不想要了;;RUN-TIME;;dy示例抖店",
        "JT6600000208;;6921000000000000208;;拦截;;2025-01-03 18:26:40;;dy示例抖店",
    };
    EXPECT_EQ(lines, expected);

    // Reasons: all set, 12 distinct in first-met order, one of them twice.
    std::vector<std::pair<std::string, int>> counts;
    for (const censhuo::Field& f : result.tuireason) {
        ASSERT_TRUE(f);
        const std::string reason = censhuo::field_text(f);
        ASSERT_FALSE(reason.empty());
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == reason; });
        if (it == counts.end())
            counts.emplace_back(reason, 1);
        else
            ++it->second;
    }
    const std::vector<std::pair<std::string, int>> expected_counts = {
        {"不想要了", 2}, {"尺码不合适", 1}, {"质量问题", 1}, {"发错货", 1}, {"七天无理由退货", 1}, {"商品与描述不符", 1},
        {"少件/漏发", 1}, {"包装破损", 1}, {"买家申请拦截", 1}, {"地址变更", 1}, {"价格异常,暂停发货", 1}, {"拦截", 1},
    };
    EXPECT_EQ(counts, expected_counts);
}
