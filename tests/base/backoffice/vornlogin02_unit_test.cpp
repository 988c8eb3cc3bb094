// vornlogin02's own logic with a fake browser: launch arguments, the singletons,
// the wait for the account field, fresh-browser folders and the console forms.
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "base/backoffice/vornlogin02.h"
#include "tests/support/home_fixture.h"
#include "tests/support/fake_page.h"
#include "tests/support/console_capture.h"

#include <QDir>
#include <httplib.h>

#include <thread>

#include <fstream>
#include <sstream>

using censhuo::testing::ConsoleCapture;

namespace fs = std::filesystem;
namespace v = censhuo::vornlogin02;
using censhuo::LaunchOptions;
using fakepage::ScriptedPage;

namespace {

// Splits at newlines. The newline that ends the text adds no empty entry: "a\nb\n" gives two
// lines, so back() is the last line printed.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// Runs the login module against fakes: a temporary home and TMPDIR, and a launcher that hands out
// ScriptedPage objects instead of starting a browser. Tests steer it through launch_failure and
// prepare before calling the module, then read launches and pages to see what the module did.
class Vornlogin02Unit : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE(tmp_.isValid());
        // Copied into a string before the setenv below, because changing the variable can
        // invalidate the pointer that getenv returned.
        old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", tmp_.path().toLocal8Bit().constData(), 1);
        setenv("CENSHUO_SERVICE_ORIGIN", "http://vorn.localhost:9", 1);
        setenv("CENSHUO_SERVICE_DOMAIN", "vorn.localhost", 1);
        censhuo::set_time_scale(0.001);
        // The launcher captures this fixture, so TearDown has to take it out again before the
        // fixture is destroyed.
        v::detail::set_launcher([this](const LaunchOptions& options) -> v::PagePtr {
            // Stored before the failure check, so a start that throws still counts as an attempt;
            // the interactive test counts its retries this way.
            launches.push_back(options);
            if (launch_failure)
                throw censhuo::BrowserError(*launch_failure);
            pages.push_back(std::make_shared<ScriptedPage>());
            // Runs before the module gets the page, so scripted addresses and errors are in force
            // from the module's first call on it.
            if (prepare)
                prepare(*pages.back());
            // The fixture keeps its own reference, so a test can still read the page's counters
            // after the module has let go of it.
            return pages.back();
        });
    }
    void TearDown() override
    {
        // The shared browser is held by the module, not by the fixture; without this a page from
        // one test would be reused by the next one in the same process.
        v::close_browser();
        v::detail::set_launcher(nullptr);
        censhuo::set_time_scale(1.0);
        unsetenv("CENSHUO_SERVICE_ORIGIN");
        unsetenv("CENSHUO_SERVICE_DOMAIN");
        setenv("TMPDIR", old_tmp_.c_str(), 1);
        TempHome::TearDown();
    }
    fs::path tmp() const { return fs::path(tmp_.path().toStdString()); }
    // Lists the profile folders of fresh browsers. rfind with position 0 matches only at the start
    // of the name, so the shared browser's censhuo_chrome_data folder is not counted.
    std::vector<fs::path> fresh_folders() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (entry.path().filename().string().rfind("vorn02_login_", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    std::vector<LaunchOptions> launches;
    std::vector<std::shared_ptr<ScriptedPage>> pages;
    // While set, each launch throws a BrowserError with this text and no page is created.
    std::optional<std::string> launch_failure;
    std::function<void(ScriptedPage&)> prepare;

private:
    QTemporaryDir tmp_;
    std::string old_tmp_;
};

TEST_F(Vornlogin02Unit, SharedBrowserStartsWithTheArgumentsInOrder)
{
    // Both rounds expect the same list apart from the window position: 100,100 when shown,
    // -2000,-2000 when kept off the screen.
    for (bool show : {false, true}) {
        ConsoleCapture console;
        auto page = v::get_or_create_browser(show);
        const auto out = console.take();
        ASSERT_TRUE(page);
        EXPECT_EQ(out, "警告: 未找到Chrome浏览器\n未配置Chrome路径，将使用系统默认\n"
                       "正在启动Chrome浏览器...\nChrome浏览器启动成功\n");
        const auto& options = launches.back();
        const std::vector<std::string> expected = {
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--disable-blink-features=AutomationControlled",
            "--window-size=1024,768",
            show ? "--window-position=100,100" : "--window-position=-2000,-2000",
            "--disable-extensions",
            "--disable-plugins",
            "--disable-images",
            "--disable-notifications",
            "--disable-popup-blocking",
            "--user-data-dir=" + (tmp() / "censhuo_chrome_data").string(),
        };
        // Compares whole vectors, so a missing, additional or reordered argument fails the test.
        EXPECT_EQ(options.arguments, expected);
        EXPECT_TRUE(options.auto_port);
        EXPECT_FALSE(options.headless);
        EXPECT_FALSE(options.browser_path.has_value());
        EXPECT_TRUE(fs::is_directory(tmp() / "censhuo_chrome_data"));
        // Without this the second round would get the live page back, launch nothing, and find the
        // first round's options in launches.back().
        v::close_browser();
    }
}

TEST_F(Vornlogin02Unit, ConfiguredBrowserPathIsUsedOnlyWhenTheFileExists)
{
    // The non-ASCII folder name checks that the path survives the trip through the JSON file. An
    // ordinary text file is enough, since the fake launcher never runs it.
    const fs::path exe = home() / "谷歌" / "chrome";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    fs::create_directories(home() / ".censhuo_software");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the module reads it.
    const auto write_config = [&](const std::string& path) {
        std::ofstream(home() / ".censhuo_software" / "browser_config.json")
            << nlohmann::json({{"chrome_path", path}}).dump();
    };

    write_config(exe.string());
    ConsoleCapture console;
    auto page = v::get_or_create_browser();
    auto out = lines_of(console.take());
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "使用配置的Chrome路径: " + exe.string());
    EXPECT_EQ(out[1], "设置浏览器路径: " + exe.string());
    EXPECT_EQ(launches.back().browser_path, std::optional<std::string>(exe.string()));
    v::close_browser();

    write_config((home() / "missing" / "chrome").string());
    ConsoleCapture missing_console;
    // Building options alone starts no browser. Passing true leaves the argument list empty, while
    // false adds just the off-screen position; the other switches seen above belong to the shared
    // browser.
    const auto options = v::create_browser_options(true);
    EXPECT_EQ(missing_console.take(), "警告: 未找到Chrome浏览器\n");
    EXPECT_FALSE(options.browser_path.has_value());
    EXPECT_TRUE(options.arguments.empty());
    EXPECT_EQ(v::create_browser_options(false).arguments,
              std::vector<std::string>{"--window-position=-2000,-2000"});
}

