// The Taobao tools as the operator starts them, each as its own process against
// the simulator:
//   tb_caiji02 <shop> <password> <vorn account> <vorn password>   (and without arguments)
//   tb_login                                                         (the login's test entry)
// The test types the SMS code into the visible browser. The final statistics and
// table are compared with the ones this test works out from the data set itself.
#include "base/history/run_history.h"
#include "tb_env.h"

#include "base/run/collection_outcome.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

// One tool process at its own pace (the runner's tool_options), in this file's units.
class Tool : public censhuo::testing::ChildProcess {
public:
    Tool(const std::string& exe, const QStringList& args, const std::map<std::string, std::string>& env)
        : ChildProcess(QString::fromStdString(exe), censhuo::testing::tool_options(args, env))
    {
    }
    bool wait_for(const std::string& text, double seconds)
    {
        return ChildProcess::wait_for(text, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    }
    void interrupt() { signal(SIGINT); }
    // The exit status, -1 for a crash or a time-out.
    int finish(int ms = 300000) { return ChildProcess::finish(std::chrono::milliseconds(ms)); }
};

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The closing block for a list of disputes the collector parses in full, with
// the shop's own name; the uploader offers no batch operation.
std::string report_of(const json& disputes)
{
    std::vector<std::string> orders, times, reasons, logistics;
    for (const json& d : disputes) {
        const Row r = expected_row(d);
        orders.push_back(r.order);
        times.push_back(r.time);
        reasons.push_back(r.reason);
        logistics.push_back(r.logistics);
    }
    return expected_report(orders, times, reasons, logistics, {},
                           "✅ 采集结果：数据完整，共 " + std::to_string(orders.size()) + " 条，未上传到 vorn 系统");
}

class TbRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    }
};

} // namespace

// Every wait at its real length; the operator types the SMS code.
TEST_F(TbRun, WholeCollectionAtRealTimeScale)
{
    const json data = default_tb_data();
    const json vorn = default_vorn_data()["accounts"][0];
    const std::string user = data["accounts"][0]["username"];
    TbSim fx;
    SmsOperator op(fx.profile(), data["sms_code"], 600);
    Tool tool(censhuo::testing::build_path(TB_CAIJI02_EXE),
              {QString::fromStdString(user), QString::fromStdString(data["accounts"][0]["password"]),
               QString::fromStdString(vorn["username"]), QString::fromStdString(vorn["password"])},
              {});
    ASSERT_TRUE(tool.started());
    const int status = tool.finish();
    SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
    ASSERT_EQ(status, 0);
    EXPECT_EQ(op.typed(), 1) << op.error();

    const auto lines = tool.lines();
    const std::vector<std::string> head = {"接收到的淘宝账号: " + user,
                                           "接收到的vorn账号: " + vorn["username"].get<std::string>(),
                                           "已设置vorn账号: " + vorn["username"].get<std::string>(),
                                           "已设置vorn账号密码到dataup模块", "正在登录淘宝商家后台...",
                                           "正在访问登录页面..."};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(count_lines(lines, "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）"), 1);
    EXPECT_GE(index_of(lines, "✅ 登录成功！当前页面: " + fx.seller_home()), 0);
    EXPECT_GE(index_of(lines, "店铺名称: " + data["accounts"][0]["shop_name"].get<std::string>()), 0);
    EXPECT_GE(index_of(lines, "已点击'待商家收货'标签"), 0);

    // The uploader offers no batch operation: nothing goes anywhere.
    const json waiting = data["lists"]["WAIT_SELLER_CONFIRM_GOODS"];
    const std::string report = report_of(waiting);
    EXPECT_TRUE(ends_with(tool.text(), "未找到批量上传函数，请检查dataup模块\n" + report));
    EXPECT_TRUE(fx.sim->received("vorn").empty()) << fx.sim->received("vorn").dump();
    const json asked = fx.sim->received("taobao", "list");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["item"]["tab"], "WAIT_SELLER_CONFIRM_GOODS");
    EXPECT_EQ(asked.back()["item"]["outcome"], "ok");

    // The platform browser is left open.
    auto left = censhuo::BrowserPage::attach(debugging_address(fx.profile()));
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->alive());
    EXPECT_EQ(left->url(), fx.sim->origin("tbseller") + "/home.htm/trade-platform/refund-list");
}

