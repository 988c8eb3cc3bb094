// The Douyin collection run as the operator starts it from the command line:
//   dy_caiji02 <shop> <password> <vorn account> <vorn password>
// against the simulator, with the test finishing the sign-in in the visible
// browser. The back office's recorded lines are compared with lines this test
// works out from the fixture on its own. Also the login's test entry, dy_login.
#include "dy_env.h"

#include "base/run/collection_outcome.h"
#include "base/history/run_history.h"
#include "base/run/run_options.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <ctime>

using namespace dytest;

namespace {

struct Expected {
    std::string line;         // the whole upload line; "NOW" stands for the run's time
    bool time_is_now = false;
};

// ---- The fixture's own reading of the rules, independent of the collectors ----

bool truthy(const json& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string()) // json::empty() is false for every string
        return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// A key read with fallback: missing gives the fallback, null gives "None".
std::string text_with_fallback(const json& obj, const char* key, const std::string& fallback)
{
    if (!obj.is_object() || !obj.contains(key))
        return fallback;
    if (obj[key].is_null())
        return "None";
    return obj[key].is_string() ? obj[key].get<std::string>() : obj[key].dump();
}

// The first of three names whose value is truthy; otherwise the third as it reads.
std::string chain(const json& r, const char* a, const char* b, const char* c)
{
    for (const char* k : {a, b})
        if (r.contains(k) && truthy(r[k]))
            return r[k].get<std::string>();
    return text_with_fallback(r, c, "");
}

std::string trim(std::string s)
{
    const std::vector<std::string> blanks = {" ", "\t", "\n", "\u3000"};
    for (bool again = true; again;) {
        again = false;
        for (const auto& b : blanks) {
            if (s.rfind(b, 0) == 0) {
                s.erase(0, b.size());
                again = true;
            }
            if (s.size() >= b.size() && s.compare(s.size() - b.size(), b.size(), b) == 0) {
                s.erase(s.size() - b.size());
                again = true;
            }
        }
    }
    return s;
}

std::string short_reason(const std::string& text)
{
    auto cut = text.find("，");
    if (cut == std::string::npos)
        cut = text.find(',');
    return trim(text.substr(0, cut));
}

std::optional<std::string> seconds_time(const json& v)
{
    if (!v.is_number() || !truthy(v))
        return std::nullopt;
    return china_time(static_cast<long long>(std::floor(v.get<double>())));
}

// Every after-sales record (the data set has no failed page), then the
// intercepts whose status holds one of the three words, as upload lines.
std::vector<Expected> expected_lines(const json& data, const std::string& shop)
{
    std::vector<Expected> out;
    for (const json& r : data["after_sales"]["records"]) {
        const json info = r.value("after_sale_info", json::object());
        const json order = r.value("order_info", json::object());
        const json text = r.value("text_part", json::object());
        std::string reason = text_with_fallback(text, "reason_text", "");
        if (reason.empty() || reason == "None") {
            for (const json& tag : info.value("after_sale_tags", json::array()))
                if (tag.value("key", "") == "reason") {
                    reason = text_with_fallback(tag, "text", "");
                    break;
                }
        }
        const std::string time = info.contains("apply_time") ? seconds_time(info["apply_time"]).value_or("None") : "None";
        out.push_back({text_with_fallback(info, "return_logistics_code", "") + ";;" +
                       text_with_fallback(order, "shop_order_id", "") + ";;" + reason + ";;" + time + ";;" + shop});
    }
    for (const json& r : data["intercept"]["records"]) {
        const std::string status = r.contains("packageStatus") && r["packageStatus"].is_string()
                                       ? r["packageStatus"].get<std::string>() : "";
        if (status.find("揽收") == std::string::npos && status.find("已揽") == std::string::npos &&
            status.find("揽件") == std::string::npos)
            continue;
        const std::optional<std::string> time = r.contains("interceptedTime") ? seconds_time(r["interceptedTime"])
                                                                              : std::nullopt;
        const std::string reason = !r.contains("strategyDesc")       ? "拦截"
                                   : r["strategyDesc"].is_string() ? short_reason(r["strategyDesc"].get<std::string>())
                                                                   : "";
        out.push_back({chain(r, "waybillNo", "waybill_no", "return_logistics_code") + ";;" +
                           chain(r, "orderNo", "order_no", "shop_order_id") + ";;" + reason + ";;" +
                           time.value_or("NOW") + ";;" + shop,
                       !time});
    }
    return out;
}

std::vector<std::string> split(const std::string& s, const std::string& sep)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        auto next = s.find(sep, pos);
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos)
            return out;
        pos = next + sep.size();
    }
}

