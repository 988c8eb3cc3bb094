// The uploader end to end: the simulated back office on loopback and a real
// Chromium driven through the shared service browser.
#include "tests/support/service_browser_module.h"
#include "base/backoffice/dataup.h"
#include "base/backoffice/vornlogin02.h"
#include "sim/core/simulator.h"

#include "base/util/pause.h"
#include "tests/support/closed_port.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/processes.h"
#include "tests/support/display.h"
#include "tests/support/build_paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using censhuo::testing::ConsoleCapture;

namespace censhuo::dataup {
namespace {

const std::string kUser = "dataup_user";
const std::string kPassword = "pw-dataup-1";
constexpr double kTimeScale = 0.1;

Field text(std::string s) { return Value{std::move(s)}; }

struct Records {
    std::vector<Field> dingno, tuitime, kuaidino, tuireason;
    void add(Field d, Field t, Field k, Field r)
    {
        dingno.push_back(std::move(d));
        tuitime.push_back(std::move(t));
        kuaidino.push_back(std::move(k));
        tuireason.push_back(std::move(r));
    }
};

// n well-formed records; the one at absent_time (if any) has no time.
Records valid_records(int n, int absent_time = -1)
{
    Records r;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i + 1);
        r.add(text("D" + k), i == absent_time ? Field{} : text("2024-05-0" + std::to_string(i % 9 + 1) + " 10:00:0" + std::to_string(i % 10)),
              text("YT" + k), text("原因" + k));
    }
    return r;
}

std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct UploadRun {
    std::optional<bool> result;
    std::vector<std::string> lines;
    std::string last() const { return lines.empty() ? "" : lines.back(); }
    bool has(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines between the two dash banners of the preview.
    std::vector<std::string> preview() const
    {
        const std::string dashes(50, '-');
        auto first = std::find(lines.begin(), lines.end(), dashes);
        if (first == lines.end())
            return {};
        auto second = std::find(first + 1, lines.end(), dashes);
        return {first + 1, second};
    }
};

class DataupEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        censhuo::testing::add_service_browser_module();
        // Own home and temporary folder: the shared browser's profile lives there.
        auto options = censhuo::testing::SimFixture::with_data({{"vorn",
                                                                 {
                                                                     {"accounts", {{{"username", kUser}, {"password", kPassword}}}},
                                                                     {"switches", nlohmann::json::object()},
                                                                 }}});
        options.time_scale = std::to_string(kTimeScale);
        fx_ = std::make_unique<censhuo::testing::SimFixture>(std::move(options));
        sim_ = fx_->sim.get();
    }

    static void TearDownTestSuite()
    {
        vornlogin02::close_browser();
        sim_ = nullptr;
        fx_.reset();
    }

    void SetUp() override
    {
        // The service browser is a visible (off-screen) window: it needs a display.
        if (!censhuo::testing::has_display())
            GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";
        sim_->reset(); // recordings, switches and sessions
        // The service browser is started and logged in once for the program; the
        // reset above drops its session, so each upload logs in again.
        if (!vornlogin02::detail::holds_browser()) {
            ConsoleCapture console;
            const bool ok = vornlogin02::cli_login(kUser, kPassword).first;
            const std::string out = console.take();
            ASSERT_TRUE(ok) << out;
        }
        state() = State{};
        set_vorn_account(kUser, kPassword);
        set_shop_name("示例店");
    }

    static void set_switches(const nlohmann::json& switches)
    {
        for (const auto& [name, value] : switches.items())
            sim_->context().set_switch("vorn", name, value);
    }

    static UploadRun upload(const Records& r)
    {
        ConsoleCapture console;
        UploadRun run;
        run.result = process_page_data(r.dingno, r.tuitime, r.kuaidino, r.tuireason);
        const std::string out = console.take();
        run.lines = lines_of(out);
        if (::testing::Test::HasFailure() || std::getenv("DATAUP_TEST_ECHO"))
            std::cout << out;
        return run;
    }

    // The lines the back office accepted, in arrival order.
    static std::vector<std::string> accepted_lines()
    {
        std::vector<std::string> lines;
        for (const auto& entry : sim_->received("vorn", "import_line"))
            lines.push_back(entry.at("item").at("line").get<std::string>());
        return lines;
    }

    static inline std::unique_ptr<censhuo::testing::SimFixture> fx_;
    static inline sim::Simulator* sim_ = nullptr;
};

