// vornlogin: the command-line login and the window's states, against the
// simulated back office with a real headless Chromium. The window runs on Qt's
// offscreen platform; message boxes go through the test hook.
#include "base/modules/module_registry.h"
#include "base/util/pause.h"
#include "gui/vornlogin/login_window.h"
#include "gui/message_boxes.h"
#include "gui/vornlogin/vornlogin.h"
#include "tests/support/closed_port.h"
#include "tests/support/sim_env.h"
#include "tests/support/console_capture.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <optional>

using censhuo::testing::ConsoleCapture;

namespace vl = censhuo::vornlogin;
using censhuo::testing::kVornAccount;
using censhuo::testing::kVornPassword;
using censhuo::testing::SimEnv;

// The simulated back office for the whole program.
static auto* const sim_env = ::testing::AddGlobalTestEnvironment(new SimEnv(SimEnv::back_office()));

namespace {

// One message box as the fixture's handler saw it. The texts are kept as std::string, so tests
// compare them with plain literals and a failure prints them readably.
struct Shown {
    censhuo::MessageBoxes::Kind kind;
    std::string title;
    std::string text;
};

// Lets the window's thread work until the condition holds (bounded).
template <class Condition>
bool process_until(Condition condition, int seconds = 60)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds returns without waiting.
    // qWait runs the event loop between looks; a plain sleep would keep results from reaching the
    // window.
    while (!condition() && timer.elapsed() < seconds * 1000)
        QTest::qWait(20);
    // Asked once more, so a condition that came true during the last wait still counts. It must
    // therefore be repeatable and stay true once met.
    return condition();
}

void save_png(QWidget* window, const std::string& name)
{
    const QString file = censhuo::testing::qbuild_path(SHOTS_DIR) + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".png");
    // save() does not create folders and returns false when the target folder is missing. That
    // fails the test but lets it run on.
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
}

} // namespace

// Every test shares one simulator, one box handler and one time scale, so SetUp puts all three
// into a known state and TearDown gives back the last two.
class VornloginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests count the logins received, so those of an earlier test must be gone first.
        SimEnv::simulator().reset();
        censhuo::set_time_scale(0.05);
        censhuo::MessageBoxes::set_test_handler([this](const censhuo::MessageBoxes::Box& box) {
            shown.push_back({box.kind, box.title.toStdString(), box.text.toStdString()});
            // answer_ok is read when a box is raised, not when the handler is installed, so a test
            // can change the answer halfway through.
            return answer_ok ? censhuo::MessageBoxes::Answer::Ok : censhuo::MessageBoxes::Answer::Cancel;
        });
    }
    void TearDown() override
    {
        // The handler holds this fixture's address and must not outlive it.
        censhuo::MessageBoxes::set_test_handler(nullptr);
        censhuo::set_time_scale(1.0);
    }

    std::vector<Shown> shown;
    bool answer_ok = true;
};

TEST_F(VornloginTest, CommandLineLogin)
{
    struct Case {
        std::string password;
        std::string line;
    };
    const Case cases[] = {{kVornPassword, "登入成功\n"},
                          {"wrong", "账号密码错误，登入失败\n"},
                          // refused before the browser starts: it would be typed for minutes
                          {std::string(100000, 'p'),
                           "❌ 密码过长（100000 个字符，最多 256 个字符），请检查后重新输入\n账号密码错误，登入失败\n"}};
    for (const auto& c : cases) {
        ConsoleCapture console;
        // The exit code is 0 for a refused login too; only the printed line tells the outcomes
        // apart.
        EXPECT_EQ(vl::run_main({kVornAccount, c.password}), 0);
        EXPECT_EQ(console.take(), c.line) << c.password.substr(0, 20);
    }
    const auto logins = SimEnv::simulator().received("vorn", "login");
    // Three runs but two logins: the overlong password never reaches the back office. This is an
    // ASSERT because the next lines index the list.
    ASSERT_EQ(logins.size(), 2u) << "no login with the overlong password";
    EXPECT_EQ(logins[0]["item"]["ok"], true);
    EXPECT_EQ(logins[1]["item"]["ok"], false);
}