TEST_F(Vornlogin02Unit, LivePageIsReusedAndADeadOneReplacedWithoutQuitting)
{
    ConsoleCapture console;
    auto first = v::get_or_create_browser();
    auto again = v::get_or_create_browser(true); // showing has no effect on a live browser
    console.restore();
    EXPECT_EQ(first, again);
    EXPECT_EQ(launches.size(), 1u);

    // pages[0] is the same object as first, so this changes the page that the module is holding.
    pages[0]->dead = true; // closed by hand
    ConsoleCapture replacing;
    auto third = v::get_or_create_browser();
    replacing.restore();
    ASSERT_TRUE(third);
    EXPECT_NE(third, first);
    EXPECT_EQ(launches.size(), 2u);
    // The dead page is dropped without a quit, and only its replacement receives one when
    // close_browser runs.
    EXPECT_EQ(pages[0]->quits, 0);
    EXPECT_TRUE(v::detail::holds_browser());

    v::close_browser();
    EXPECT_EQ(pages[1]->quits, 1);
    EXPECT_FALSE(v::detail::holds_browser());
    ConsoleCapture closing;
    v::close_browser(); // nothing running: nothing happens, nothing printed
    EXPECT_EQ(closing.take(), "");
    EXPECT_EQ(pages[1]->quits, 1);
}

