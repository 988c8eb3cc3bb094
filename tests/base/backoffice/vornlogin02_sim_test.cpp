// vornlogin02 end to end: a real Chromium against the simulated back office.
// The shared browser is a visible (off-screen) window: run under a display
// (scripts/test uses xvfb-run).
#include "base/util/pause.h"
#include "base/backoffice/vornlogin02.h"
#include "tests/support/fake_page.h"
#include "tests/support/processes.h"
#include "tests/support/sim_env.h"
#include "tests/support/console_capture.h"
#include "tests/support/display.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>

#include <csignal>
#include <thread>

using censhuo::testing::ConsoleCapture;

namespace fs = std::filesystem;
namespace v = censhuo::vornlogin02;
using censhuo::testing::kVornAccount;
using censhuo::testing::kVornPassword;
using censhuo::testing::SimEnv;

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

// Runs the tool in a process of its own and waits for its end.
ToolRun run_tool(const QStringList& args)
{
    censhuo::testing::ChildOptions options;
    options.args = args;
    const auto run = censhuo::testing::run_program(censhuo::testing::qbuild_path(VORNLOGIN02_EXE), options, std::chrono::seconds(120));
    return {run.exit_code, run.text};
}

// Waits (bounded) until the condition holds; the bound only stops a hung test.
template <class Condition>
bool eventually(Condition condition, int seconds = 20)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Runs a login form of the tool until it says ready_line, then sends the signal
// (SIGINT: Ctrl+C); returns everything it printed (empty when it never got
// there). The tool ends with the signal's status.
std::string run_until_signal(const QStringList& args, const std::string& ready_line, int sig = SIGINT)
{
    censhuo::testing::ChildOptions options;
    options.args = args;
    options.env = {{"CENSHUO_TEST_TIME_SCALE", "0.05"}};
    censhuo::testing::ChildProcess tool(censhuo::testing::qbuild_path(VORNLOGIN02_EXE), options);
    if (!tool.wait_for(ready_line, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the tool did not log in: " << tool.text();
        return {};
    }
    tool.signal(sig);
    EXPECT_EQ(tool.finish(std::chrono::seconds(30)), 128 + sig);
    EXPECT_FALSE(tool.timed_out());
    return tool.text();
}

bool page_gone(const v::PagePtr& page)
{
    try {
        return !page->alive();
    } catch (...) {
        return true;
    }
}

} // namespace

class Vornlogin02Sim : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!censhuo::testing::has_display())
            GTEST_SKIP() << "the service browser is a visible window: run under a display (xvfb-run)";
        SimEnv::simulator().reset();
        censhuo::set_time_scale(0.05);
        v::detail::set_launcher([this](const censhuo::LaunchOptions& options) -> v::PagePtr {
            ++launches;
            last_launch = options;
            return std::make_shared<fakepage::RecordingPage>(censhuo::BrowserPage::launch(options), finds);
        });
    }
    void TearDown() override
    {
        for (const auto& page : fresh_pages) {
            if (!page)
                continue;
            try {
                page->quit();
            } catch (...) {
            }
            v::cleanup_page(page);
        }
        v::close_browser();
        if (auto left = v::find_shared_browser())
            left->quit();
        v::detail::set_launcher(nullptr);
        censhuo::set_time_scale(1.0);
    }
    std::vector<fakepage::FindCall> account_searches() const
    {
        std::vector<fakepage::FindCall> out;
        for (const auto& f : *finds)
            if (f.key == "attr=:name=name")
                out.push_back(f);
        return out;
    }

    int launches = 0;
    std::vector<v::PagePtr> fresh_pages; // quit and cleaned up whatever a test left
    censhuo::LaunchOptions last_launch;
    std::shared_ptr<std::vector<fakepage::FindCall>> finds = std::make_shared<std::vector<fakepage::FindCall>>();
};