// A busy back office answers the login form late, well after the pause that
// follows the click: the outcome is read once the answer has landed.
TEST_F(VornloginTest, CommandLineLoginWaitsForALateAnswer)
{
    SimEnv::simulator().context().set_switch("vorn", "login_answer_delay_ms", 1500);
    // Both outcomes are needed. A program that read too early and took a missing answer for a
    // refusal would pass the first case by luck and fail the second.
    for (const auto& [password, line] : {std::pair<std::string, std::string>{"wrong", "账号密码错误，登入失败\n"},
                                         std::pair<std::string, std::string>{kVornPassword, "登入成功\n"}}) {
        ConsoleCapture console;
        EXPECT_EQ(vl::run_main({kVornAccount, password}), 0);
        EXPECT_EQ(console.take(), line) << password;
    }
    EXPECT_EQ(SimEnv::simulator().received("vorn", "login").size(), 2u);
}

// Only a login the back office refused reads as a wrong password: a setting that
// names no web address, or a back office that cannot be reached, says what failed.
TEST_F(VornloginTest, CommandLineFailuresSayWhatFailed)
{
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    // The variable must already be set here, since a std::string cannot be built from null. The
    // value is copied because the pointer from getenv may not survive the setenv calls below.
    const std::string saved = std::getenv("CENSHUO_SERVICE_ORIGIN");
    struct Case {
        const char* name;
        std::optional<std::string> origin;
        std::string line;
    };
    const std::string url = closed.origin() + "/login.php";
    const Case cases[] = {
        {"unset", std::nullopt, "登入失败：未设置 service_origin"},
        {"garbage", "vorn", "登入失败：vorn 后台地址 service_origin 不是 http 或 https 网址: vorn"},
        {"not http", "ftp://127.0.0.1", "登入失败：vorn 后台地址 service_origin 不是 http 或 https 网址: ftp://127.0.0.1"},
        {"unreachable", closed.origin(), "登入失败：无法打开 vorn 后台页面 " + url + "（net::ERR_CONNECTION_REFUSED）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.origin)
            setenv("CENSHUO_SERVICE_ORIGIN", c.origin->c_str(), 1);
        else
            unsetenv("CENSHUO_SERVICE_ORIGIN");
        ConsoleCapture console;
        ConsoleCapture error_stream(ConsoleCapture::Stream::err);
        // The account and password are the right ones in each case, so whatever fails is due to
        // the origin alone.
        vl::cli_login(kVornAccount, kVornPassword);
        const auto out = console.take();
        const auto err = error_stream.take();
        // Checks that the message is the whole last line: the leading newline means that earlier
        // output is allowed but must have ended its own line.
        EXPECT_TRUE(out.ends_with("\n" + c.line + "\n")) << out;
        EXPECT_EQ(out.find("账号密码错误"), std::string::npos) << out;
        EXPECT_EQ(err.find("runtime_error"), std::string::npos) << err;
        // An exception's type name must not leak into the error stream, either readable or
        // mangled. In the mangled form a name nested in the namespace starts with N, then the
        // length and the name: censhuo has 7 letters, hence N7censhuo.
        EXPECT_EQ(err.find("N7censhuo"), std::string::npos) << err;
    }
    // Later tests log in through this same variable. The loop above uses only EXPECT checks, so a
    // failing case still gets here.
    setenv("CENSHUO_SERVICE_ORIGIN", saved.c_str(), 1);
    EXPECT_TRUE(SimEnv::simulator().received("vorn", "login").empty());
}

TEST_F(VornloginTest, LoginPageWithoutTheAccountFieldIsAFailedLogin)
{
    SimEnv::simulator().context().set_switch("vorn", "account_field_delay", 600);
    ConsoleCapture console;
    ConsoleCapture error_stream(ConsoleCapture::Stream::err);
    // The page comes back even when the login failed, and it is then up to the caller to quit it.
    auto [ok, page] = vl::attempt_login(kVornAccount, kVornPassword);
    const auto out = console.take();
    error_stream.restore();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(page); // the caller quits it
    page->quit();
    // rfind with position 0 can match only at the start, so this is a test for the prefix; what
    // follows it is left open.
    EXPECT_EQ(out.rfind("登录异常: ", 0), 0u) << out;
    EXPECT_EQ(out.find("无法找到账号输入框"), std::string::npos); // no texts of its own
    EXPECT_TRUE(SimEnv::simulator().received("vorn", "login").empty());
}

TEST_F(VornloginTest, WindowStartsIdle)
{
    vl::LoginWindow w;
    w.root->show();
    EXPECT_EQ(w.root->windowTitle().toStdString(), "登录");
    EXPECT_EQ(w.root->size(), QSize(320, 200));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(w.root->minimumSize(), w.root->maximumSize());
    EXPECT_EQ(w.status->text().toStdString(), "请输入用户名和密码");
    EXPECT_EQ(w.password->echoMode(), QLineEdit::Password);
    // The field itself is passed along, so the answer is the one that holds for this widget and
    // not the style's general default.
    EXPECT_EQ(w.password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.password), '*');
    EXPECT_TRUE(w.btn_login->isEnabled());
    EXPECT_EQ(w.btn_login->text().toStdString(), "登入");
    EXPECT_FALSE(w.login_thread.has_value());
    // Filled in only for the picture; no login is started.
    w.username->setText(QStringLiteral("demo"));
    w.password->setText(QStringLiteral("demo123"));
    save_png(w.root, "vornlogin_idle");
}