TEST_F(DataupEndToEnd, UploadsEveryRecordAndPreviewsFiveLines)
{
    struct Case {
        int records;
        std::string rest_line; // "" when none is expected
    };
    for (const Case& c : {Case{6, "... 还有 1 条数据"}, Case{5, ""}}) {
        SCOPED_TRACE(c.records);
        sim_->reset();
        const Records records = valid_records(c.records, 2);
        const UploadRun run = upload(records);

        EXPECT_EQ(run.result, std::optional<bool>(true));
        EXPECT_EQ(run.last(), "✅ 导入完成 - 成功: " + std::to_string(c.records) + "条, 失败: 0条");

        std::vector<std::string> expected;
        for (int i = 0; i < c.records; ++i)
            expected.push_back("YT" + std::to_string(i + 1) + ";;D" + std::to_string(i + 1) +
                               ";;原因" + std::to_string(i + 1) + ";;" +
                               field_text(records.tuitime[i]) + ";;示例店");
        EXPECT_EQ(expected[2], "YT3;;D3;;原因3;;None;;示例店");
        EXPECT_EQ(accepted_lines(), expected);

        std::vector<std::string> preview(expected.begin(), expected.begin() + 5);
        if (!c.rest_line.empty())
            preview.push_back(c.rest_line);
        EXPECT_EQ(run.preview(), preview);
        EXPECT_TRUE(run.has("本次共导入 " + std::to_string(c.records) + " 条数据"));
        EXPECT_TRUE(run.has("使用店铺名称: 示例店"));
    }
}

