/*
 * Drives the login dialog against a simulated back office and checks what the operator sees, what
 * is saved and which requests arrive. A press of the button hands the login to a worker; the test
 * keeps the Qt event loop running until the worker's posted outcome reaches the dialog, then
 * compares status text, colour, login state and the simulator's record. The login state, the
 * saved-login file, the simulator and the environment variables belong to the whole process. The
 * fixture therefore resets the first three around a test, and a test that changes a variable puts
 * it back itself.
 */
#include "base/accounts/saved_login.h"
#include "base/backoffice/operator_login.h"
#include "gui/login/window_b.h"
#include "base/accounts/login_state.h"
#include "gui/message_boxes.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/paths.h"
#include "tests/support/closed_port.h"
#include "tests/support/console_capture.h"
#include "tests/support/sim_env.h"
#include "tests/support/build_paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using censhuo::WindowB;

using censhuo::testing::kVornAccount;
using censhuo::testing::kVornPassword;
using censhuo::testing::SimEnv;

namespace {
// The simulated back office for the whole program; the dialog's fixed waits
// (2 s, 0.5 s, 0.5 s, 3 s) shortened.
SimEnv::Options login_env()
{
    SimEnv::Options o = SimEnv::back_office();
    // A factor of 0.05 turns the 2 s wait into 0.1 s and the 3 s wait into 0.15 s.
    o.time_scale = "0.05";
    return o;
}
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
auto* const sim_env = ::testing::AddGlobalTestEnvironment(new SimEnv(login_env()));
} // namespace

namespace {

// Gives a test a logged-out start with no saved login and an empty request record, plus helpers
// that read and operate the dialog's widgets directly.
class LoginDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        censhuo::install_login_actions();
        censhuo::set_logged_out();
        std::error_code ec;
        // With an error code a missing file is no failure. A file left by an earlier successful
        // login would fill the fields and break the checks that nothing was saved.
        fs::remove(censhuo::get_login_info_path(), ec);
        // The tests compare absolute request counts, so the record has to start empty.
        SimEnv::simulator().reset();
    }
    void TearDown() override
    {
        // A worker can outlive its dialog, so it is waited for before the state is cleared;
        // otherwise a login that finishes late would leave the next test logged in.
        WindowB::wait_for_workers();
        // A handler may hold references to locals of the test body, which no longer exist here.
        censhuo::MessageBoxes::set_test_handler({});
        censhuo::set_logged_out();
    }
    std::string console() const { return out_.text(); }
    static QString status(WindowB* w) { return w->status_label->text(); }
    static bool status_colour(WindowB* w, const char* colour)
    {
        return w->status_label->styleSheet().contains(QLatin1String(colour));
    }
    // Types into the dialog and presses its button, as the operator does.
    static void press_login(WindowB* w, const QString& account, const QString& password)
    {
        w->entry_account->setText(account);
        w->entry_password->setText(password);
        QTest::mouseClick(w->login_button, Qt::LeftButton);
    }
    // Processes events while it polls, which is what delivers the workers' posts to the dialog;
    // blocking the main thread would hold them back. Returns false when the time runs out.
    static bool wait_for(const std::function<bool()>& pred, int ms = 30000) { return QTest::qWaitFor(pred, ms); }
    // Counts submitted login forms, whether the back office accepted or refused them.
    size_t logins_recorded() const { return SimEnv::simulator().received("vorn", "login").size(); }

private:
    censhuo::testing::ConsoleCapture out_; // for the whole test, SetUp and TearDown included
};