// A start that fails ends in false with a null page rather than an exception. The reason appears
// on both output streams, and the password must not show up in the standard output.
TEST_F(Vornlogin02Unit, FailedStartGivesAbsentAndTheFailureLine)
{
    launch_failure = "浏览器无法启动";
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    auto [ok, page] = v::cli_login("alice", "secret-pw");
    const auto out = console.take();
    const auto err = error_stream.take();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(page);
    EXPECT_EQ(out, "正在为用户 alice 执行登录...\n警告: 未找到Chrome浏览器\n未配置Chrome路径，将使用系统默认\n"
                   "正在启动Chrome浏览器...\n创建浏览器失败: 浏览器无法启动\n❌ 登入失败：无法启动浏览器\n");
    EXPECT_NE(err.find("浏览器无法启动"), std::string::npos);
    EXPECT_EQ(out.find("secret-pw"), std::string::npos);
    EXPECT_FALSE(v::detail::holds_browser());
}

// An overlong vorn account or password is refused before the shared browser
// starts (it would be typed key by key for many minutes), and the text itself is
// never printed.
TEST_F(Vornlogin02Unit, OverlongTextsAreRefusedBeforeAnyBrowserStarts)
{
    struct Case {
        const char* name;
        std::string user, password, line;
    };
    // 257 is the smallest length beyond the limit of 256, so it pins the boundary, while 100000
    // stands for grossly long input. The messages give the length and never the text.
    const std::vector<Case> cases = {
        {"account", std::string(100000, 'a'), "secret-pw",
         "❌ vorn账号过长（100000 个字符，最多 256 个字符），请检查后重新输入\n"},
        {"password", "alice", std::string(257, 'p'), "❌ vorn密码过长（257 个字符，最多 256 个字符），请检查后重新输入\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        auto [ok, page] = v::cli_login(c.user, c.password);
        const auto out = console.take();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(page);
        EXPECT_EQ(out, c.line);
        // launches is not cleared between rounds, so this also confirms that no earlier case
        // started a browser.
        EXPECT_TRUE(launches.empty());
        EXPECT_FALSE(v::detail::holds_browser());
    }
}

TEST_F(Vornlogin02Unit, MissingAccountFieldAfterTenTriesAndOneLongSearch)
{
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    auto [ok, page] = v::attempt_login("alice", "pw");
    const auto out = console.take();
    error_stream.restore();
    EXPECT_FALSE(ok);
    ASSERT_EQ(page, pages.at(0));
    // Ten searches of 1 s, one with the default time-out, then password field and button.
    const auto& finds = pages[0]->find_calls;
    // The password field and the button are looked up even though the account field was not found,
    // which makes 10 + 1 + 2 = 13 searches. The size is asserted first because the loops below
    // index up to 12.
    ASSERT_EQ(finds.size(), 13u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(finds[i].timeout, std::optional<double>(1.0));
    for (int i = 10; i < 13; ++i)
        EXPECT_FALSE(finds[i].timeout.has_value());
    // A single visit shows that a new page goes straight to the login form, without trying the
    // home page first.
    EXPECT_EQ(pages[0]->visited, std::vector<std::string>{"http://vorn.localhost:9/login.php"});
    EXPECT_NE(out.find("正在访问登录页面...\n登录异常: 无法找到账号输入框\n"), std::string::npos);
    // Shared mode leaves the browser as it is.
    EXPECT_EQ(pages[0]->quits, 0);
    EXPECT_TRUE(v::detail::holds_browser());
}

TEST_F(Vornlogin02Unit, AlreadyLoggedInShortcut)
{
    struct Case {
        std::string start_url;
        std::string home_lands_on;
        bool shortcut_taken;
    };
    // The home page is tried only when the browser already stands on a back office page other than
    // the login form. In the second case that visit lands on login.php, meaning the session is
    // over, so the normal login follows. The last two cases start on the form or on a blank page
    // and never qualify.
    const Case cases[] = {
        {"http://vorn.localhost:9/batch_input.php", "http://vorn.localhost:9/", true},
        {"http://vorn.localhost:9/batch_input.php", "http://vorn.localhost:9/login.php", false},
        {"http://vorn.localhost:9/login.php", "http://vorn.localhost:9/", false},
        {"about:blank", "http://vorn.localhost:9/", false},
    };
    for (const auto& c : cases) {
        // Capturing c by reference works because the launch that calls this happens within the
        // same round.
        prepare = [&](ScriptedPage& p) {
            p.urls = {c.start_url};
            p.redirects["http://vorn.localhost:9/"] = c.home_lands_on;
        };
        ConsoleCapture console;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        auto [ok, page] = v::attempt_login("alice", "pw");
        const auto out = console.take();
        error_stream.restore();
        EXPECT_EQ(ok, c.shortcut_taken) << c.start_url << " -> " << c.home_lands_on;
        EXPECT_EQ(out.find("✅ 已处于登录状态，无需重新登录") != std::string::npos, c.shortcut_taken);
        // Taking the shortcut must leave the form alone, so no search at all is expected;
        // otherwise at least one is.
        EXPECT_EQ(pages.back()->find_calls.empty(), c.shortcut_taken);
        // Each round needs a new launch, since prepare sets the start address only on a newly
        // created page.
        v::close_browser();
    }
}

// The final false asks for a browser of its own instead of the shared one. The scripted page has
// no login form, so each login fails and the module has to clean up after itself.
TEST_F(Vornlogin02Unit, FreshBrowserFolderIsRemovedOnFailure)
{
    for (bool show : {false, true}) {
        ConsoleCapture console;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        auto [ok, page] = v::attempt_login("alice", "pw", show, false);
        console.restore();
        error_stream.restore();
        EXPECT_FALSE(ok);
        // The page is returned even after a failure, although its browser has been quit by then.
        ASSERT_TRUE(page);
        const auto& args = launches.back().arguments;
        ASSERT_FALSE(args.empty());
        const std::string dir_arg = args.back();
        ASSERT_EQ(dir_arg.rfind("--user-data-dir=" + (tmp() / "vorn02_login_").string(), 0), 0u) << dir_arg;
        // A shown window gets only the profile folder argument; a hidden one also gets the
        // off-screen position, making two. The folder comes last in both, which is why args.back()
        // is read above.
        EXPECT_EQ(args.size(), show ? 1u : 2u);
        EXPECT_EQ(pages.back()->quits, 1);  // its browser was quit
        EXPECT_TRUE(fresh_folders().empty()); // and its folder removed
        EXPECT_FALSE(v::detail::holds_browser());
    }
    // A fresh browser that does not start leaves no folder either.
    launch_failure = "无法启动";
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    auto [ok, page] = v::attempt_login("alice", "pw", false, false);
    EXPECT_NE(console.take().find("登录异常: 无法启动"), std::string::npos);
    error_stream.restore();
    EXPECT_FALSE(ok);
    // The launch threw before any page existed, so there is none to return, unlike in the rounds
    // above.
    EXPECT_FALSE(page);
    EXPECT_TRUE(fresh_folders().empty());
}

TEST_F(Vornlogin02Unit, InteractivePromptsRetriesAndCancel)
{
    launch_failure = "x"; // every attempt fails quickly
    // The script in order: an empty name, a blank name, alice with an empty password, then bob/pw
    // as the first real attempt. "  YES " asks for a retry, bob/pw is the second attempt, and "n"
    // cancels.
    std::istringstream input("\n   \nalice\n\nbob\npw\n  YES \nbob\npw\nn\n");
    auto* old = std::cin.rdbuf(input.rdbuf());
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    auto [ok, page] = v::interactive_login();
    const auto out = console.take();
    error_stream.restore();
    // The real buffer goes back before input is destroyed; otherwise std::cin would point into a
    // dead stream.
    std::cin.rdbuf(old);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(page);
    const std::string equals(50, '=');
    // Used as a prefix check: only the output up to the first real attempt is compared exactly. An
    // empty password leads back to the name prompt, not to a second password prompt.
    EXPECT_EQ(out.rfind(equals + "\nvorn 登录系统\n" + equals + "\n\n请输入用户名: 用户名不能为空\n\n请输入用户名: 用户名不能为空\n"
                        "\n请输入用户名: 请输入密码: 密码不能为空\n\n请输入用户名: 请输入密码: 正在登录中...\n", 0),
              0u)
        << out;
    // Only the two complete name and password pairs reach the launcher; the rejected entries start
    // nothing.
    EXPECT_EQ(launches.size(), 2u); // YES with blanks counts as yes
    // A browser that does not start is no wrong password.
    EXPECT_NE(out.find("❌ 登录失败：无法启动浏览器\n是否重试？(y/n): 登录已取消\n"), std::string::npos);
    EXPECT_EQ(out.find("（用户名或密码错误）"), std::string::npos);
    EXPECT_EQ(out.find("❌ 账号密码错误"), std::string::npos); // no cli_login lines

    // Input that ends cancels instead of asking forever.
    std::istringstream none("");
    old = std::cin.rdbuf(none.rdbuf());
    ConsoleCapture ended_console;
    // The first read already meets the end of input, so this call returning at all shows that the
    // prompt loop stops there.
    auto ended = v::interactive_login();
    const auto out2 = ended_console.take();
    std::cin.rdbuf(old);
    EXPECT_FALSE(ended.first);
    EXPECT_NE(out2.find("登录已取消"), std::string::npos);
}

TEST_F(Vornlogin02Unit, CloseFormWithNothingRunningPrintsOnlyItsLine)
{
    ConsoleCapture console;
    EXPECT_EQ(v::run_main({"--close"}), 0);
    EXPECT_EQ(console.take(), "浏览器已关闭\n");
    // Closing must not start a browser merely to close it.
    EXPECT_TRUE(launches.empty());
}

// An open port is not enough to adopt a browser: the browser path noted in the profile's port file
// must also match the one that the port reports.
TEST_F(Vornlogin02Unit, StalePortFileOfAnotherBrowserIsNotTakenOver)
{
    // Another browser answers on the port that a crashed shared browser left behind.
    httplib::Server other;
    // Answers as a Chromium debugging endpoint does, but with the path ending in someone-else,
    // whereas the port file below names ours.
    other.Get("/json/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"webSocketDebuggerUrl": "ws://127.0.0.1/devtools/browser/someone-else"})",
                        "application/json");
    });
    // Letting the system pick a free port keeps this from clashing with other programs on the
    // machine.
    const int port = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { other.listen_after_bind(); });
    // The server must be answering before the checks start. A refused connection would also give
    // no browser, and the test would pass without comparing the paths.
    while (!other.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const fs::path profile = tmp() / "censhuo_chrome_data";
    fs::create_directories(profile);
    // One file names the live port with a different browser path, one has no number where the port
    // belongs, and one is empty. All three must read as no shared browser.
    const std::string files[] = {
        std::to_string(port) + "\n/devtools/browser/ours\n",
        "not a port\n",
        "",
    };
    for (const auto& text : files) {
        std::ofstream(profile / "DevToolsActivePort") << text;
        // EXPECT rather than ASSERT, because leaving the test here would destroy the running
        // thread object unjoined and terminate the process.
        EXPECT_FALSE(v::find_shared_browser()) << text;
        ConsoleCapture console;
        v::run_main({"--close"});
        EXPECT_EQ(console.take(), "浏览器已关闭\n");
    }
    // The server has to stop first: listen_after_bind returns only then, and join would otherwise
    // wait forever.
    other.stop();
    serving.join();
}

