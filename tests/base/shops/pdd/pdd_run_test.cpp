// The collection run as the operator starts it from the command line:
//   pdd_caiji02 <shop> <password> <vorn account> <vorn password>
// against the simulator, with the SMS code typed into the visible browser by the
// test. The back office's recorded lines are compared with lines this test works
// out from the fixture on its own.
#include "pdd_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <functional>

#include "base/run/collection_outcome.h"
#include "base/run/run_options.h"
#include "base/history/run_history.h"
#include "tests/support/build_paths.h"

using namespace pddtest;

namespace {

struct Expected {
    std::string line;      // the whole upload line, or the line with "NOW" for the time
    bool time_is_now = false;
};

std::string text_or_none(const json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || obj[key].is_null())
        return "None";
    return obj[key].get<std::string>();
}

bool truthy(const json& v)
{
    if (v.is_null())
        return false;
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty();
    if (v.is_boolean())
        return v.get<bool>();
    return false;
}

// The records each list yields, page by page, skipping pages that answer with
// success false; in upload-line form.
std::vector<Expected> expected_lines(const json& pdd, const std::string& shop)
{
    const int page_size = pdd.value("page_size", 7);
    auto pages_ok = [&](const json& set, std::size_t index) {
        int page = static_cast<int>(index) / page_size + 1;
        for (const auto& f : set.value("failed_pages", json::array()))
            if (f == page)
                return false;
        return true;
    };
    std::vector<Expected> out;
    const json& after = pdd["after_sales"];
    for (std::size_t i = 0; i < after["records"].size(); ++i) {
        if (!pages_ok(after, i))
            continue;
        const json& r = after["records"][i];
        std::string time = "None";
        if (r.contains("createdAt") && truthy(r["createdAt"]))
            time = china_time(static_cast<long long>(std::floor(r["createdAt"].get<double>())));
        out.push_back({text_or_none(r, "reverseTrackingNumber") + ";;" + text_or_none(r, "orderSn") + ";;" +
                       text_or_none(r, "afterSalesReasonDesc") + ";;" + time + ";;" + shop});
    }
    const json& inter = pdd["intercept"];
    for (std::size_t i = 0; i < inter["records"].size(); ++i) {
        if (!pages_ok(inter, i))
            continue;
        const json& r = inter["records"][i];
        std::string tracking;
        std::optional<std::string> time;
        if (r.contains("shipList") && truthy(r["shipList"])) {
            const json& ship = r["shipList"][0];
            tracking = !ship.contains("trackingNumber") ? "" : text_or_none(ship, "trackingNumber");
            if (ship.contains("logisticsVOList") && truthy(ship["logisticsVOList"])) {
                const json& last = ship["logisticsVOList"].back();
                if (last.contains("time") && truthy(last["time"]))
                    time = china_time(static_cast<long long>(std::floor(last["time"].get<double>() / 1000)));
            }
        }
        out.push_back({tracking + ";;" + text_or_none(r, "orderSn") + ";;拦截;;" + time.value_or("NOW") + ";;" + shop,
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
// TMPDIR, TZ) is this process's, plus the given variables. on_line sees each
// line of its output as it comes, with the process's id.
RunOutput run_collector(const QStringList& args, const std::map<std::string, std::string>& env,
                        const std::function<void(const std::string&, long long)>& on_line = {})
{
    return censhuo::testing::run_program(censhuo::testing::qbuild_path(PDD_CAIJI02_EXE), censhuo::testing::tool_options(args, env),
                                         std::chrono::minutes(5), on_line);
}

class PddRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "needs DISPLAY (run under xvfb-run)";
    }

    // One whole run of the default data set; checks what the back office recorded
    // and that both browsers are gone. As it is, the data set makes a complete
    // batch, all uploaded (what the demo shows). With its after-sales page 2
    // failing (a switch) the batch is incomplete: the run says so and exits with
    // that status.
    void whole_run(const QStringList& args, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& first_lines, bool page_2_fails)
    {
        json pdd = default_pdd_data();
        SimFixture fx;
        if (page_2_fails) {
            fx.set_switch("after_sales_fail_page", 2);
            pdd["after_sales"]["failed_pages"] = {2}; // the lines worked out below leave it out
        }
        SmsOperator op(login_profile_dir("pdd", pdd["accounts"][0]["username"]), pdd["sms_code"], 600);
        const std::string start = china_time(std::time(nullptr));
        RunOutput out = run_collector(args, env);
        const std::string end = china_time(std::time(nullptr));
        SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
        ASSERT_EQ(out.exit_code, page_2_fails ? censhuo::collection::kExitIncomplete : censhuo::collection::kExitOk);
        EXPECT_EQ(op.typed(), 1) << op.error();

        for (std::size_t i = 0; i < first_lines.size(); ++i) {
            ASSERT_LT(i, out.lines.size());
            EXPECT_EQ(out.lines[i], first_lines[i]);
        }
        const std::string shop = "pdd" + pdd["accounts"][0]["shop_name"].get<std::string>();
        const auto expected = expected_lines(pdd, shop);
        const std::size_t n_intercept = pdd["intercept"]["records"].size();
        const std::size_t n_after = expected.size() - n_intercept;
        EXPECT_GE(index_of(out.lines, "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）"), 0);
        EXPECT_GE(index_of(out.lines, "店铺名称: " + shop), 0);
        EXPECT_EQ(index_of(out.lines, "请求失败或数据无效") >= 0, page_2_fails);
        long stats = index_of(out.lines, "所有数据采集完成！");
        ASSERT_GE(stats, 0);
        EXPECT_EQ(out.lines[stats + 1], "售后数据: " + std::to_string(n_after) + " 条");
        EXPECT_EQ(out.lines[stats + 2], "拦截件数据: " + std::to_string(n_intercept) + " 条");
        EXPECT_EQ(out.lines[stats + 3], "总计: " + std::to_string(expected.size()) + " 条数据");
        EXPECT_EQ(out.lines[stats + 4],
                  page_2_fails ? "⚠️ 本批数据不完整：1 页采集失败（售后数据 1 页）" : std::string(60, '='));
        EXPECT_GE(index_of(out.lines, "开始上传 " + std::to_string(expected.size()) + " 条数据到 vorn 系统..."), 0);
        EXPECT_GE(index_of(out.lines, "✅ 导入完成 - 成功: " + std::to_string(expected.size()) + "条, 失败: 0条"), 0);
        EXPECT_GE(index_of(out.lines, "✅ 所有数据上传完成"), 0);
        EXPECT_GE(index_of(out.lines, "✅ 拼多多浏览器已关闭"), 0);
        EXPECT_GE(index_of(out.lines, "✅ vorn 浏览器已关闭"), 0);
        ASSERT_GE(out.lines.size(), 5u);
        EXPECT_EQ(out.lines[out.lines.size() - 5],
                  page_2_fails ? "❌ 采集结果：本批数据不完整（1 页采集失败）" : "✅ 采集结果：数据完整，已全部上传");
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
        EXPECT_EQ(imports[0]["item"]["account"], "demo");

        // Both browsers are gone with the run.
        EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
    }
};

json vorn_account() { return default_vorn_data()["accounts"][0]; }

} // namespace

// Every wait at its real length.
TEST_F(PddRun, WholeCollectionAtRealTimeScale)
{
    const json a = default_pdd_data()["accounts"][0];
    const json v = vorn_account();
    whole_run({QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
               QString::fromStdString(v["username"]), QString::fromStdString(v["password"])},
              {},
              {"接收到的pdd账号: " + a["username"].get<std::string>(),
               "接收到的vorn账号: " + v["username"].get<std::string>(), "已设置vorn账号: " + v["username"].get<std::string>(),
               "已设置vorn账号密码到dataup模块", "正在登录拼多多商家后台..."},
              true);
}

// Without arguments: the usage lines, then the test accounts from the settings;
// the default data set as it is, which the demo runs: complete, all uploaded.
TEST_F(PddRun, TestModeUsesTheTestSettings)
{
    const json a = default_pdd_data()["accounts"][0];
    const json v = vorn_account();
    whole_run({}, {{"CENSHUO_TEST_TIME_SCALE", "0.05"},
                   {"TEST_USERNAME", a["username"]},
                   {"TEST_PASSWORD", a["password"]},
                   {"TEST_VORN_USERNAME", v["username"]},
                   {"TEST_VORN_PASSWORD", v["password"]}},
              {std::string("使用方法: ") + censhuo::testing::build_path(PDD_CAIJI02_EXE) + " <用户名> <密码> [vorn用户名] [vorn密码]",
               "说明：程序会自动采集普通售后和拦截件两种数据，并一起上传到vorn系统", "", "测试模式...",
               "接收到的pdd账号: " + a["username"].get<std::string>()},
              false);
}

// A refused vorn login: the upload is reported failed, both browsers still close.
TEST_F(PddRun, RefusedVornLoginStillClosesBothBrowsers)
{
    const json a = default_pdd_data()["accounts"][0];
    SimFixture fx;
    fx.set_switch("after_sales_fail_page", 2);
    SmsOperator op(login_profile_dir("pdd", a["username"]), default_pdd_data()["sms_code"], 300);
    RunOutput out = run_collector({QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
                                   QStringLiteral("demo"), QStringLiteral("wrong-password")},
                                  {{"CENSHUO_TEST_TIME_SCALE", "0.05"}});
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_EQ(out.exit_code, censhuo::collection::kExitUploadFailed);
    EXPECT_GE(index_of(out.lines, "❌ 数据上传失败"), 0);
    EXPECT_EQ(out.lines[out.lines.size() - 5], "❌ 采集结果：本批数据不完整（1 页采集失败）；数据上传失败");
    EXPECT_GE(index_of(out.lines, "✅ 拼多多浏览器已关闭"), 0);
    EXPECT_GE(index_of(out.lines, "✅ vorn 浏览器已关闭"), 0);
    EXPECT_TRUE(fx.sim->received("vorn", "import_line").empty());
    EXPECT_TRUE(all_gone(fx.tmp()));
}

namespace {

// The default accounts with the given lists, pages of 7 and no SMS step.
json quick_data(const json& after_sales, const json& intercept)
{
    json d = default_pdd_data();
    d["after_sales"] = after_sales;
    d["intercept"] = intercept;
    d["switches"] = {{"sms", false}};
    return d;
}

json records(int n)
{
    json out = json::array();
    for (int i = 1; i <= n; ++i)
        out.push_back({{"orderSn", "AS-" + std::to_string(i)},
                       {"createdAt", 1735689600 + i},
                       {"reverseTrackingNumber", "YT" + std::to_string(i)},
                       {"afterSalesReasonDesc", "原因" + std::to_string(i)}});
    return out;
}

QStringList all_accounts()
{
    const json a = default_pdd_data()["accounts"][0];
    const json v = vorn_account();
    return {QString::fromStdString(a["username"]), QString::fromStdString(a["password"]),
            QString::fromStdString(v["username"]), QString::fromStdString(v["password"])};
}

} // namespace

// The exit status tells a good run from a bad one; an empty shop is a good run.
TEST_F(PddRun, ExitStatusOfEmptyShopAndFailedLogin)
{
    struct Case {
        const char* name;
        json switches;
        int exit_code;
        std::string last_line_before_the_end; // the summary, or the login's last line
    };
    const std::vector<Case> cases = {
        {"empty shop", json::object(), censhuo::collection::kExitOk, "✅ 采集结果：没有需要上传的数据"},
        {"login fails", {{"login_form", false}}, censhuo::collection::kExitLoginFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimFixture fx(quick_data({{"records", json::array()}}, {{"records", json::array()}}));
        for (const auto& [k, v] : c.switches.items())
            fx.set_switch(k, v);
        RunOutput out = run_collector(all_accounts(), {{"CENSHUO_TEST_TIME_SCALE", "0.05"}});
        SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
        EXPECT_EQ(out.exit_code, c.exit_code);
        ASSERT_GE(out.lines.size(), 5u);
        if (c.exit_code == censhuo::collection::kExitLoginFailed) {
            EXPECT_EQ(out.lines.back(), "登录失败，程序退出");
        } else {
            EXPECT_GE(index_of(out.lines, "没有采集到任何数据，跳过上传"), 0);
            EXPECT_EQ(out.lines[out.lines.size() - 5], c.last_line_before_the_end);
        }
    }
}

// The back office goes away while the batch is typed: the submit meets the
// browser's error page. The run must not report the upload done, must say the
// batch may have gone in, and exits non-zero.
TEST_F(PddRun, BackOfficeGoneWhileTheBatchIsTyped)
{
    SimFixture fx(quick_data({{"records", records(3)}}, {{"records", json::array()}}));
    bool stopped = false;
    RunOutput out = run_collector(all_accounts(), {{"CENSHUO_TEST_TIME_SCALE", "0.1"}},
                                  [&](const std::string& line, long long pid) {
                                      if (stopped || line != "找到数据输入框，正在输入数据...")
                                          return;
                                      // Hold the run while the simulator goes down.
                                      ::kill(static_cast<pid_t>(pid), SIGSTOP);
                                      fx.sim->stop();
                                      ::kill(static_cast<pid_t>(pid), SIGCONT);
                                      stopped = true;
                                  });
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(out.exit_code, censhuo::collection::kExitUploadUncertain);
    EXPECT_EQ(count_containing(out.lines, "✅ 所有数据上传完成"), 0);
    EXPECT_EQ(count_containing(out.lines, "✅ 导入完成"), 0);
    EXPECT_GE(index_of(out.lines, "❌ 导入失败：提交后浏览器显示错误页面，无法连接 vorn 后台"), 0);
    EXPECT_GE(index_of(out.lines, "❌ 数据上传失败"), 0);
    EXPECT_EQ(out.lines[out.lines.size() - 5],
              "❌ 采集结果：上传结果无法确认，请先在 vorn 后台核对，再决定是否重新上传");
    EXPECT_TRUE(all_gone(fx.tmp()));
}

// The command-line tool records every run in the history of the user's folder and
// skips only when asked (CENSHUO_SKIP_UPLOADED=1). The default data set's four
// intercepted packages without a shipment time take the current time, so their
// lines differ from run to run and they are sent again; the other fifteen are
// skipped. A run killed in its upload leaves the history readable, the earlier
// runs whole and itself without an end.
TEST_F(PddRun, CommandLineHistorySkipOnRequestAndAKilledRun)
{
    json d = default_pdd_data();
    d["switches"] = {{"sms", false}, {"after_sales_fail_page", 2}};
    SimFixture fx(d);
    const std::map<std::string, std::string> scale = {{"CENSHUO_TEST_TIME_SCALE", "0.05"}};

    RunOutput first = run_collector(all_accounts(), scale);
    ASSERT_EQ(first.exit_code, censhuo::collection::kExitIncomplete) << first.text;
    EXPECT_EQ(count_containing(first.lines, "已跳过"), 0) << "no skipping unless asked";
    ASSERT_EQ(fx.sim->received("vorn", "import_line").size(), 19u);

    auto skip = scale;
    skip[censhuo::collection::kSkipUploadedVariable] = "1";
    RunOutput second = run_collector(all_accounts(), skip);
    SCOPED_TRACE(second.text + "\n--- stderr ---\n" + second.errors);
    EXPECT_EQ(second.exit_code, censhuo::collection::kExitIncomplete);
    EXPECT_GE(index_of(second.lines, "已跳过 15 条已上传记录"), 0);
    EXPECT_GE(index_of(second.lines, "开始上传 4 条数据到 vorn 系统..."), 0);
    const json got = fx.sim->received("vorn", "import_line");
    ASSERT_EQ(got.size(), 23u);
    for (std::size_t i = 19; i < got.size(); ++i)
        EXPECT_NE(got[i]["item"]["line"].get<std::string>().find(";;拦截;;"), std::string::npos) << got[i].dump();

    bool killed = false;
    run_collector(all_accounts(), scale, [&](const std::string& line, qint64 pid) {
        if (!killed && line == "正在处理数据...") {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            killed = true;
        }
    });
    ASSERT_TRUE(killed);

    censhuo::history::RunHistory h(fx.home() / ".censhuo_software" / "history.sqlite3");
    const auto runs = h.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].finished.has_value()) << "the killed run has no end";
    EXPECT_EQ(runs[0].record_count, 19) << "its records went in before the upload";
    for (const auto& r : h.records(runs[0].id))
        EXPECT_EQ(r.state, censhuo::history::RecordState::unfinished);
    EXPECT_EQ(runs[2].lines_sent, std::optional<std::int64_t>(19));
    EXPECT_EQ(runs[2].success_count, std::optional<std::int64_t>(19));
    EXPECT_TRUE(runs[2].accepted_all);
    EXPECT_EQ(runs[1].skipped_count, 15);
    EXPECT_EQ(runs[1].lines_sent, std::optional<std::int64_t>(4));
    EXPECT_TRUE(runs[1].accepted_all);
    for (const auto* r : {&runs[1], &runs[2]}) {
        EXPECT_TRUE(r->finished.has_value());
        EXPECT_EQ(r->record_count, 19);
        EXPECT_EQ(r->result, "本批数据不完整（1 页采集失败）");
        EXPECT_EQ(r->shop_name, std::optional<std::string>("pdd示例旗舰店"));
    }
    // The first run's records are the lines the back office took from it.
    const auto records = h.records(runs[2].id);
    ASSERT_EQ(records.size(), 19u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].upload_line, got[i]["item"]["line"].get<std::string>());
}

