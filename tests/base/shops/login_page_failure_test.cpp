// The three merchant logins against a login page that cannot be loaded, in a real
// visible Chromium (run under xvfb-run): the navigation's failure reaches each
// login's exception path instead of a watch over the browser's error page, which
// has no "login" in its address and so read as a finished sign-in.
#include "base/util/pause.h"
#include "base/shops/dy/dy_login.h"
#include "base/shops/pdd/pdd_login.h"
#include "base/shops/shop_profile.h"
#include "base/shops/tb/tb_login.h"
#include "tests/support/closed_port.h"
#include "tests/support/console_capture.h"
#include "tests/support/test_folders.h"
#include "tests/support/display.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using censhuo::BrowserPage;
using censhuo::testing::ConsoleCapture;

namespace {

// Answers every page with an error status and no body: the browser shows its own
// error page for it.
class FailingServer {
public:
    FailingServer()
    {
        server_.Get(".*", [](const httplib::Request&, httplib::Response& rs) { rs.status = 502; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FailingServer()
    {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Login {
    const char* name;
    const char* setting;   // the endpoint variable of its origin
    const char* path;      // what the login appends to the origin
    std::function<std::shared_ptr<BrowserPage>()> run;
    std::vector<std::string> lines; // after "打开网址失败: {url} ({error})"
    bool returns_page;
};

TEST(LoginPageFailure, EachLoginTakesItsExceptionPath)
{
    if (!censhuo::testing::has_display())
        GTEST_SKIP() << "the logins' browsers are visible: run under xvfb-run";
    censhuo::testing::TestFolders folders;
    ASSERT_TRUE(folders.valid());
    // Temporary profiles: a browser is quit as soon as nobody holds its page.
    ASSERT_TRUE(censhuo::shop_profile::save_keep_sessions(false));
    censhuo::set_time_scale(0.05);

    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    FailingServer failing;
    struct Place {
        const char* name;
        std::string origin;
        const char* error;
    };
    const Place places[] = {
        {"connection refused", closed.origin(), "net::ERR_CONNECTION_REFUSED"},
        {"error status without a page", failing.origin(), "net::ERR_HTTP_RESPONSE_CODE_FAILURE"},
    };
    const Login logins[] = {
        {"pdd", "CENSHUO_PDD_ORIGIN", "/login/?tab=1",
         [] { return censhuo::pdd_login::login_pdd("13800000000", "pw"); }, {"登录过程中出现异常: "}, false},
        {"douyin", "CENSHUO_DOUYIN_ORIGIN", "/login/common",
         [] { return censhuo::dy_login::login_dy("13800000000", "pw"); }, {"登录过程中出现异常: "}, false},
        {"taobao", "CENSHUO_TAOBAO_LOGIN_ORIGIN", "",
         [] { return censhuo::tb_login::login_tb("13800000000", "pw"); },
         {"登录过程中出现严重异常: ", "程序将继续运行，不会退出..."}, true},
    };
    for (const auto& place : places) {
        for (const auto& login : logins) {
            SCOPED_TRACE(std::string(login.name) + ", " + place.name);
            setenv(login.setting, place.origin.c_str(), 1);
            const std::string failure =
                "打开网址失败: " + place.origin + login.path + " (" + std::string(place.error) + ")";
            std::shared_ptr<BrowserPage> page;
            std::vector<std::string> lines;
            {
                ConsoleCapture console;
                page = login.run();
                lines = console.lines();
            }
            EXPECT_EQ(static_cast<bool>(page), login.returns_page);
            std::vector<std::string> expected = {"正在访问登录页面...", login.lines[0] + failure};
            expected.insert(expected.end(), login.lines.begin() + 1, login.lines.end());
            ASSERT_GE(lines.size(), expected.size());
            // What comes after the visit: the failure and nothing else, no watch.
            const std::vector<std::string> tail(lines.end() - static_cast<long>(expected.size()), lines.end());
            EXPECT_EQ(tail, expected);
            for (const auto& line : lines)
                EXPECT_EQ(line.find("登录成功"), std::string::npos) << line;
            if (page)
                page->quit();
            unsetenv(login.setting);
        }
    }
    censhuo::set_time_scale(1.0);
}

} // namespace