// A refusal is either the loginsave.php page or login.php with an error in the query. The same
// query on index.php counts as success, so looking for "error" alone would not do.
TEST(LoginUrl, DecidesByTheUrlAlone)
{
    struct Case {
        const char* url;
        bool refused;
    } cases[] = {
        {"http://vorn.localhost:1/loginsave.php", true},
        {"http://vorn.localhost:1/login.php?error=1", true},
        {"http://vorn.localhost:1/login.php", false}, // still the login page, no "error": success
        {"http://vorn.localhost:1/", false},
        {"http://vorn.localhost:1/index.php?error=1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(censhuo::login_refused(c.url), c.refused) << c.url;
}

// Focus goes to the button when both fields were filled from the file, so that the operator can
// log in at once. With the password missing it stays on the account field, even though that one is
// filled.
TEST_F(LoginDialog, FieldsAndFocusFollowTheSavedLogin)
{
    struct Case {
        const char* name;
        const char* file; // nullptr: no saved login
        const char* account;
        const char* password;
        bool focus_on_button;
    } cases[] = {
        {"none", nullptr, "", "", false},
        {"both", R"({"account": "demo", "password": "pw"})", "demo", "pw", true},
        {"account only", R"({"account": "demo", "password": ""})", "demo", "", false},
    };
    QWidget owner;
    owner.show();
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(censhuo::get_login_info_path(), ec);
        // The temporary stream closes at the end of its statement, so the text is on disk before
        // the dialog is built and reads it.
        if (c.file)
            std::ofstream(censhuo::get_login_info_path()) << c.file;
        auto* w = new WindowB(&owner);
        owner.activateWindow();
        w->activateWindow();
        // Lets the activation and focus events arrive before the focus is checked.
        QApplication::processEvents();
        EXPECT_EQ(w->entry_account->text().toStdString(), c.account) << c.name;
        EXPECT_EQ(w->entry_password->text().toStdString(), c.password) << c.name;
        EXPECT_EQ(w->entry_password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(w->focusWidget() == w->login_button, c.focus_on_button) << c.name;
        EXPECT_EQ(w->focusWidget() == w->entry_account, !c.focus_on_button) << c.name;
        EXPECT_EQ(w->windowTitle(), QStringLiteral("B窗口 - 登入"));
        EXPECT_TRUE(w->login_button->isEnabled());
        EXPECT_EQ(status(w), QString());
        delete w;
    }
}

TEST_F(LoginDialog, EmptyFieldStartsNoBrowser)
{
    QWidget owner;
    auto* w = new WindowB(&owner);
    // Either field alone being empty is enough for the refusal, and the button stays usable for
    // another try.
    for (auto [a, p] : {std::pair{"", "x"}, std::pair{"demo", ""}, std::pair{"", ""}}) {
        press_login(w, QString::fromUtf8(a), QString::fromUtf8(p));
        EXPECT_EQ(status(w), QStringLiteral("请输入账号和密码！"));
        EXPECT_TRUE(status_colour(w, "red"));
        EXPECT_TRUE(w->login_button->isEnabled());
    }
    // A request would come from a worker after the click has returned, so the event loop runs for
    // a moment before the record is read.
    QTest::qWait(100);
    EXPECT_EQ(logins_recorded(), 0u);
    delete w;
}

// A pasted file as account or password would be typed key by key for many
// minutes: it is refused before the browser starts, and the dialog says why.
TEST_F(LoginDialog, OverlongTextStartsNoBrowser)
{
    QWidget owner;
    auto* w = new WindowB(&owner);
    w->show();
    struct Case {
        QString account, password, line;
    };
    // The second password is one character over the limit of 256. Its character takes three bytes
    // in UTF-8, so the 257 in the message shows that characters are counted; bytes would give 771.
    const std::vector<Case> cases = {
        {QString(100000, QLatin1Char('a')), QStringLiteral("demo123"),
         QStringLiteral("账号过长（32767 个字符，最多 256 个字符），请检查后重新输入")}, // the field keeps 32767
        {QStringLiteral("demo"), QString(257, QChar(0x5BC6)),
         QStringLiteral("密码过长（257 个字符，最多 256 个字符），请检查后重新输入")},
    };
    for (const auto& c : cases) {
        press_login(w, c.account, c.password);
        EXPECT_EQ(status(w), c.line);
        EXPECT_TRUE(status_colour(w, "red"));
        EXPECT_TRUE(w->login_button->isEnabled());
    }
    QApplication::processEvents();
    // Saving an image does not create folders, so the folder has to exist first.
    fs::create_directories(censhuo::testing::build_path(SCREENSHOT_DIR));
    ASSERT_TRUE(w->grab().save(censhuo::testing::qbuild_path(SCREENSHOT_DIR) + QStringLiteral("/login_dialog_overlong.png")));
    QTest::qWait(100);
    EXPECT_EQ(logins_recorded(), 0u);
    delete w;
}

TEST_F(LoginDialog, WrongPasswordIsRefusedAndNothingChanges)
{
    QWidget owner;
    // The pointer turns null when the dialog is destroyed, which lets the wait below test it
    // before touching a widget.
    QPointer<WindowB> w = new WindowB(&owner);
    press_login(w, "demo", "wrong");
    // Read before the event loop runs again, so these checks see what the click itself set and not
    // yet the worker's outcome.
    EXPECT_FALSE(w->login_button->isEnabled());
    EXPECT_EQ(status(w), QStringLiteral("正在登入..."));
    EXPECT_TRUE(status_colour(w, "blue"));
    // The button comes back once the failure has been delivered, so the texts below are final.
    ASSERT_TRUE(wait_for([&] { return w && w->login_button->isEnabled(); }));
    EXPECT_EQ(status(w), QStringLiteral("账号密码错误，请重新登入"));
    EXPECT_TRUE(status_colour(w, "red"));
    EXPECT_FALSE(censhuo::is_logged_in());
    EXPECT_FALSE(fs::exists(censhuo::get_login_info_path()));
    EXPECT_EQ(logins_recorded(), 1u);
    // The typed password must not appear in the console output.
    EXPECT_EQ(console().find("wrong"), std::string::npos);
    delete w;
}

// A busy back office answers the login form late, well after the dialog's pause
// that follows the click: the outcome is read once the answer has landed, so a
// wrong password is never taken for a login.
TEST_F(LoginDialog, ALateAnswerToTheFormIsWaitedFor)
{
    // The longest shortened wait is 3 s x 0.05 = 0.15 s, a tenth of this delay. Judging the
    // address after the pause alone would find login.php without an error, which login_refused
    // takes for success.
    SimEnv::simulator().context().set_switch("vorn", "login_answer_delay_ms", 1500);
    struct Case {
        const char* password;
        QString status;
        bool logged_in;
    };
    QWidget owner;
    for (const Case& c : {Case{"wrong", QStringLiteral("账号密码错误，请重新登入"), false},
                          Case{"demo123", QStringLiteral("登入成功！"), true}}) {
        QPointer<WindowB> w = new WindowB(&owner);
        press_login(w, "demo", c.password);
        // Waits for the text to change and not for the button, because a successful login keeps
        // the button disabled.
        ASSERT_TRUE(wait_for([&] { return w && w->status_label->text() != QStringLiteral("正在登入..."); }))
            << c.password;
        EXPECT_EQ(status(w), c.status) << c.password;
        EXPECT_EQ(censhuo::is_logged_in(), c.logged_in) << c.password;
        WindowB::wait_for_workers();
        // Deleting through a null pointer does nothing, so this also holds if the dialog has
        // closed itself after its success.
        delete w;
    }
    EXPECT_EQ(logins_recorded(), 2u);
}

TEST_F(LoginDialog, SuccessSavesLogsInAndTheMainWindowFollows)
{
    censhuo::WindowA main_window;
    main_window.show();
    // A fresh file written before passwords were protected: the old clear value fills the field.
    std::ofstream(censhuo::get_login_info_path()) << R"({"account": "demo", "password": "demo123"})";

    QPointer<WindowB> dialog;
    // open_window_b blocks until the dialog is gone, so the steps that use the dialog are queued
    // beforehand and run inside its event loop.
    QTimer::singleShot(0, [&] {
        dialog = main_window.findChild<WindowB*>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->entry_password->text(), QStringLiteral("demo123"));
        QTest::mouseClick(dialog->login_button, Qt::LeftButton);
    });
    auto started = std::chrono::steady_clock::now();
    QTimer::singleShot(0, [&] {
        // Seen while the dialog is open: the success text, green, the button kept disabled.
        (void)QTest::qWaitFor([&] { return dialog && dialog->status_label->text() == QStringLiteral("登入成功！"); }, 30000);
        if (dialog) {
            EXPECT_TRUE(status_colour(dialog, "green"));
            EXPECT_FALSE(dialog->login_button->isEnabled());
            // Restarts the clock when the success text is seen, so the time measured is how long
            // the dialog stays open afterwards.
            started = std::chrono::steady_clock::now();
        }
    });
    main_window.open_window_b(); // returns once the dialog is gone
    auto closed_after = std::chrono::steady_clock::now() - started;

    // Null means the dialog was destroyed and not merely hidden.
    EXPECT_FALSE(dialog);
    // The operator needs time to read the success text, so the dialog must stay for at least 900
    // ms.
    EXPECT_GE(closed_after, std::chrono::milliseconds(900));
    auto state = censhuo::login_state();
    EXPECT_TRUE(state.is_logged_in);
    EXPECT_EQ(state.logged_in_account, "demo");
    EXPECT_EQ(state.logged_in_password, "demo123");
    EXPECT_EQ(main_window.label_account->text(), QStringLiteral("账号：demo"));
    EXPECT_TRUE(main_window.open_pdd_button->isEnabled());
    EXPECT_TRUE(main_window.open_dy_button->isEnabled());
    EXPECT_TRUE(main_window.open_c_button->isEnabled());

    // Rewritten in protected form.
    std::ifstream in(censhuo::get_login_info_path());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved.find("demo123"), std::string::npos);
    // Loading undoes the protection: the file no longer contains the clear password, yet the
    // caller gets it back.
    EXPECT_EQ(censhuo::load_login_info(), std::make_pair(std::string("demo"), std::string("demo123")));
    EXPECT_EQ(console().find("demo123"), std::string::npos);
}