TEST_F(Vornlogin02Sim, TwoSharedLoginsStartOneBrowserThatNoOtherProcessEnds)
{
    ConsoleCapture first_login;
    auto [ok1, page1] = v::attempt_login(kVornAccount, kVornPassword);
    const auto out1 = first_login.take();
    ASSERT_TRUE(ok1) << out1 << (page1 ? page1->url() : "") << SimEnv::simulator().received("vorn").dump();
    ASSERT_TRUE(page1);
    EXPECT_NE(out1.find("正在启动Chrome浏览器...\nChrome浏览器启动成功\n正在访问登录页面...\n"), std::string::npos) << out1;

    ConsoleCapture second_login;
    auto [ok2, page2] = v::attempt_login(kVornAccount, kVornPassword);
    const auto out2 = second_login.take();
    EXPECT_TRUE(ok2);
    EXPECT_EQ(page2, page1);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(out2, "检测到可能已登录，检查登录状态...\n✅ 已处于登录状态，无需重新登录\n");
    // Only the first login reached the back office's form.
    EXPECT_EQ(SimEnv::simulator().received("vorn", "login").size(), 1u);

    // This process is the desktop program in the middle of an upload: --close in
    // a new process holds no browser and leaves this one running.
    const auto closed = run_tool({QStringLiteral("--close")});
    EXPECT_EQ(closed.exit_code, 0);
    EXPECT_EQ(closed.out, "浏览器已关闭\n");
    // Nor does a login in another process take it over.
    const auto other = run_tool({QString::fromUtf8(kVornAccount), QString::fromUtf8(kVornPassword)});
    EXPECT_NE(other.exit_code, 0);
    EXPECT_NE(other.out.find("创建浏览器失败: 浏览器配置文件夹正被另一个运行中的程序使用（进程 " +
                             std::to_string(QCoreApplication::applicationPid()) + "）"),
              std::string::npos)
        << other.out;
    // A browser that could not start is said as such, not as a refused password.
    EXPECT_TRUE(other.out.ends_with("❌ 登入失败：无法启动浏览器\n")) << other.out;

    ASSERT_FALSE(page_gone(page1)) << "another process ended the shared browser";
    page1->get(SimEnv::simulator().origin("vorn") + "/batch_input.php");
    EXPECT_EQ(page1->url(), SimEnv::simulator().origin("vorn") + "/batch_input.php");
    EXPECT_TRUE(page1->find(censhuo::css("textarea"), 5).found()) << page1->html();
    EXPECT_EQ(launches, 1);
}

TEST_F(Vornlogin02Sim, BrowserOutlivesTheToolUntilCloseInANewProcess)
{
    std::string out = run_until_signal({QString::fromUtf8(kVornAccount), QString::fromUtf8(kVornPassword)},
                                       "提示：浏览器窗口在屏幕外，如需查看请使用调试模式\n");
    EXPECT_NE(out.find("✅ 登入成功\n\n登录成功！浏览器已打开\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n\n程序退出，浏览器将保持打开状态\n")) << out;

    // The browser is still there, logged in, for whoever comes next.
    auto running = v::find_shared_browser();
    ASSERT_TRUE(running) << "the browser ended with the tool";
    ConsoleCapture console;
    auto [ok, page] = v::attempt_login(kVornAccount, kVornPassword);
    const auto again = console.take();
    EXPECT_TRUE(ok) << again;
    // Taken over, still logged in: no second login reached the back office.
    EXPECT_NE(again.find("✅ 已处于登录状态，无需重新登录"), std::string::npos) << again;
    EXPECT_EQ(SimEnv::simulator().received("vorn", "login").size(), 1u);
    v::close_browser();

    // Nothing held any more: a new process still finds nothing to close and says so.
    EXPECT_TRUE(eventually([] { return !v::find_shared_browser(); }));
    const auto closed = run_tool({QStringLiteral("--close")});
    EXPECT_EQ(closed.out, "浏览器已关闭\n");
}

// SIGTERM ends the keep-alive as Ctrl+C does; the shared browser stays either way.
TEST_F(Vornlogin02Sim, ShowFormKeepsAliveUntilSigterm)
{
    std::string out = run_until_signal(
        {QString::fromUtf8(kVornAccount), QString::fromUtf8(kVornPassword), QStringLiteral("--show")},
        "登录成功！浏览器窗口已显示\n", SIGTERM);
    EXPECT_NE(out.find("✅ 登入成功\n\n登录成功！浏览器窗口已显示\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n\n程序退出\n")) << out;
    EXPECT_TRUE(v::find_shared_browser());
    EXPECT_EQ(run_tool({QStringLiteral("--close")}).out, "浏览器已关闭\n");
    EXPECT_TRUE(eventually([] { return !v::find_shared_browser(); }));
}