// Entries are requested by name together with their full function type. The last part calls one,
// to show that it leads to the working login and not just to a filled slot.
TEST_F(Vornlogin02Unit, ModuleOffersItsEntriesByName)
{
    censhuo::Module module("vornlogin02");
    censhuo::modules::register_vornlogin02(module);
    EXPECT_TRUE(module.entry<void()>("close_browser"));
    using Login = v::LoginResult(const std::string&, const std::string&, bool, bool);
    auto cli = module.entry<Login>("cli_login");
    ASSERT_TRUE(cli);
    EXPECT_TRUE(module.entry<Login>("attempt_login"));
    EXPECT_TRUE((module.entry<void(const v::PagePtr&)>("cleanup_page")));
    launch_failure = "x";
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    // A function type carries no default arguments, so all four are written out here, unlike in
    // the direct calls to cli_login.
    EXPECT_FALSE(cli("a", "b", false, true).first);
    error_stream.restore();
    EXPECT_NE(console.take().find("❌ 登入失败：无法启动浏览器"), std::string::npos);
}

// A login that fails on the way says what failed; only a login the back office
// refused reads as a wrong password. A setting that names no web address starts
// no browser, and no compiler type name reaches either stream.
TEST_F(Vornlogin02Unit, AFailedLoginSaysWhatFailed)
{
    struct Case {
        const char* name;
        std::optional<std::string> origin;
        std::optional<std::string> navigation_error;
        std::string line;
        // Zero means that the address was refused before any launch; one means that the browser
        // started and the navigation failed.
        size_t launches;
    };
    const std::string not_web = "❌ 登入失败：vorn 后台地址 service_origin 不是 http 或 https 网址: ";
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, "❌ 登入失败：未设置 service_origin", 0},
        {"garbage", "随便写的", std::nullopt, not_web + "随便写的", 0},
        {"no host", "http://", std::nullopt, not_web + "http://", 0},
        {"not http", "ftp://vorn.localhost", std::nullopt, not_web + "ftp://vorn.localhost", 0},
        {"a local file", "file:///etc", std::nullopt, not_web + "file:///etc", 0},
        {"unreachable", "http://vorn.localhost:9", "net::ERR_CONNECTION_REFUSED",
         "❌ 登入失败：无法打开 vorn 后台页面 http://vorn.localhost:9/login.php（net::ERR_CONNECTION_REFUSED）", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A live browser left from an earlier round would be reused, and the launch count would
        // stay at 0 even where 1 is expected.
        v::close_browser();
        launches.clear();
        if (c.origin)
            setenv("CENSHUO_SERVICE_ORIGIN", c.origin->c_str(), 1);
        else
            unsetenv("CENSHUO_SERVICE_ORIGIN");
        // The error is installed before the module's first navigation. For cases without one the
        // value is empty, and they end before a page is created anyway.
        prepare = [&](ScriptedPage& page) { page.navigation_error = c.navigation_error; };
        ConsoleCapture console;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        auto [ok, page] = v::cli_login("alice", "pw");
        const auto out = console.take();
        const auto err = error_stream.take();
        EXPECT_FALSE(ok);
        const auto lines = lines_of(out);
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, because the unreachable case prints its browser start
        // messages before the failure.
        EXPECT_EQ(lines.back(), c.line) << out;
        EXPECT_EQ(out.find("账号密码错误"), std::string::npos) << out;
        EXPECT_EQ(launches.size(), c.launches);
        // Covers mangled and plain type names. The match is case-sensitive, so "Error" catches a
        // class name such as BrowserError but not the expected net::ERR_CONNECTION_REFUSED.
        for (const char* type_name : {"St13runtime_error", "N7censhuo", "runtime_error", "Error"})
            EXPECT_EQ((out + err).find(type_name), std::string::npos) << type_name << "\n" << out << err;
    }
}