TEST_F(LoginDialog, ClosedDuringLoginStillLogsInButShowsNothing)
{
    QWidget owner;
    QPointer<WindowB> w = new WindowB(&owner);
    press_login(w, "demo", "demo123");
    w->close(); // the close box destroys the dialog at once
    QApplication::processEvents();
    EXPECT_FALSE(w);
    WindowB::wait_for_workers();
    QTest::qWait(50); // the worker's posts for the gone dialog are dropped
    // The worker's login takes effect without the dialog: the state is set and the account saved
    // although the window went first.
    EXPECT_TRUE(censhuo::is_logged_in());
    EXPECT_EQ(censhuo::load_login_info().first, "demo");
}

TEST_F(LoginDialog, BrowserThatCannotStartShowsTheFirst50Characters)
{
    QWidget owner;
    QPointer<WindowB> w = new WindowB(&owner);
    // Copied into a string, since a pointer from getenv may become invalid once the variable is
    // set again.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent-folder", 1);
    press_login(w, "demo", "demo123");
    ASSERT_TRUE(wait_for([&] { return w && w->login_button->isEnabled(); }));
    // Put back only after the outcome has arrived, because the worker looks for the browser while
    // the test waits.
    setenv("PATH", old_path.c_str(), 1);

    std::string said = console();
    auto at = said.find("登录异常详情: ");
    ASSERT_NE(at, std::string::npos) << said;
    std::string error = said.substr(at + std::string("登录异常详情: ").size());
    // Keeps the rest of that console line; without a line break the whole remainder stays.
    error = error.substr(0, error.find('\n'));
    ASSERT_FALSE(error.empty());
    // The cut applies to the error and not to the prefix: an error of 120 characters shows the
    // prefix and its first 50, while the console has the full text.
    QString shown = QStringLiteral("登录异常: ") + QString::fromStdString(error).left(50);
    EXPECT_EQ(status(w), shown);
    EXPECT_TRUE(status_colour(w, "red"));
    EXPECT_FALSE(censhuo::is_logged_in());
    delete w;
}