TEST_F(VornloginTest, BlankEntriesShowTheErrorBoxAndChangeNothing)
{
    vl::LoginWindow w;
    w.root->show();
    // The first pair has a good password and the second a good name, so each field is shown to be
    // refused on its own. Three spaces count as empty.
    const std::pair<const char*, const char*> cases[] = {{"   ", "pw"}, {"demo", ""}, {"", ""}};
    for (const auto& [user, pass] : cases) {
        shown.clear();
        w.username->setText(QString::fromUtf8(user));
        w.password->setText(QString::fromUtf8(pass));
        w.on_login();
        ASSERT_EQ(shown.size(), 1u) << user << "/" << pass;
        EXPECT_EQ(shown[0].kind, censhuo::MessageBoxes::Kind::Error);
        EXPECT_EQ(shown[0].title, "错误");
        EXPECT_EQ(shown[0].text, "用户名和密码不能为空");
        EXPECT_TRUE(w.btn_login->isEnabled());
        EXPECT_EQ(w.status->text().toStdString(), "请输入用户名和密码");
        EXPECT_FALSE(w.login_thread.has_value());
    }
}

TEST_F(VornloginTest, WrongPasswordByReturnKeyThenRightOneEndsTheWindow)
{
    vl::LoginWindow w;
    w.root->show();
    // Keyboard focus needs an active window, and the offscreen platform has no user to activate
    // it.
    QApplication::setActiveWindow(w.root);
    w.username->setText(QStringLiteral("  demo "));
    w.password->setText(QStringLiteral("wrong"));
    w.username->setFocus();
    QTest::keyClick(w.username, Qt::Key_Return);
    // Checked with no waiting in between: the button is locked and the status set while the key
    // press is handled, before the login's result can be shown.
    EXPECT_FALSE(w.btn_login->isEnabled());
    EXPECT_EQ(w.status->text().toStdString(), "正在登入...");
    ASSERT_TRUE(w.login_thread.has_value());
    save_png(w.root, "vornlogin_running");

    // Closing while the login runs asks first; Cancel keeps everything.
    answer_ok = false;
    // With answer_ok false the handler returns Cancel, so the window must stay and the login go
    // on.
    w.root->close();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, censhuo::MessageBoxes::Kind::OkCancel);
    EXPECT_EQ(shown[0].title, "确认");
    EXPECT_EQ(shown[0].text, "登录正在进行中，确定要退出吗？");
    EXPECT_FALSE(w.finished());

    // The button becoming usable again marks the end of the failed login; the checks below depend
    // on waiting for it.
    ASSERT_TRUE(process_until([&] { return w.btn_login->isEnabled(); })) << w.status->text().toStdString();
    EXPECT_EQ(w.status->text().toStdString(), "登录失败，请重试");
    EXPECT_EQ(w.password->text().toStdString(), "");
    // A failure clears the password but leaves the name exactly as typed, spaces included. The
    // stripping applies only to what is sent.
    EXPECT_EQ(w.username->text().toStdString(), "  demo ");
    save_png(w.root, "vornlogin_failed");

    w.password->setText(QStringLiteral("demo123"));
    QTest::mouseClick(w.btn_login, Qt::LeftButton);
    // The success text is a state of its own before the window ends, so it is awaited separately
    // from finished().
    ASSERT_TRUE(process_until([&] { return w.status->text() == QStringLiteral("登录成功，即将关闭窗口"); }));
    save_png(w.root, "vornlogin_success");
    // answer_ok is still false, so a question at this point would be cancelled. Reaching the end
    // shows that closing after a success needs no OK.
    ASSERT_TRUE(process_until([&] { return w.finished(); }));
    EXPECT_FALSE(w.root->isVisible());
    const auto logins = SimEnv::simulator().received("vorn", "login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["item"]["account"], "demo"); // sent stripped
}