// Without arguments: the warning and the test account; a dispute whose reason
// part is no object ends the parse after its order number and time, so the
// table shows "N/A" for its reason and description and lists nothing after it.
TEST_F(TbRun, TestAccountAndFailedParseWithNaCells)
{
    json data = default_tb_data();
    // The page asks for no list of its own before the filter is clicked: at the
    // scaled waits its first list could otherwise still be on its way when the
    // run starts listening.
    data["switches"] = {{"sms", false}, {"first_load", "scroll"}};
    json& waiting = data["lists"]["WAIT_SELLER_CONFIRM_GOODS"];
    json broken = waiting[0];
    broken["disputeId"] = "TB99";
    broken["disputeHeaderVO"]["numbers"][0]["value"] = "4011223344556677099";
    broken["disputeBodyVO"]["reasonInfo"] = "不想要了";
    waiting.insert(waiting.begin() + 3, broken);
    TbSim fx(data);

    Tool tool(censhuo::testing::build_path(TB_CAIJI02_EXE), {},
              {{"CENSHUO_TEST_TIME_SCALE", "0.05"},
               {"TEST_USERNAME", data["accounts"][0]["username"]},
               {"TEST_PASSWORD", data["accounts"][0]["password"]},
               {"TEST_VORN_USERNAME", "demo"},
               {"TEST_VORN_PASSWORD", "demo123"}});
    ASSERT_TRUE(tool.started());
    const int status = tool.finish();
    SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
    // The batch is incomplete, and the tool says so.
    ASSERT_EQ(status, censhuo::collection::kExitIncomplete);
    const auto lines = tool.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "警告: 未提供命令行参数，使用默认账号");
    EXPECT_EQ(lines[1], "接收到的淘宝账号: " + data["accounts"][0]["username"].get<std::string>());
    EXPECT_EQ(count_containing(lines, "vorn"), 0); // no vorn account in this mode
    const long failed = index_of(lines, "解析数据时出错: reasonInfo 不是对象，而是 string");
    ASSERT_GE(failed, 0);
    EXPECT_EQ(lines[failed - 1], "申请时间: " + expected_row(broken).time);
    EXPECT_EQ(lines[failed + 1], "未找到批量上传函数，请检查dataup模块");
    EXPECT_NE(tool.errors().find("Traceback (parse_refund_data)"), std::string::npos);

    std::vector<std::string> orders, times, reasons, logistics;
    for (int i = 0; i < 3; ++i) {
        const Row r = expected_row(waiting[i]);
        orders.push_back(r.order);
        times.push_back(r.time);
        reasons.push_back(r.reason);
        logistics.push_back(r.logistics);
    }
    orders.push_back(expected_row(broken).order);
    times.push_back(expected_row(broken).time);
    const std::string report = expected_report(orders, times, reasons, logistics,
                                               {"⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）"},
                                               "❌ 采集结果：本批数据不完整（1 页采集失败）");
    EXPECT_TRUE(ends_with(tool.text(), report));
    EXPECT_NE(report.find("\n4    4011223344556677099  2025-01-06 10:15:32  N/A" + std::string(28, ' ') + "N/A" +
                          std::string(27, ' ') + "\n"),
              std::string::npos);
    EXPECT_TRUE(fx.sim->received("vorn").empty());

    // The run history keeps the records as the table shows them, the cut-short one
    // with its missing values absent.
    censhuo::history::RunHistory h(fs::path(std::getenv("HOME")) / ".censhuo_software" / "history.sqlite3");
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].platform, censhuo::history::Platform::tb);
    EXPECT_EQ(runs[0].result, "本批数据不完整（1 页采集失败）") << "the summary the run printed";
    const auto records = h.records(runs[0].id);
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(censhuo::field_text(records[i].dingno), orders[i]);
    EXPECT_FALSE(records[3].tuireason.has_value());
    EXPECT_EQ(records[2].state, censhuo::history::RecordState::not_uploaded);
}