using RunOutput = censhuo::testing::ProgramRun;

// Runs the collector as its own process; the environment (endpoints, HOME,
// TMPDIR, TZ) is this process's, plus the given variables. on_line, when given,
// sees each output line as it comes, with the process id.
RunOutput run_collector(const QStringList& args, const std::map<std::string, std::string>& env,
                        const std::function<void(const std::string&, long long)>& on_line = {})
{
    return censhuo::testing::run_program(censhuo::testing::qbuild_path(DY_CAIJI02_EXE), censhuo::testing::tool_options(args, env),
                                         std::chrono::seconds(400), on_line);
}

class DyRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    }

    // One whole run with the given sign-in stages; checks what the back office
    // recorded and that both browsers are gone.
    void whole_run(const QStringList& args, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& stages, const std::vector<std::string>& first_lines,
                   double operator_delay)
    {
        const json data = default_douyin_data();
        // The lines below are worked out for lists without failed pages.
        ASSERT_TRUE(data["after_sales"].value("failed_pages", json::array()).empty());
        ASSERT_TRUE(data["intercept"].value("failed_pages", json::array()).empty());
        DySimFixture fx;
        for (const auto& s : stages)
            fx.set_switch(s == "code" ? "sms" : s == "confirm" ? "manual_confirm" : s, true);
        DyOperator op(login_profile_dir("dy", data["accounts"][0]["username"]), data["sms_code"], operator_delay, 600);
        const std::string start = china_time(std::time(nullptr));
        RunOutput out = run_collector(args, env);
        const std::string end = china_time(std::time(nullptr));
        SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
        ASSERT_EQ(out.exit_code, 0);
        EXPECT_EQ(op.done(), stages) << op.error();

        for (std::size_t i = 0; i < first_lines.size(); ++i) {
            ASSERT_LT(i, out.lines.size());
            EXPECT_EQ(out.lines[i], first_lines[i]);
        }
        const std::string shop = "dy" + data["accounts"][0]["shop_name"].get<std::string>();
        const auto expected = expected_lines(data, shop);
        const std::size_t n_after = data["after_sales"]["records"].size();
        const std::size_t n_intercept = data["intercept"]["records"].size();
        const std::size_t picked = expected.size() - n_after;
        EXPECT_GE(index_of(out.lines, "店铺名称: " + shop), 0);
        long stats = index_of(out.lines, "数据采集统计：");
        ASSERT_GE(stats, 0);
        EXPECT_EQ(out.lines[stats + 1], "  退回件（售后）数据: " + std::to_string(n_after) + " 条");
        EXPECT_EQ(out.lines[stats + 2], "  拦截件数据: " + std::to_string(n_intercept) + " 条");
        EXPECT_EQ(out.lines[stats + 3], "  拦截件中已揽收: " + std::to_string(picked) + " 条");
        EXPECT_EQ(out.lines[stats + 4], "  最终上传数据: " + std::to_string(expected.size()) + " 条");
        EXPECT_GE(index_of(out.lines, "开始上传 " + std::to_string(expected.size()) + " 条数据到 vorn 系统..."), 0);
        EXPECT_GE(index_of(out.lines, "✅ 导入完成 - 成功: " + std::to_string(expected.size()) + "条, 失败: 0条"), 0);
        EXPECT_GE(index_of(out.lines, "✅ 所有数据上传完成"), 0);
        EXPECT_GE(index_of(out.lines, "✅ 抖音浏览器已关闭"), 0);
        EXPECT_GE(index_of(out.lines, "✅ vorn 浏览器已关闭"), 0);
        ASSERT_GE(out.lines.size(), 5u);
        EXPECT_EQ(out.lines[out.lines.size() - 5], "✅ 采集结果：数据完整，已全部上传");
        EXPECT_EQ(out.lines[out.lines.size() - 2], "所有操作完成，程序退出");

        // Exactly the lines worked out here, after-sales first, in capture order.
        json got = fx.sim->received("vorn", "import_line");
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string line = got[i]["item"]["line"];
            if (!expected[i].time_is_now) {
                EXPECT_EQ(line, expected[i].line) << "line " << i;
                continue;
            }
            auto want = split(expected[i].line, ";;");
            auto have = split(line, ";;");
            ASSERT_EQ(have.size(), 5u) << line;
            EXPECT_EQ(have[0], want[0]);
            EXPECT_EQ(have[1], want[1]);
            EXPECT_EQ(have[2], want[2]);
            EXPECT_TRUE(have[3] >= start && have[3] <= end) << have[3] << " not in " << start << " .. " << end;
            EXPECT_EQ(have[4], want[4]);
        }
        json imports = fx.sim->received("vorn", "import");
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0]["item"]["account"], default_vorn_data()["accounts"][0]["username"]);

        // Both browsers are gone with the run.
        EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
    }
};

} // namespace