TEST_F(DataupEndToEnd, ReadsTheResultPageOfTheBackOffice)
{
    auto with_bad = [](Records r, Field reason) {
        r.add(text("DX"), text("2024-05-01 00:00:00"), text("YTX"), std::move(reason));
        return r;
    };
    auto shown = [](nlohmann::json success, nlohmann::json failure) {
        return nlohmann::json{{"result_counts", {{"success", success}, {"failure", failure}}}};
    };
    const std::string no_counts = "❌ 导入结果页面上没有可读取的成功和失败条数";
    auto gap = [](const std::string& counts) {
        return "❌ 导入条数对不上：发送 " + counts + "；请在 vorn 后台核对本次导入的数据";
    };
    struct Case {
        const char* name;
        nlohmann::json switches;
        Records records;
        std::string last;
        bool result;
    };
    const std::vector<Case> cases = {
        {"12/0", {}, valid_records(12), "✅ 导入完成 - 成功: 12条, 失败: 0条", true},
        {"0/0", shown(0, 0), valid_records(2),
         std::string("❌ 导入未全部成功 - 成功: 0条, 失败: 0条|") + gap("2 条，成功 0 条，失败 0 条，另有 2 条没有结果") +
             "|" + detail::kMaybeImported,
         false},
        // Counts that do not add up to the lines sent confirm nothing, even with no failure.
        {"5/0 of 13", shown(5, 0), valid_records(13),
         std::string("✅ 导入完成 - 成功: 5条, 失败: 0条|") + gap("13 条，成功 5 条，失败 0 条，另有 8 条没有结果") + "|" +
             detail::kMaybeImported,
         false},
        // ";;" inside a value shifts the fields: the back office refuses that line
        {"5/1", {}, with_bad(valid_records(5), text("坏;;值")), "❌ 导入未全部成功 - 成功: 5条, 失败: 1条", false},
        // a line feed inside a value splits the record into two refused lines
        {"line feed", {}, with_bad(valid_records(5), text("第一行\n第二行")),
         "❌ 导入未全部成功 - 成功: 5条, 失败: 2条", false},
        {"no submit button", {{"submit_button_missing", true}}, valid_records(1), "错误：未找到提交按钮", false},
        // Counts of 0 and 19 in any text form are a failure.
        {"0/19", shown(0, 19), valid_records(3),
         std::string("❌ 导入未全部成功 - 成功: 0条, 失败: 19条|") + gap("3 条，成功 0 条，失败 19 条，比发送的多出 16 条") +
             "|" + detail::kMaybeImported,
         false},
        {"no digits/19", shown("", 19), valid_records(3), "❌ 导入未全部成功 - 成功: 未知条, 失败: 19条", false},
        {"words/19", shown("若干", 19), valid_records(3), "❌ 导入未全部成功 - 成功: 未知条, 失败: 19条", false},
        {"ASCII colons 0/19", {{"result_colon", "ascii"}, {"result_counts", {{"success", 0}, {"failure", 19}}}},
         valid_records(3), no_counts + "|" + detail::kMaybeImported, false},
        {"numerals 零/十九", shown("零", "十九"), valid_records(3),
         std::string("❌ 无法确认导入结果 - 成功: 未知条, 失败: 未知条|") + detail::kMaybeImported, false},
        {"full-width digits ０/１９", shown("０", "１９"), valid_records(3),
         std::string("❌ 无法确认导入结果 - 成功: 未知条, 失败: 未知条|") + detail::kMaybeImported, false},
    };
    // One login for all cases: no reset in between, each case sets every switch.
    const nlohmann::json none = {
        {"result_counts", nullptr}, {"result_colon", nullptr}, {"submit_button_missing", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_switches(none);
        set_switches(c.switches);
        const UploadRun run = upload(c.records);
        // "a|b|c": the last lines, in order.
        std::vector<std::string> last;
        for (std::size_t from = 0;;) {
            const auto bar = c.last.find('|', from);
            last.push_back(c.last.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
        ASSERT_GE(run.lines.size(), last.size());
        EXPECT_EQ(std::vector<std::string>(run.lines.end() - static_cast<long>(last.size()), run.lines.end()), last);
        EXPECT_EQ(run.result, std::optional<bool>(c.result));
    }
}

// A real batch: far over the 8 KiB a form body may have in the HTTP library
// underneath the simulator, and the counts are read.
TEST_F(DataupEndToEnd, ThreeThousandRecordsGoInAndTheirCountsAreRead)
{
    const Records records = valid_records(3000, 7);
    const UploadRun run = upload(records);
    EXPECT_EQ(run.last(), "✅ 导入完成 - 成功: 3000条, 失败: 0条");
    EXPECT_EQ(run.result, std::optional<bool>(true));
    EXPECT_EQ(state().last_import, ImportStatus::done);
    EXPECT_EQ(state().last_success_count, std::optional<std::string>("3000"));
    EXPECT_EQ(state().last_failure_count, std::optional<std::string>("0"));
    EXPECT_TRUE(run.has("... 还有 2995 条数据"));
    const auto lines = accepted_lines();
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "YT1;;D1;;原因1;;" + field_text(records.tuitime[0]) + ";;示例店");
    EXPECT_EQ(lines[7], "YT8;;D8;;原因8;;None;;示例店");
    EXPECT_EQ(lines.back(), "YT3000;;D3000;;原因3000;;" + field_text(records.tuitime[2999]) + ";;示例店");
}

// A page without counts after the submit is never a success: a refusal says so;
// anything else may have imported the batch, and the operator is told to check
// before uploading again. The cases share one login (no reset in between).
TEST_F(DataupEndToEnd, AResultThatCannotBeReadIsAFailureWithItsOwnLine)
{
    ClosedPort nobody;
    ASSERT_GT(nobody.port(), 0);
    struct Case {
        const char* name;
        nlohmann::json switches;
        std::string line;
        ImportStatus status;
        bool imported;      // what the back office really did
        double scale = kTimeScale;
    };
    const std::vector<Case> cases = {
        {"413", {{"import_status", 413}}, "❌ 导入失败：vorn 后台拒绝了提交的数据 (HTTP 413)", ImportStatus::failed,
         false},
        {"502", {{"import_status", 502}}, "❌ 导入失败：vorn 后台出错 (HTTP 502)", ImportStatus::uncertain, false},
        {"the browser's error page", {{"import_action", nobody.origin() + "/batch_input.php"}},
         "❌ 导入失败：提交后浏览器显示错误页面，无法连接 vorn 后台", ImportStatus::uncertain, false},
        // The result page has begun, its counts come after every wait of the
        // uploader (two load waits of 0.9 s at this scale).
        {"result page still loading", {{"import_delay_ms", 4000}}, "❌ 导入结果页面仍在加载，无法读取导入结果",
         ImportStatus::uncertain, true, 0.03},
        // The question before the import is answered "cancel": the form stays.
        {"the form page stays", {{"import_confirm", "确定导入吗？"}},
         "❌ 提交后没有得到导入结果页面：页面仍是导入页面", ImportStatus::uncertain, false},
    };
    const nlohmann::json none = {{"import_status", nullptr},
                                 {"import_action", nullptr},
                                 {"import_delay_ms", nullptr},
                                 {"import_confirm", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_switches(none);
        set_switches(c.switches);
        const auto imports_before = sim_->received("vorn", "import").size();
        set_time_scale(c.scale);
        const UploadRun run = upload(valid_records(4));
        set_time_scale(kTimeScale);
        EXPECT_EQ(run.result, std::optional<bool>(false));
        EXPECT_EQ(state().last_import, c.status);
        // No counts on the pages of a batch that never went in, and none left over
        // from the upload before.
        if (!c.imported) {
            EXPECT_FALSE(state().last_success_count.has_value());
            EXPECT_FALSE(state().last_failure_count.has_value());
        }
        EXPECT_FALSE(run.has("✅ 导入完成 - 成功: 4条, 失败: 0条"));
        if (c.status == ImportStatus::uncertain) {
            ASSERT_GE(run.lines.size(), 2u);
            EXPECT_EQ(run.lines[run.lines.size() - 2], c.line);
            EXPECT_EQ(run.last(), detail::kMaybeImported);
        } else {
            EXPECT_EQ(run.last(), c.line);
        }
        EXPECT_EQ(sim_->received("vorn", "import").size() - imports_before, c.imported ? 1u : 0u);
    }
}

// An alert on the import page would hold every command of the tab; it is closed
// as it opens, logged, and the upload goes on.
TEST_F(DataupEndToEnd, AnAlertOnTheImportPageIsDismissedAndTheUploadGoesOn)
{
    set_switches({{"import_alert", "系统通知：今晚 22:00 维护"}});
    const UploadRun run = upload(valid_records(3));
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(),
                         "⚠️ 页面弹出了对话框（alert），已自动关闭: 系统通知：今晚 22:00 维护"),
              1);
    // No look-up waited on the dialog until it failed.
    EXPECT_FALSE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
        return l.find("查找textarea时出错") != std::string::npos || l.find("未找到textarea元素") != std::string::npos;
    }));
    EXPECT_EQ(run.last(), "✅ 导入完成 - 成功: 3条, 失败: 0条");
    EXPECT_EQ(run.result, std::optional<bool>(true));
    EXPECT_EQ(accepted_lines().size(), 3u);
}