TEST_F(Vornlogin02Sim, WrongPasswordKeepsTheBrowserRunning)
{
    ConsoleCapture console;
    auto [ok, page] = v::cli_login(kVornAccount, "wrong-password");
    const auto out = console.take();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(page);
    EXPECT_TRUE(out.ends_with("❌ 账号密码错误，登入失败\n")) << out;
    EXPECT_EQ(out.find("登录异常"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong-password"), std::string::npos);
    EXPECT_NE(page->url().find("loginsave.php"), std::string::npos);
    EXPECT_TRUE(page->alive());
    EXPECT_TRUE(v::detail::holds_browser());
}

// At the real time scale: the field appears 4 s after the page, while the tries
// go on (the first 1-s try runs from 2 s to 3 s after the page opened).
TEST_F(Vornlogin02Sim, LateAccountFieldIsFoundByALaterTry)
{
    censhuo::set_time_scale(1.0);
    SimEnv::simulator().context().set_switch("vorn", "account_field_delay", 4);
    ConsoleCapture console;
    auto [ok, page] = v::attempt_login(kVornAccount, kVornPassword, false, false);
    const auto out = console.take();
    fresh_pages.push_back(page);
    ASSERT_TRUE(ok) << out << (page ? page->url() : "") << SimEnv::simulator().received("vorn").dump();
    const auto searches = account_searches();
    ASSERT_GE(searches.size(), 2u);
    EXPECT_LE(searches.size(), 10u);
    EXPECT_FALSE(searches.front().found);
    EXPECT_TRUE(searches.back().found);
    for (const auto& s : searches)
        EXPECT_EQ(s.timeout, std::optional<double>(1.0)); // no long search was needed

    // A fresh browser belongs to the caller, with its own profile folder.
    EXPECT_FALSE(v::detail::holds_browser());
    const std::string dir = v::temp_dir(page);
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_directory(dir));
    page->quit();
    v::cleanup_page(page);
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Vornlogin02Sim, FreshBrowserFailureQuitsItAndRemovesItsFolder)
{
    censhuo::set_time_scale(0.1); // it fails before any form is posted
    SimEnv::simulator().context().set_switch("vorn", "account_field_delay", 600);
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    auto [ok, page] = v::attempt_login(kVornAccount, kVornPassword, false, false);
    const auto out = console.take();
    error_stream.restore();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(page);
    EXPECT_TRUE(out.ends_with("登录异常: 无法找到账号输入框\n")) << out;
    EXPECT_EQ(account_searches().size(), 11u);
    EXPECT_TRUE(page_gone(page));
    const std::string dir_arg = last_launch.arguments.back();
    ASSERT_EQ(dir_arg.rfind("--user-data-dir=", 0), 0u);
    const fs::path dir = dir_arg.substr(std::string("--user-data-dir=").size());
    EXPECT_EQ(dir.filename().string().rfind("vorn02_login_", 0), 0u) << dir;
    EXPECT_FALSE(fs::exists(dir));
}

// A busy back office answers the login form late, well after the pause that
// follows the click: the outcome is read once the answer has landed, so a refused
// login is never taken for one that went through.
TEST_F(Vornlogin02Sim, ALateAnswerToTheLoginFormIsWaitedFor)
{
    SimEnv::simulator().context().set_switch("vorn", "login_answer_delay_ms", 1500);
    struct Case {
        std::string password;
        bool accepted;
        std::string url_part;
    };
    for (const Case& c : {Case{"wrong-password", false, "/loginsave.php"}, Case{kVornPassword, true, "/"}}) {
        SCOPED_TRACE(c.password);
        ConsoleCapture console;
        auto [ok, page] = v::attempt_login(kVornAccount, c.password, false, false);
        const std::string out = console.take();
        fresh_pages.push_back(page);
        EXPECT_EQ(ok, c.accepted) << out;
        ASSERT_TRUE(page) << out;
        EXPECT_EQ(page->url(), SimEnv::simulator().origin("vorn") + c.url_part);
    }
    EXPECT_EQ(SimEnv::simulator().received("vorn", "login").size(), 2u);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SimEnv(SimEnv::back_office()));
    return RUN_ALL_TESTS();
}