// Every wait at its real length; the operator types the SMS code.
TEST_F(DyRun, WholeCollectionAtRealTimeScale)
{
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    whole_run({QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
               QString::fromStdString(v["username"]), QString::fromStdString(v["password"])},
              {}, {"code"},
              {"接收到的抖音账号: " + a["username"].get<std::string>(),
               "接收到的vorn账号: " + v["username"].get<std::string>(),
               "已设置vorn账号: " + v["username"].get<std::string>(), "已设置vorn账号密码到dataup模块",
               "正在登录抖音商家后台...", "正在访问登录页面...", "正在填写账号密码..."},
              3);
}

// Without arguments: the usage line, then the test accounts from the settings;
// the sign-in with captcha, code and the operator's confirmation.
TEST_F(DyRun, TestModeUsesTheTestSettings)
{
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    whole_run({}, {{"CENSHUO_TEST_TIME_SCALE", "0.05"},
                   {"TEST_USERNAME", a["username"]},
                   {"TEST_PASSWORD", a["password"]},
                   {"TEST_VORN_USERNAME", v["username"]},
                   {"TEST_VORN_PASSWORD", v["password"]}},
              {"captcha", "code", "confirm"},
              {std::string("使用方法: ") + censhuo::testing::build_path(DY_CAIJI02_EXE) + " <用户名> <密码> [vorn用户名] [vorn密码]", "测试模式...",
               "接收到的抖音账号: " + a["username"].get<std::string>()},
              1);
}