TEST_F(DataupEndToEnd, ScriptFillsATextAreaThatRefusesTyping)
{
    set_switches({{"textarea_refuses_typing", true}});
    Records records = valid_records(2);
    // Quotes, backslashes and template markers must reach the page unchanged.
    records.add(text("D\"q'"), text("2024-05-01 00:00:00"), text("YT\\n`${x}`"), text("原因</textarea>"));
    const UploadRun run = upload(records);

    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
        return l.rfind("输入数据时出错: ", 0) == 0;
    }));
    EXPECT_TRUE(run.has("使用JavaScript方式输入成功"));
    EXPECT_EQ(run.result, std::optional<bool>(true));
    EXPECT_EQ(run.last(), "✅ 导入完成 - 成功: 3条, 失败: 0条");
    ASSERT_EQ(accepted_lines().size(), 3u);
    EXPECT_EQ(accepted_lines()[2], "YT\\n`${x}`;;D\"q';;原因</textarea>;;2024-05-01 00:00:00;;示例店");
}

TEST_F(DataupEndToEnd, NoUploadWithoutAWorkingAccount)
{
    vornlogin02::close_browser();
    int launches = 0;
    vornlogin02::detail::set_launcher([&launches](const LaunchOptions& options) {
        ++launches;
        return BrowserPage::launch(options);
    });

    set_vorn_account("", kPassword);
    UploadRun run = upload(valid_records(1));
    EXPECT_EQ(run.result, std::nullopt);
    EXPECT_EQ(run.last(), "错误: 未设置vorn账号密码，无法登录");
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(vornlogin02::detail::holds_browser());

    // A refusal is told by the URL after the login's fixed wait: keep that wait
    // real so that a cold browser has left the login page by then.
    set_time_scale(1.0);
    set_vorn_account(kUser, "wrong-password");
    run = upload(valid_records(1));
    set_time_scale(kTimeScale);
    EXPECT_EQ(run.result, std::nullopt);
    EXPECT_EQ(run.last(), "登录失败");
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(accepted_lines().empty());

    vornlogin02::detail::set_launcher(nullptr);
}

