// The default Douyin data set keeps its promise: paged over HTTP and read with the
// collectors' reply checks and mapping, it gives 8 after-sales records and 5
// picked-up intercepts, 13 upload lines the back office accepts, and 12 distinct
// reasons in a known order.

#include "base/shops/dy/dy_records.h"
#include "base/util/console.h"
#include "sim/backoffice/backoffice.h"
#include "sim/core/simulator.h"
#include "sim/douyin/douyin_backend.h"

#include "sim_http.h"

#include "tests/support/console_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

using nlohmann::json;
namespace dy = censhuo::dy_caiji02;

namespace {

using censhuo::testing::ConsoleCapture;

} // namespace

TEST(DouyinDefaultSet, GivesTheDocumentedBatch)
{
    setenv("TZ", "CST-8", 1);
    tzset();
    censhuo::sim::Simulator sim;
    sim.add_backend(censhuo::sim::make_douyin_backend());
    sim.start();
    HostClient c(sim.port(), "douyin.localhost:" + std::to_string(sim.port()));
    auto login = c.post_form("/login/common/submit", {{"account", "dy_demo_shop"}, {"password", "dy-demo-2025"}});
    ASSERT_EQ(login->status, 302);

    censhuo::ReturnBatch result;
    for (int p = 1, pages = 1; p <= pages; ++p) {
        auto r = c.post_json("/after_sale/pc/list?appid=1", json{{"page", p}}.dump());
        json body = dy::page_body(json::parse(r->body));
        ASSERT_TRUE(dy::after_sales_page_ok(body)) << p;
        pages = static_cast<int>(*dy::intercept_page_count(body["data"]["total"].get<std::int64_t>(), 3));
        for (const json& record : dy::after_sales_items(body)) {
            dy::Record m = dy::map_after_sales_record(record);
            result.add(m.dingno, m.tuitime, m.kuaidino, m.tuireason);
        }
    }
    ASSERT_EQ(result.size(), 8u);

    dy::InterceptBatch intercepts;
    std::optional<std::int64_t> pages;
    std::vector<bool> as_text;
    for (int p = 1; !pages || p <= *pages; ++p) {
        auto r = c.get("/api/ls/pageServiceOrder?hitGray=true&pageNo=" + std::to_string(p));
        json captured = json::parse(r->body); // what the browser facility makes of the body
        as_text.push_back(captured.is_string());
        json body = dy::page_body(captured);
        ASSERT_TRUE(dy::intercept_page_ok(body)) << p;
        dy::InterceptPage page = dy::intercept_page(body);
        if (auto count = dy::intercept_page_count(page.total, page.page_size))
            pages = count;
        for (const json& record : page.list)
            intercepts.add(dy::map_intercept_record(record, [] { return std::string("RUN-TIME"); }));
    }
    EXPECT_EQ(as_text, (std::vector<bool>{false, true, false}));
    ASSERT_EQ(intercepts.size(), 9u);

    ConsoleCapture console;
    for (std::size_t i = 0; i < intercepts.size(); ++i) {
        if (dy::check_package_picked(intercepts.package_status[i], intercepts.batch.dingno[i]))
            result.add(intercepts.batch.dingno[i], intercepts.batch.tuitime[i], intercepts.batch.kuaidino[i],
                       intercepts.batch.tuireason[i]);
    }
    EXPECT_EQ(console.text(),
              "✓ 订单 6921000000000000201 包裹状态为'已揽收'，已揽收\n"
              "  订单 6921000000000000202 包裹状态为空，判定为未揽收\n"
              "✓ 订单 6921000000000000203 包裹状态为'揽件中'，已揽收\n"
              "✗ 订单 6921000000000000204 包裹状态为'未发货'，未揽收\n"
              "✓ 订单 6921000000000000205 包裹状态为'待揽收'，已揽收\n"
              "✓ 订单 6921000000000000206 包裹状态为'快递员已揽件'，已揽收\n"
              "  订单 6921000000000000207 包裹状态为空，判定为未揽收\n"
              "✓ 订单 6921000000000000208 包裹状态为'运输中（已揽收）'，已揽收\n"
              "✗ 订单 6921000000000000209 包裹状态为'已拦截'，未揽收\n");

    const std::string shop = "dy示例抖店";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < result.size(); ++i)
        lines.push_back(censhuo::upload_line(result, i, shop));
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
    // Every line is one the back office accepts (the run-time stand-in aside).
    for (std::string line : lines) {
        line = std::regex_replace(line, std::regex("RUN-TIME"), "2025-06-01 12:00:00");
        EXPECT_EQ(censhuo::sim::check_import_line(line), std::nullopt) << line;
    }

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