// The exit status tells a complete run from an incomplete one, and an empty shop
// from a run in which every page failed; the described lines stay.
TEST_F(DyRun, ExitStatusOfIncompleteRunsAndAnEmptyShop)
{
    json empty = default_douyin_data();
    empty["after_sales"]["records"] = json::array();
    empty["intercept"]["records"] = json::array();
    struct Case {
        const char* name;
        json data; // null: the default data set
        json switches;
        int exit_code;
        std::vector<std::string> statistics; // the lines that close the statistics block
        std::string summary;
        std::string described; // a line the collectors print for this case
    };
    const std::string refused = "请求失败: 系统繁忙，请稍后再试";
    const std::vector<Case> cases = {
        {"after-sales page 2 refused", nullptr, {{"after_sales_fail_page", 2}}, censhuo::collection::kExitIncomplete,
         {"⚠️ 本批数据不完整：1 页采集失败（退回件 1 页）"}, "❌ 采集结果：本批数据不完整（1 页采集失败）", refused},
        {"every page refused", nullptr, {{"after_sales_fail_page", 1}, {"intercept_fail_page", 1}}, censhuo::collection::kExitIncomplete,
         {"❌ 本批数据不完整：尝试采集的 2 页全部失败（退回件 1 页，拦截件 1 页），并不是店铺没有数据"},
         "❌ 采集结果：本批数据不完整（尝试采集的 2 页全部失败）", refused},
        {"an empty shop", empty, json::object(), censhuo::collection::kExitOk, {}, "✅ 采集结果：没有需要上传的数据",
         "没有需要上传的数据，跳过上传"},
        // The replies leave out their page size: the page count from the fallback 10
        // ends the paging after the first page of 4, with 9 reported.
        {"intercept page size left out", nullptr, {{"intercept_page_size", "omit"}}, censhuo::collection::kExitIncomplete,
         {"⚠️ 本批数据不完整：拦截件列表共 9 条，只采集到 4 条"},
         "❌ 采集结果：本批数据不完整（拦截件列表共 9 条，只采集到 4 条）", "已完成所有 1 页拦截件采集"},
    };
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    const QStringList args = {QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
                              QString::fromStdString(v["username"]), QString::fromStdString(v["password"])};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DySimFixture fx(c.data);
        for (const auto& [k, value] : c.switches.items())
            fx.set_switch(k, value);
        RunOutput out = run_collector(args, {{"CENSHUO_TEST_TIME_SCALE", "0.05"}});
        SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
        EXPECT_EQ(out.exit_code, c.exit_code);
        const long last_count = index_of(out.lines, "数据采集统计：") + 4;
        ASSERT_GE(last_count, 4);
        for (std::size_t i = 0; i < c.statistics.size(); ++i)
            EXPECT_EQ(out.lines[last_count + 1 + static_cast<long>(i)], c.statistics[i]);
        EXPECT_EQ(out.lines[last_count + 1 + static_cast<long>(c.statistics.size())], std::string(50, '='));
        ASSERT_GE(out.lines.size(), 5u);
        EXPECT_EQ(out.lines[out.lines.size() - 5], c.summary);
        EXPECT_EQ(out.lines[out.lines.size() - 2], "所有操作完成，程序退出");
        EXPECT_GE(index_of(out.lines, "✅ 抖音浏览器已关闭"), 0);
        EXPECT_GE(index_of(out.lines, c.described), 0);
        EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
    }
}

// The shop's browser dies while the after-sales list pages: the records read
// before it are uploaded and recorded, the lost list is reported, and the run
// exits as an incomplete batch (4), not as a failed login (1).
TEST_F(DyRun, BrowserGoneWhilePagingUploadsWhatWasRead)
{
    DySimFixture fx;
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    const fs::path profile = login_profile_dir("dy", a["username"]);
    bool killed = false;
    RunOutput out = run_collector(
        {QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
         QString::fromStdString(v["username"]), QString::fromStdString(v["password"])},
        {{"CENSHUO_TEST_TIME_SCALE", "0.3"}}, [&](const std::string& line, qint64 pid) {
            if (killed || line != "累计采集退回件: 3 条")
                return;
            // Page 1 is in; the run is held while its browser goes.
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
            for (long browser : processes_under(profile))
                ::kill(static_cast<pid_t>(browser), SIGKILL);
            EXPECT_TRUE(all_gone(profile, 10));
            ::kill(static_cast<pid_t>(pid), SIGCONT);
            killed = true;
        });
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_TRUE(killed);
    EXPECT_EQ(out.exit_code, censhuo::collection::kExitIncomplete);
    EXPECT_EQ(count_containing(out.lines, "登录失败"), 0);
    EXPECT_FALSE(out.errors.rfind("采集异常: ", 0) == 0 || out.errors.find("\n采集异常: ") != std::string::npos)
        << "the run left through its failure path";
    EXPECT_EQ(count_containing(out.lines, "采集拦截件数据时出错: "), 1);
    EXPECT_GE(index_of(out.lines, "  退回件（售后）数据: 3 条"), 0);
    EXPECT_GE(index_of(out.lines, "  拦截件数据: 0 条"), 0);
    EXPECT_GE(index_of(out.lines, "开始上传 3 条数据到 vorn 系统..."), 0);
    EXPECT_GE(index_of(out.lines, "✅ 导入完成 - 成功: 3条, 失败: 0条"), 0);
    ASSERT_GE(out.lines.size(), 5u);
    EXPECT_EQ(out.lines[out.lines.size() - 5].rfind("❌ 采集结果：本批数据不完整（", 0), 0u);
    EXPECT_EQ(out.lines[out.lines.size() - 2], "所有操作完成，程序退出");

    // The back office got the three records of page 1, the first three of the data set.
    const json got = fx.sim->received("vorn", "import_line");
    ASSERT_EQ(got.size(), 3u);
    const json records = default_douyin_data()["after_sales"]["records"];
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string order = records[i]["order_info"].value("shop_order_id", "");
        EXPECT_NE(got[i]["item"]["line"].get<std::string>().find(";;" + order + ";;"), std::string::npos)
            << got[i].dump();
    }

    // The run history keeps the run as it ended, with its records.
    censhuo::history::RunHistory h(fs::path(std::getenv("HOME")) / ".censhuo_software" / "history.sqlite3");
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].finished.has_value());
    EXPECT_EQ(runs[0].result.rfind("本批数据不完整（", 0), 0u) << runs[0].result;
    EXPECT_EQ(runs[0].record_count, 3);
    EXPECT_EQ(runs[0].lines_sent, std::optional<std::int64_t>(3));
    EXPECT_EQ(h.records(runs[0].id).size(), 3u);
    // The service browser is closed too.
    EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
}