TEST_F(VornloginTest, WindowGoneBeforeTheLoginEndsDropsTheResult)
{
    std::shared_ptr<std::atomic<bool>> running;
    {
        vl::LoginWindow w;
        w.root->show();
        w.username->setText(QStringLiteral("demo"));
        w.password->setText(QStringLiteral("demo123"));
        w.on_login();
        ASSERT_TRUE(w.login_thread.has_value());
        // A shared copy of the flag, taken while the window exists, lets the test follow the
        // worker after the window is destroyed.
        running = w.login_thread->running;
        // OK on the question, then the window goes while its worker runs.
        w.on_closing();
        EXPECT_TRUE(w.finished());
        ASSERT_EQ(shown.size(), 1u);
    }
    ASSERT_TRUE(process_until([&] { return !running->load(); }));
    QTest::qWait(50); // anything the worker posted would run now
    // The login itself was carried through to the back office; only its result had no window left
    // to go to.
    EXPECT_EQ(SimEnv::simulator().received("vorn", "login").size(), 1u);
}

TEST_F(VornloginTest, CloseWithoutALoginEndsTheLoopWithoutAQuestion)
{
    vl::LoginWindow w;
    // Must be queued before run(), which blocks until the loop ends. With root as context, the
    // timer is dropped if that widget goes first.
    QTimer::singleShot(50, w.root, [&] { w.root->close(); });
    w.run(); // returns once the close button ended the loop
    EXPECT_TRUE(w.finished());
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(w.root->isVisible());
}

TEST_F(VornloginTest, OneOrThreeArgumentsOpenTheWindow)
{
    // Exactly two arguments mean a command-line login, as in the tests above; one too few and one
    // too many both lead to the window.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"demo"},
                                                 std::vector<std::string>{"demo", "pw", "x"}}) {
        bool saw_window = false;
        // run_main does not return while the window is open, so the closing is scheduled
        // beforehand and happens inside the window's own event loop.
        QTimer::singleShot(100, [&] {
            // The window is created within run_main and no pointer to it comes out, so it is
            // looked up by its title.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && top->windowTitle() == QStringLiteral("登录")) {
                    saw_window = true;
                    top->close();
                }
            }
        });
        ConsoleCapture console;
        EXPECT_EQ(vl::run_main(args), 0);
        // Empty output shows that the arguments were not tried as a login.
        EXPECT_EQ(console.take(), "");
        EXPECT_TRUE(saw_window) << args.size();
    }
}

TEST(VornloginModule, OffersItsEntriesByName)
{
    censhuo::Module module("vornlogin");
    censhuo::modules::register_vornlogin(module);
    // An entry is asked for by name together with its full signature, so changing a parameter or
    // result type must be matched here and by callers.
    EXPECT_TRUE((module.entry<void(const std::string&, const std::string&)>("cli_login")));
    EXPECT_TRUE((module.entry<vl::LoginResult(const std::string&, const std::string&)>("attempt_login")));
    EXPECT_TRUE((module.entry<int(const std::vector<std::string>&)>("main")));
}