// A back office that cannot be reached, or a setting that names no web address,
// is a failure the dialog shows in its own words, never a login that went through:
// nothing is saved and the login state stays logged out.
TEST_F(LoginDialog, ServiceThatCannotBeOpenedIsAFailureNotALogin)
{
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    const std::string saved = std::getenv("CENSHUO_SERVICE_ORIGIN");
    struct Case {
        const char* name;
        // No value means the variable is removed, which differs from setting it to an empty text.
        std::optional<std::string> origin;
        std::string status_start;
    };
    const std::string not_web = "登录异常: vorn 后台地址 service_origin 不是 http 或 https 网址";
    // Statuses are compared by their start, because the network error code after "(net::" comes
    // from the browser.
    const Case cases[] = {
        {"unset", std::nullopt, "登录异常: 未设置 service_origin"},
        {"garbage", "vorn", not_web},
        {"not http", "ftp://127.0.0.1", not_web},
        {"unreachable", closed.origin(), "登录异常: 打开网址失败: " + closed.origin() + "/login.php (net::"},
    };
    QWidget owner;
    QPointer<WindowB> w = new WindowB(&owner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.origin)
            setenv("CENSHUO_SERVICE_ORIGIN", c.origin->c_str(), 1);
        else
            unsetenv("CENSHUO_SERVICE_ORIGIN");
        press_login(w, "demo", "demo123");
        // The click disables the button at once, so finding it enabled means this case has ended
        // and not the one before.
        ASSERT_TRUE(wait_for([&] { return w && w->login_button->isEnabled(); }));
        EXPECT_TRUE(status(w).toStdString().starts_with(c.status_start)) << status(w).toStdString();
        EXPECT_TRUE(status_colour(w, "red"));
        EXPECT_FALSE(censhuo::is_logged_in());
        EXPECT_FALSE(fs::exists(censhuo::get_login_info_path()));
    }
    setenv("CENSHUO_SERVICE_ORIGIN", saved.c_str(), 1);
    EXPECT_EQ(logins_recorded(), 0u);
    delete w;
}