// The login's test entry: signs in, keeps the browser open until Enter, then
// quits it. A SIGTERM (or Ctrl+C) while it waits quits the browser as well, and
// the entry exits with the signal's status.
TEST_F(DyRun, LoginTestEntryClosesTheBrowserOnEnterOrSignal)
{
    struct Case {
        const char* name;
        int sig; // 0: Enter
        int exit_code;
    };
    for (const Case c : {Case{"Enter", 0, 0}, Case{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(c.name);
        DySimFixture fx;
        const json a = douyin_account(1); // no password
        censhuo::testing::ChildProcess p(censhuo::testing::qbuild_path(DY_LOGIN_EXE),
                                         censhuo::testing::tool_options({}, {{"CENSHUO_TEST_TIME_SCALE", "0.05"},
                                                                             {"TEST_USERNAME", a["username"]},
                                                                             {"TEST_PASSWORD", ""}}));
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for("按回车键关闭浏览器...", std::chrono::seconds(120))) << p.text();
        // Waiting for Enter, the browser is still there.
        const std::string address = debugging_address(login_profile_dir("dy", a["username"]));
        ASSERT_FALSE(address.empty());
        EXPECT_TRUE(censhuo::BrowserPage::attach(address)->alive());
        if (c.sig) {
            p.signal(c.sig);
        } else {
            p.write("\n");
            p.close_input();
        }
        const int exit_code = p.finish(std::chrono::seconds(60));
        ASSERT_FALSE(p.timed_out());
        const std::string seen = p.text();
        EXPECT_EQ(exit_code, c.exit_code) << seen << p.errors();
        const std::vector<std::string> lines = p.lines();
        const std::vector<std::string> head = {std::string(50, '='), "抖音商家后台自动登录程序", std::string(50, '=')};
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), head);
        const long ok = index_of(lines, "✅ 登录成功！浏览器保持打开状态，您可以继续操作。");
        ASSERT_GE(ok, 1);
        EXPECT_EQ(lines[ok - 1], "");
        EXPECT_EQ(lines[ok + 1], std::string(50, '='));
        EXPECT_EQ(lines[ok + 2], "按回车键关闭浏览器...");
        EXPECT_TRUE(all_gone(fx.tmp())) << seen;
    }
}