TEST_F(DataupEndToEnd, OwnEntryInANewProcessHasNothingToUpload)
{
    // A temporary folder of its own, so that its browser does not share the
    // profile of this process's browser. The exit status follows the result.
    struct Case {
        const char* name;
        std::string password;
        std::vector<std::string> last_lines;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"nothing to upload", kPassword, {"登录成功，继续执行后续操作...", "没有数据需要处理", "浏览器已关闭"}, 0},
        {"login refused", "wrong-password", {"登录失败，程序退出"}, 1},
    };
    const std::string tmp = (fx_->tmp() / "own_entry_tmp").string();
    std::filesystem::create_directories(tmp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        censhuo::testing::ChildOptions options;
        options.env = {{"TMPDIR", tmp},
                       {"CENSHUO_TEST_TIME_SCALE", "0.5"},
                       {"TEST_VORN_USERNAME", kUser},
                       {"TEST_VORN_PASSWORD", c.password}};
        const auto run = censhuo::testing::run_program(censhuo::testing::qbuild_path(DATAUP_EXE), options, std::chrono::seconds(60));
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timed_out);
        const auto& lines = run.lines;

        // The shared browser outlives the tool: reach it through its profile and quit it.
        const std::string own_tmp = std::getenv("TMPDIR");
        setenv("TMPDIR", tmp.c_str(), 1);
        if (auto leftover = vornlogin02::find_shared_browser())
            leftover->quit();
        setenv("TMPDIR", own_tmp.c_str(), 1);

        EXPECT_EQ(run.exit_code, c.exit_code);
        ASSERT_GE(lines.size(), c.last_lines.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()), lines.end()),
                  c.last_lines);
        EXPECT_TRUE(accepted_lines().empty());
    }
}

// Runs at once share the service browser: each fills the import form in a tab of
// its own and submits in its turn. Every batch is its own import with its own
// counts, every line arrives once, the imports come in the order the uploads
// began, and no upload's tab is left open.
TEST_F(DataupEndToEnd, RunsAtOnceEachImportTheirOwnBatchInTabsOfTheirOwn)
{
    constexpr int kRuns = 3;
    struct Run {
        std::optional<bool> result;
        std::optional<std::string> success, failure;
        std::vector<std::string> lines;
    };
    std::vector<Run> runs(kRuns);
    std::vector<std::thread> threads;
    {
        ConsoleCapture quiet;
        for (int r = 0; r < kRuns; ++r) {
            threads.emplace_back([&runs, r] {
                const ThreadState own;
                set_vorn_account(kUser, kPassword);
                const std::string shop = "店" + std::to_string(r);
                set_shop_name(shop);
                Records records;
                for (int i = 0; i < r + 2; ++i) {
                    const std::string k = std::to_string(r) + "-" + std::to_string(i);
                    records.add(text("D" + k), text("2024-05-01 10:00:00"), text("YT" + k), text("原因"));
                    runs[r].lines.push_back("YT" + k + ";;D" + k + ";;原因;;2024-05-01 10:00:00;;" + shop);
                }
                runs[r].result = process_page_data(records.dingno, records.tuitime, records.kuaidino, records.tuireason);
                runs[r].success = state().last_success_count;
                runs[r].failure = state().last_failure_count;
            });
            // The uploads begin one after another, so their turns have an order.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        for (std::thread& t : threads)
            t.join();
    }

    std::vector<std::string> expected;
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(runs[r].result, std::optional<bool>(true));
        EXPECT_EQ(runs[r].success, std::to_string(r + 2));
        EXPECT_EQ(runs[r].failure, "0");
        expected.insert(expected.end(), runs[r].lines.begin(), runs[r].lines.end());
    }
    const auto imports = sim_->received("vorn", "import");
    ASSERT_EQ(imports.size(), static_cast<std::size_t>(kRuns));
    for (int r = 0; r < kRuns; ++r)
        EXPECT_EQ(imports[r].at("item").at("success").get<int>(), r + 2) << "import " << r;
    EXPECT_EQ(accepted_lines(), expected);

    // Only the service browser's own tab is left.
    const auto service = vornlogin02::get_or_create_browser();
    ASSERT_TRUE(service);
    auto pages = [&] {
        int n = 0;
        const nlohmann::json targets = service->run_cdp("Target.getTargets");
        for (const auto& t : targets.at("targetInfos"))
            n += t.value("type", "") == "page";
        return n;
    };
    // The browser drops a closed target from its list a moment after the close.
    int left = pages();
    for (int i = 0; i < 100 && left != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = pages();
    }
    EXPECT_EQ(left, 1);
}

} // namespace
} // namespace censhuo::dataup