// Ctrl+C or SIGTERM while the run goes: it stops at its next safe point, quits
// the browsers it started, uploads nothing and exits with the signal's status.
TEST_F(PddRun, SignalStopsTheRunAndLeavesNoBrowser)
{
    struct Case {
        const char* name;
        int sig;
        std::string when; // the line after which the signal is sent
        bool sms;         // SMS step on: nobody types the code, the login's watch goes on
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"Ctrl+C during the second list", SIGINT, "开始采集拦截件数据...", false, 130},
        {"SIGTERM during the login's watch", SIGTERM, "📱 检测到需要短信验证码，正在等待验证...（请输入验证码后自动继续）", true,
         143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json data = quick_data({{"records", records(9)}}, {{"records", json::array()}});
        data["switches"]["sms"] = c.sms;
        SimFixture fx(data);
        bool sent = false;
        RunOutput out = run_collector(all_accounts(), {{"CENSHUO_TEST_TIME_SCALE", "0.1"}},
                                      [&](const std::string& line, long long pid) {
                                          if (!sent && line == c.when) {
                                              ::kill(static_cast<pid_t>(pid), c.sig);
                                              sent = true;
                                          }
                                      });
        SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
        ASSERT_TRUE(sent);
        EXPECT_EQ(out.exit_code, c.exit_code);
        ASSERT_FALSE(out.lines.empty());
        EXPECT_EQ(out.lines.back(), "采集已停止");
        EXPECT_EQ(count_containing(out.lines, "开始上传"), 0);
        EXPECT_TRUE(fx.sim->received("vorn").empty()) << fx.sim->received("vorn").dump();
        EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
    }
}