// A refused list reads as a failed collection, not as a shop without disputes;
// an empty list is a complete run.
TEST_F(TbRun, ExitStatusOfARefusedListAndAnEmptyOne)
{
    struct Case {
        const char* api_failure;
        int exit_code;
        std::vector<std::string> run_lines; // printed by the run, in this order
        std::vector<std::string> outcome_lines;
        std::string summary;
    };
    const Case cases[] = {
        {"busy", censhuo::collection::kExitIncomplete, {"API响应数据获取成功", "未找到任何售后记录", "没有数据需要上传"},
         {"❌ 本批数据不完整：尝试采集的 1 页全部失败（售后数据 1 页），并不是店铺没有数据"},
         "❌ 采集结果：本批数据不完整（尝试采集的 1 页全部失败）"},
        {"empty_list", censhuo::collection::kExitOk, {"API响应数据获取成功", "未找到任何售后记录", "没有数据需要上传"}, {},
         "✅ 采集结果：没有需要上传的数据"},
    };
    const json a = tb_account();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api_failure);
        json data = default_tb_data();
        data["switches"] = {{"sms", false}, {"first_load", "scroll"}, {"api_failure", c.api_failure}};
        TbSim fx(data);
        Tool tool(censhuo::testing::build_path(TB_CAIJI02_EXE),
                  {QString::fromStdString(a["username"]), QString::fromStdString(a["password"])},
                  {{"CENSHUO_TEST_TIME_SCALE", "0.05"}});
        ASSERT_TRUE(tool.started());
        const int status = tool.finish();
        SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
        EXPECT_EQ(status, c.exit_code);
        const auto lines = tool.lines();
        long from = 0;
        for (const auto& l : c.run_lines) {
            const long at = index_of(lines, l, from);
            EXPECT_GE(at, 0) << "missing or out of order: " << l;
            from = std::max(from, at + 1);
        }
        EXPECT_TRUE(ends_with(tool.text(), "没有数据需要上传\n" + expected_report({}, {}, {}, {}, c.outcome_lines, c.summary)));
        const json asked = fx.sim->received("taobao", "list");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back()["item"]["outcome"], c.api_failure);
    }
}

// The login's test entry: after the login the process ends and the browser
// stays; a Ctrl+C during the watch ends it with its own line, quits the browser
// whose login it cut short and exits with 130.
TEST_F(TbRun, LoginEntryEndsAfterTheLoginOrOnCtrlC)
{
    const json a = default_tb_data()["accounts"][0];
    const std::map<std::string, std::string> env = {
        {"CENSHUO_TEST_TIME_SCALE", "0.05"}, {"TEST_USERNAME", a["username"]}, {"TEST_PASSWORD", a["password"]}};
    const std::string bar(50, '=');
    {
        json data = default_tb_data();
        data["switches"] = {{"sms", false}};
        TbSim fx(data);
        Tool tool(censhuo::testing::build_path(TB_LOGIN_EXE), {}, env);
        const int status = tool.finish(120000);
        SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
        EXPECT_EQ(status, 0);
        const auto lines = tool.lines();
        const std::vector<std::string> head = {bar, "淘宝商家后台自动登录程序", bar, "提示: 登录成功后程序将自动退出", bar,
                                               "正在访问登录页面...", "✓ 账号填写完成", "✓ 密码填写完成", "✓ 已点击登录按钮",
                                               "开始持续监控登录状态..."};
        ASSERT_GE(lines.size(), head.size() + 3);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"✅ 登录成功！当前页面: " + fx.seller_home(), "", "✅ 登录成功！程序即将退出..."}));
        auto left = censhuo::BrowserPage::attach(debugging_address(fx.profile()));
        EXPECT_TRUE(left && left->alive());
    }
    {
        TbSim fx; // SMS on, and nobody types the code
        Tool tool(censhuo::testing::build_path(TB_LOGIN_EXE), {}, env);
        ASSERT_TRUE(tool.wait_for("当前页面URL: " + fx.sim->origin("tblogin") + "/newlogin/sms", 60)) << tool.text();
        tool.interrupt();
        const int status = tool.finish(30000);
        SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
        EXPECT_EQ(status, 130);
        const auto lines = tool.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"", "👋 程序被用户中断", bar}));
        EXPECT_EQ(count_containing(lines, "登录过程中出现严重异常"), 0);
        // No browser with a debugging port is left behind the tool.
        EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
    }
}

// The collector gives Ctrl+C no meaning of its own: it stops the run like any
// stop request. A Ctrl+C during the login's watch quits the browser, says
// "采集已停止", prints no final table and exits with 130.
TEST_F(TbRun, CtrlCStopsTheCollectorAndLeavesNoBrowser)
{
    const json a = tb_account();
    TbSim fx; // SMS on, and nobody types the code
    Tool tool(censhuo::testing::build_path(TB_CAIJI02_EXE), {QString::fromStdString(a["username"]), QString::fromStdString(a["password"])},
              {{"CENSHUO_TEST_TIME_SCALE", "0.05"}});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.wait_for("当前页面URL: " + fx.sim->origin("tblogin") + "/newlogin/sms", 60)) << tool.text();
    tool.interrupt();
    const int status = tool.finish(30000);
    SCOPED_TRACE(tool.text() + "\n--- stderr ---\n" + tool.errors());
    EXPECT_EQ(status, 130);
    const auto lines = tool.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "采集已停止");
    EXPECT_EQ(count_containing(lines, "采集完成！最终统计："), 0);
    EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
}