// Every headless browser of the shell runs on one profile folder, and Chromium
// runs one browser per folder: two logins at once and a logout during them each
// finish with their own result, none driving or quitting another's tab.
TEST_F(LoginDialog, TwoLoginsAndALogoutAtOnceEachFinishWithTheirOwnResult)
{
    censhuo::WindowA main_window;
    QWidget owner;
    QPointer<WindowB> right = new WindowB(&owner);
    QPointer<WindowB> wrong = new WindowB(&owner);
    press_login(right, "demo", "demo123");
    press_login(wrong, "demo", "wrong");
    main_window.logout(); // on the main thread, while both logins run
    WindowB::wait_for_workers();
    // Waiting for the workers does not deliver their posts; both statuses change only when the
    // event loop runs.
    QTest::qWait(50); // the workers' posts
    ASSERT_TRUE(right && wrong);
    EXPECT_EQ(status(right).toStdString(), "登入成功！") << console();
    EXPECT_EQ(status(wrong).toStdString(), "账号密码错误，请重新登入") << console();
    EXPECT_TRUE(wrong->login_button->isEnabled());
    // Failures are printed with this word, so its absence shows that neither login lost its
    // browser to the other or to the logout.
    EXPECT_EQ(console().find("异常"), std::string::npos) << console();

    const auto logins = SimEnv::simulator().received("vorn", "login");
    ASSERT_EQ(logins.size(), 2u) << logins.dump();
    // Either login may arrive first, so the check is that one was accepted and the other refused,
    // in whichever order.
    EXPECT_NE(logins[0]["item"]["ok"], logins[1]["item"]["ok"]) << logins.dump();
    EXPECT_EQ(SimEnv::simulator().received("vorn", "logout").size(), 1u);
    delete wrong;
}

TEST_F(LoginDialog, LogoutAsksWhileAWindowRunsAndVisitsTheLogoutPage)
{
    censhuo::install_login_actions();
    censhuo::WindowA main_window;
    censhuo::set_logged_in("demo", "demo123");
    main_window.update_account_display();
    main_window.enable_all_buttons();

    int asked = 0;
    // Answers in place of a real question box, which would block the test. Answering No must leave
    // the login, the label and the back office untouched.
    censhuo::MessageBoxes::set_test_handler([&](const censhuo::MessageBoxes::Box& box) {
        ++asked;
        EXPECT_EQ(box.title, QStringLiteral("确认"));
        EXPECT_EQ(box.text, QStringLiteral("当前有窗口正在运行，退出登录会关闭这些窗口，确定要退出吗？"));
        return censhuo::MessageBoxes::Answer::No;
    });
    main_window.window_running = true;
    main_window.logout();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(censhuo::is_logged_in());
    EXPECT_EQ(main_window.label_account->text(), QStringLiteral("账号：demo"));
    EXPECT_TRUE(SimEnv::simulator().received("vorn", "logout").empty());

    main_window.window_running = false;
    main_window.logout();
    // Still one question: with no window running, logout goes ahead without asking.
    EXPECT_EQ(asked, 1);
    auto state = censhuo::login_state();
    EXPECT_FALSE(state.is_logged_in);
    EXPECT_EQ(state.logged_in_account, "");
    EXPECT_EQ(state.logged_in_password, "");
    EXPECT_EQ(main_window.label_account->text(), QStringLiteral("账号："));
    EXPECT_FALSE(main_window.open_pdd_button->isEnabled());
    EXPECT_EQ(SimEnv::simulator().received("vorn", "logout").size(), 1u);

    // Logged out already: the visit is still made, the buttons stay disabled.
    main_window.logout();
    EXPECT_EQ(SimEnv::simulator().received("vorn", "logout").size(), 2u);
    EXPECT_FALSE(main_window.open_dy_button->isEnabled());
}

TEST_F(LoginDialog, Screenshot)
{
    QWidget owner;
    auto* w = new WindowB(&owner);
    w->entry_account->setText(QStringLiteral("demo"));
    w->entry_password->setText(QStringLiteral("secret"));
    // Sets the status directly, so the picture needs no browser and no request.
    w->set_status(QStringLiteral("账号密码错误，请重新登入"), "red");
    QApplication::processEvents();
    fs::create_directories(censhuo::testing::build_path(SCREENSHOT_DIR));
    QString file = censhuo::testing::qbuild_path(SCREENSHOT_DIR) + QStringLiteral("/login_dialog.png");
    // Grabbing renders the widget even though it was not shown.
    ASSERT_TRUE(w->grab().save(file));
    delete w;
}

} // namespace