// The login's test entry: Ctrl+C during its watch quits the browser it started
// (nobody is left to finish that login) and the entry exits with 130.
TEST_F(PddRun, LoginEntryQuitsItsBrowserOnCtrlC)
{
    const json a = default_pdd_data()["accounts"][0];
    SimFixture fx; // SMS step on, and nobody types the code
    censhuo::testing::ChildOptions options;
    options.env = {{"CENSHUO_TEST_TIME_SCALE", "0.1"},
                   {"TEST_USERNAME", a["username"].get<std::string>()},
                   {"TEST_PASSWORD", a["password"].get<std::string>()}};
    censhuo::testing::ChildProcess p(censhuo::testing::qbuild_path(PDD_LOGIN_EXE), options);
    ASSERT_TRUE(p.started());
    const std::string watching = "📱 检测到需要短信验证码";
    ASSERT_TRUE(p.wait_for(watching, std::chrono::seconds(60))) << p.text();
    p.signal(SIGINT);
    const int exit_code = p.finish(std::chrono::seconds(30));
    const std::string out = p.text();
    SCOPED_TRACE(out);
    EXPECT_FALSE(p.timed_out());
    EXPECT_EQ(exit_code, 130);
    EXPECT_NE(out.find("登录已停止，浏览器已关闭\n"), std::string::npos);
    EXPECT_TRUE(all_gone(fx.tmp())) << "still running under " << fx.tmp();
}