// A run killed outright (kill -9: no handler, no clean-up of ours) while it pages
// through the after-sales list: its logged-in merchant browser goes with it
// instead of staying on an open debugging port.
TEST_F(DyRun, KilledOutrightWhilePagingLeavesNoBrowser)
{
    DySimFixture fx;
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    censhuo::testing::ChildProcess p(
        censhuo::testing::qbuild_path(DY_CAIJI02_EXE),
        censhuo::testing::tool_options({QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
                                        QString::fromStdString(v["username"]), QString::fromStdString(v["password"])},
                                       {{"CENSHUO_TEST_TIME_SCALE", "0.1"}}));
    ASSERT_TRUE(p.started());
    const std::string paging = "跳转到第 2 页...\n";
    ASSERT_TRUE(p.wait_for(paging, std::chrono::seconds(120))) << p.text();
    const std::string out = p.text();
    EXPECT_FALSE(processes_under(fx.tmp()).empty()) << "the merchant browser ran while the list was paged";
    p.signal(SIGKILL);
    EXPECT_EQ(p.finish(std::chrono::seconds(10)), -1);
    ASSERT_FALSE(p.timed_out());
    EXPECT_TRUE(all_gone(fx.tmp(), 5)) << "still running under " << fx.tmp() << "\n" << out;
}

// The back office answers "成功: 5条, 失败: 0条" for the 13 lines of the default
// batch: 8 lines are unaccounted for. The run keeps the described count line,
// says what does not add up, never reports the batch as uploaded, exits with the
// uncertain status, and the history keeps the run so that a later run that skips
// what was uploaded sends all 13 again.
TEST_F(DyRun, CountsThatDoNotAddUpAreNotReportedAsComplete)
{
    DySimFixture fx;
    fx.sim->context().set_switch("vorn", "result_counts", {{"success", 5}, {"failure", 0}});
    const json a = douyin_account(0);
    const json v = default_vorn_data()["accounts"][0];
    const QStringList args = {QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
                              QString::fromStdString(v["username"]), QString::fromStdString(v["password"])};
    std::map<std::string, std::string> env = {{"CENSHUO_TEST_TIME_SCALE", "0.05"}};

    RunOutput out = run_collector(args, env);
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    EXPECT_EQ(out.exit_code, censhuo::collection::kExitUploadUncertain);
    const long counts = index_of(out.lines, "✅ 导入完成 - 成功: 5条, 失败: 0条");
    ASSERT_GE(counts, 0);
    EXPECT_EQ(out.lines[counts + 1],
              "❌ 导入条数对不上：发送 13 条，成功 5 条，失败 0 条，另有 8 条没有结果；请在 vorn 后台核对本次导入的数据");
    EXPECT_GE(index_of(out.lines, "❌ 数据上传失败"), 0);
    EXPECT_EQ(count_containing(out.lines, "✅ 所有数据上传完成"), 0);
    EXPECT_EQ(count_containing(out.lines, "已全部上传"), 0);
    ASSERT_GE(out.lines.size(), 5u);
    EXPECT_EQ(out.lines[out.lines.size() - 5], "❌ 采集结果：上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传");
    EXPECT_EQ(fx.sim->received("vorn", "import_line").size(), 13u) << "the back office took all 13 in truth";

    env[censhuo::collection::kSkipUploadedVariable] = "1";
    RunOutput again = run_collector(args, env);
    SCOPED_TRACE(again.text);
    EXPECT_GE(index_of(again.lines, "已跳过 0 条已上传记录"), 0);
    EXPECT_GE(index_of(again.lines, "开始上传 13 条数据到 vorn 系统..."), 0);

    censhuo::history::RunHistory h(fs::path(std::getenv("HOME")) / ".censhuo_software" / "history.sqlite3");
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& r : runs) {
        EXPECT_EQ(r.result, "上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传");
        EXPECT_EQ(r.lines_sent, std::optional<std::int64_t>(13));
        EXPECT_EQ(r.success_count, std::optional<std::int64_t>(5));
        EXPECT_EQ(r.failure_count, std::optional<std::int64_t>(0));
        EXPECT_FALSE(r.accepted_all);
    }
}