// A run killed outright (kill -9: no handler, no clean-up of ours) while it pages
// through a list: its logged-in merchant browser goes with it instead of staying
// on an open debugging port. The kept session stays in the profile folder.
TEST_F(PddRun, KilledOutrightWhilePagingLeavesNoBrowser)
{
    SimFixture fx(quick_data({{"records", records(30)}}, {{"records", json::array()}}));
    bool killed = false;
    std::size_t browsers = 0;
    RunOutput out = run_collector(all_accounts(), {{"CENSHUO_TEST_TIME_SCALE", "0.1"}},
                                  [&](const std::string& line, long long pid) {
                                      if (killed || line != "正在跳转到第 2 页...")
                                          return;
                                      browsers = processes_under(fx.tmp()).size();
                                      ::kill(static_cast<pid_t>(pid), SIGKILL);
                                      killed = true;
                                  });
    SCOPED_TRACE(out.text + "\n--- stderr ---\n" + out.errors);
    ASSERT_TRUE(killed);
    EXPECT_GT(browsers, 0u) << "the merchant browser ran while the list was paged";
    EXPECT_TRUE(all_gone(fx.tmp(), 5)) << "still running under " << fx.tmp();
    EXPECT_TRUE(fs::exists(login_profile_dir("pdd", default_pdd_data()["accounts"][0]["username"])));
}
