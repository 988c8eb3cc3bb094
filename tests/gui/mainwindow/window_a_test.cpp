// The main window on the offscreen platform: layout, account line, button rules, one
// platform window at a time, and the error boxes raised from a platform thread.
#include "base/accounts/login_state.h"
#include "gui/message_boxes.h"
#include "gui/mainwindow/window_a.h"
#include "base/modules/module_registry.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace censhuo;

namespace {

// Upper bound in milliseconds for the waits on a platform thread. qWaitFor returns as soon as its
// condition holds, so a passing test does not spend this time; a hang costs the full ten seconds.
constexpr int kWaitMs = 10000;

// A platform window entry that stays "open" until the test releases it.
struct Gate {
    // Guards the fields below. enter() fills entered, thread, account and password in one locked
    // stretch and gives the lock up inside cv.wait, so once was_entered() has returned true a test
    // can read the other three without locking.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    std::thread::id thread;
    std::string account, password;

    // Runs on the platform thread and holds it there until release(), which is what keeps the
    // platform window "open" from the main window's point of view.
    void enter(std::string a, std::string p)
    {
        std::unique_lock lock(m);
        entered = true;
        thread = std::this_thread::get_id();
        account = std::move(a);
        password = std::move(p);
        cv.notify_all();
        // The predicate covers a release() that comes before the entry is called: released is
        // already true and the wait returns at once. Nothing sets released back to false, so a
        // gate serves for one opening.
        cv.wait(lock, [&] { return released; });
    }
    void release()
    {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    // Polled from the GUI thread inside qWaitFor, so it takes the lock briefly and does not wait
    // for the entry.
    bool was_entered()
    {
        std::lock_guard lock(m);
        return entered;
    }
};

struct PlatformCase {
    const char* name;
    const char* module;
    const char* entry;
    // Pointers to members, so that one table can drive the same test over three buttons:
    // window.get()->*p.button yields the button, and (window.get()->*p.open)() calls its handler
    // without going through the button.
    QPushButton* WindowA::*button;
    void (WindowA::*open)();
    // The whole text of the error box, whereas failure_text is just a prefix to which the
    // exception's message is appended.
    const char* missing_text;
    const char* failure_text;
    bool takes_login; // pddopen / dyopen get the vorn account and password
};

// Some tests pick a row by index: [1] is used together with open_pdd_button and [2] with
// open_dy_button. Reordering the rows would put the gate on one platform and the click on another.
const PlatformCase kPlatforms[] = {
    {"taobao", "tb_caiji01", "tbopen", &WindowA::open_c_button, &WindowA::open_window_c, "无法加载淘宝模块",
     "淘宝窗口运行失败: ", false},
    {"pinduoduo", "pdd_caiji01", "pddopen", &WindowA::open_pdd_button, &WindowA::open_pdd_window,
     "无法加载拼多多模块", "拼多多窗口运行失败: ", true},
    {"douyin", "dy_caiji01", "dyopen", &WindowA::open_dy_button, &WindowA::open_dy_window, "无法加载抖音模块",
     "抖音窗口运行失败: ", true},
};

using Body = std::function<void(std::string account, std::string password)>;

// Registers a module handle whose platform entry runs body (with the signature the
// main window looks for).
void install_entry(const PlatformCase& p, Body body)
{
    auto module = std::make_shared<Module>(p.module);
    // The entry has to be added with exactly the signature the window asks for; an entry of
    // another type is reported as a missing module. The platform without a login passes two empty
    // strings to body, so its gate records an empty account and password.
    if (p.takes_login)
        module->add<void(std::string, std::string)>(p.entry, [body](std::string a, std::string pw) {
            body(std::move(a), std::move(pw));
        });
    else
        module->add<void()>(p.entry, [body] { body("", ""); });
    // Tests install entries for the same module name repeatedly and rely on the newest handle
    // being the one the window finds.
    ModuleRegistry::instance().set_handle(p.module, module);
}

class WindowATest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registry, login state, box handler and actions are shared by the whole process, so they
        // are put into a known state before the window is built and again in TearDown().
        ModuleRegistry::instance().reset();
        set_logged_out();
        // Takes the place of the real dialogs. The box is recorded before on_box runs, so the hook
        // can already rely on boxes, and the Ok returned afterwards is what lets the raising
        // thread go on.
        MessageBoxes::set_test_handler([this](const MessageBoxes::Box& box) {
            boxes.push_back(box);
            if (on_box)
                on_box(box);
            return MessageBoxes::Answer::Ok;
        });
        window = std::make_unique<WindowA>();
        window->show();
        // A failed ASSERT here skips the test body, but TearDown() still runs; the window already
        // exists by then, so the cleanup can use it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The gates must open first. A platform thread still held in Gate::enter() would keep
        // window_running true, and the wait below would run to its limit and fail.
        for (auto& g : gates)
            g->release();
        // Every platform thread must have reported back before the next test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->window_running; }, kWaitMs));
        // The window goes while the test handler is still installed, so a box raised during its
        // destruction would be recorded and not shown as a real dialog.
        window.reset();
        MessageBoxes::set_test_handler({});
        // Installed actions can hold references to locals of the test body that has just ended, so
        // they must not survive into the next test.
        WindowA::actions() = {};
        ModuleRegistry::instance().reset();
        set_logged_out();
    }

    // Setting the login state does not by itself refresh the window; the label and the buttons
    // have to be told. The state is set first because enable_all_buttons() leaves the buttons
    // alone while nobody is logged in.
    void log_in(const std::string& account = "alice", const std::string& password = "pw-1")
    {
        set_logged_in(account, password);
        window->update_account_display();
        window->enable_all_buttons();
    }

    std::vector<QPushButton*> platform_buttons() const
    {
        return {window->open_c_button, window->open_pdd_button, window->open_dy_button};
    }

    void expect_platform_buttons(bool enabled) const
    {
        for (QPushButton* b : platform_buttons())
            EXPECT_EQ(b->isEnabled(), enabled) << b->text().toStdString();
    }

    // The gate is shared between the installed entry and the gates list. The entry keeps it alive
    // for as long as the thread needs it, and the list lets TearDown() release it even when a test
    // stops at a failed ASSERT.
    std::shared_ptr<Gate> blocking_entry(const PlatformCase& p)
    {
        auto gate = std::make_shared<Gate>();
        gates.push_back(gate);
        install_entry(p, [gate](std::string a, std::string pw) { gate->enter(std::move(a), std::move(pw)); });
        return gate;
    }

    // qWaitFor keeps processing events while it waits. That is needed here because a box raised on
    // the platform thread is handled on the GUI thread, which must not be blocked.
    bool wait_closed() { return QTest::qWaitFor([&] { return !window->window_running; }, kWaitMs); }

    // Presses the platform button; the error box that the thread raises is checked
    // while it is open (the thread must still be waiting, buttons still disabled),
    // then dismissed. Returns the boxes shown.
    void press_and_expect_error_box(const PlatformCase& p, const QString& text)
    {
        // Shows that the hook really ran. Without it, the expectations inside on_box would pass
        // unnoticed if no box ever arrived.
        bool checked_while_open = false;
        on_box = [&](const MessageBoxes::Box&) {
            // Give a thread that wrongly went on a chance to post its report.
            QTest::qWait(50);
            EXPECT_TRUE(window->window_running);
            expect_platform_buttons(false);
            checked_while_open = true;
        };
        (window.get()->*p.button)->click();
        // A failed ASSERT leaves this helper but not its caller, so a loop over the platforms goes
        // on with the next one.
        ASSERT_TRUE(wait_closed());
        // The hook refers to a local variable of this function, so it is taken out once the box
        // has been handled.
        on_box = nullptr;
        EXPECT_TRUE(checked_while_open);
        // Counts all boxes collected so far, not just those from this press, so a caller that
        // presses more than once clears boxes before each call.
        ASSERT_EQ(boxes.size(), 1u);
        const MessageBoxes::Box& box = boxes[0];
        EXPECT_EQ(box.kind, MessageBoxes::Kind::Error);
        EXPECT_EQ(box.title, QStringLiteral("错误"));
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.owner.data(), window.get());
        EXPECT_TRUE(box.raised_off_gui_thread);
        // The login has not changed, so the buttons come back after an error just as they do after
        // a normal close.
        expect_platform_buttons(true);
    }

    std::unique_ptr<WindowA> window;
    std::vector<MessageBoxes::Box> boxes;
    std::function<void(const MessageBoxes::Box&)> on_box;
    std::vector<std::shared_ptr<Gate>> gates;
};

// Widgets may sit in different parents, where their own x() and y() cannot be compared. mapTo
// turns the top left corner into coordinates of the one main window.
QPoint top_left_in(const QWidget* w, const QWidget* window) { return w->mapTo(window, QPoint(0, 0)); }

TEST_F(WindowATest, StartsLoggedOutWithTheLayoutInPlace)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("岑朔电商管理  v1.1.0"));
    EXPECT_EQ(window->size(), QSize(700, 600));
    EXPECT_EQ(window->label_account->text(), QStringLiteral("账号："));
    EXPECT_FALSE(window->window_running);
    expect_platform_buttons(false);
    for (QPushButton* b : {window->setting_button, window->update_button, window->login_button,
                           window->logout_button})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();

    EXPECT_EQ(window->setting_button->text(), QStringLiteral("谷歌浏览器"));
    EXPECT_EQ(window->update_button->text(), QStringLiteral("检查更新"));
    EXPECT_EQ(window->login_button->text(), QStringLiteral("登入"));
    EXPECT_EQ(window->logout_button->text(), QStringLiteral("退出登入"));
    EXPECT_EQ(window->open_c_button->text(), QStringLiteral("打开tb窗口"));
    EXPECT_EQ(window->open_pdd_button->text(), QStringLiteral("打开pdd窗口"));
    EXPECT_EQ(window->open_dy_button->text(), QStringLiteral("打开dy窗口"));

    // Blue strip on the left over the full height, green grid right of it, the
    // button column right of the grid.
    const QWidget* w = window.get();
    EXPECT_EQ(window->left_frame->palette().color(QPalette::Window), QColor(QStringLiteral("lightblue")));
    EXPECT_EQ(window->right_frame->palette().color(QPalette::Window), QColor(QStringLiteral("lightgreen")));
    EXPECT_EQ(window->left_frame->geometry(), QRect(0, 0, 100, 600));
    EXPECT_EQ(window->right_frame->x(), 100);
    EXPECT_EQ(window->right_frame->height(), 600);
    // QRect::right() is x + width - 1, the last pixel column inside the frame: a frame at x 100
    // with width 400 gives 499. A widget whose x is greater than this starts outside the grid.
    const int column_x = window->right_frame->geometry().right();
    // The casts give the braced list a single element type, which the range-for needs in order to
    // deduce it.
    for (QWidget* b : {static_cast<QWidget*>(window->setting_button), static_cast<QWidget*>(window->update_button),
                       static_cast<QWidget*>(window->label_account), static_cast<QWidget*>(window->login_button),
                       static_cast<QWidget*>(window->logout_button)}) {
        EXPECT_GT(top_left_in(b, w).x(), column_x);
        EXPECT_LE(top_left_in(b, w).x() + b->width(), 700) << "inside the window";
    }
    EXPECT_EQ(top_left_in(window->setting_button, w).y(), top_left_in(window->update_button, w).y());
    EXPECT_LT(top_left_in(window->setting_button, w).x(), top_left_in(window->update_button, w).x());
    EXPECT_LT(top_left_in(window->update_button, w).y(), top_left_in(window->label_account, w).y());
    EXPECT_LT(top_left_in(window->label_account, w).y(), top_left_in(window->login_button, w).y());
    EXPECT_LT(top_left_in(window->login_button, w).y(), top_left_in(window->logout_button, w).y());
    // The platform buttons sit side by side in the grid's top row.
    EXPECT_LT(top_left_in(window->open_c_button, w).x(), top_left_in(window->open_pdd_button, w).x());
    EXPECT_LT(top_left_in(window->open_pdd_button, w).x(), top_left_in(window->open_dy_button, w).x());
    // Together with the equal y values below, this places the row in the upper third of the 600
    // pixel height without fixing an exact position.
    EXPECT_LT(top_left_in(window->open_c_button, w).y(), 200);
    EXPECT_EQ(top_left_in(window->open_c_button, w).y(), top_left_in(window->open_pdd_button, w).y());
    EXPECT_EQ(top_left_in(window->open_c_button, w).y(), top_left_in(window->open_dy_button, w).y());
}

TEST_F(WindowATest, PlatformButtonsFollowLoginAndTheOpenWindow)
{
    window->enable_all_buttons(); // logged out: nothing changes
    expect_platform_buttons(false);

    set_logged_in("alice", "pw-1");
    window->window_running = true; // a platform window is open: nothing changes
    window->enable_all_buttons();
    expect_platform_buttons(false);
    // No thread exists here that would clear the flag, so the test does it. Left true, it would
    // block the enabling below and make TearDown() wait to its limit.
    window->window_running = false;

    window->update_account_display();
    window->enable_all_buttons();
    expect_platform_buttons(true);
    EXPECT_EQ(window->label_account->text(), QStringLiteral("账号：alice"));

    window->disable_all_buttons();
    expect_platform_buttons(false);

    set_logged_out();
    window->update_account_display();
    EXPECT_EQ(window->label_account->text(), QStringLiteral("账号："));
}

TEST_F(WindowATest, WarnsInsteadOfOpeningWhenNotLoggedIn)
{
    // With working entries installed for all three platforms, a missing module cannot be what
    // stops the opening; the login check has to do it.
    for (const PlatformCase& p : kPlatforms)
        blocking_entry(p);
    for (const PlatformCase& p : kPlatforms) {
        SCOPED_TRACE(p.name);
        // The handler is called directly below because the buttons are disabled while logged out
        // and a click would not reach it.
        boxes.clear();
        (window.get()->*p.open)();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
        EXPECT_EQ(boxes[0].title, QStringLiteral("警告"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("请先登入！"));
        EXPECT_EQ(boxes[0].owner.data(), window.get());
        EXPECT_FALSE(window->window_running);
    }
    for (auto& g : gates)
        EXPECT_FALSE(g->was_entered());
}

TEST_F(WindowATest, OnePlatformWindowAtATime)
{
    log_in("alice", "pw-1");
    for (const PlatformCase& p : kPlatforms) {
        SCOPED_TRACE(p.name);
        // Each round needs new gates: a used one stays released and entered, so its entry would
        // return at once and was_entered() would be true before the click.
        gates.clear();
        std::map<std::string, std::shared_ptr<Gate>> by_module;
        for (const PlatformCase& q : kPlatforms)
            by_module[q.module] = blocking_entry(q);
        const std::shared_ptr<Gate>& gate = by_module[p.module];

        QTest::mouseClick(window.get()->*p.button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->was_entered(); }, kWaitMs));
        // The test body runs on the GUI thread, so a different id shows that the entry does not
        // block the window.
        EXPECT_NE(gate->thread, std::this_thread::get_id()) << "the entry runs on its own thread";
        if (p.takes_login) {
            EXPECT_EQ(gate->account, "alice");
            EXPECT_EQ(gate->password, "pw-1");
        }
        EXPECT_TRUE(window->window_running);
        expect_platform_buttons(false);

        // Pressing any platform button now does nothing.
        for (QPushButton* b : platform_buttons())
            QTest::mouseClick(b, Qt::LeftButton);
        // Gives a thread that was wrongly started by one of these clicks time to reach its gate
        // before the gates are checked.
        QTest::qWait(20);
        // The current platform's own gate is left out, since it was entered on purpose. One side
        // of the comparison is made a std::string because two const char* would be compared by
        // address.
        for (const PlatformCase& q : kPlatforms)
            if (q.module != std::string(p.module))
                EXPECT_FALSE(by_module[q.module]->was_entered()) << q.name;

        // Called directly, the handler refuses with a warning.
        boxes.clear();
        (window.get()->*p.open)();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("警告"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("请先关闭当前打开的窗口！"));
        boxes.clear();

        gate->release();
        ASSERT_TRUE(wait_closed());
        expect_platform_buttons(true);
        EXPECT_TRUE(boxes.empty());
        // The other gates should have no thread in them. They are released all the same, because
        // the next round clears the list and TearDown() could no longer reach them.
        for (auto& g : gates)
            g->release();
    }
}

TEST_F(WindowATest, LoginValuesAreThoseWhenThePlatformThreadStarts)
{
    log_in("alice", "pw-1");
    const PlatformCase& dy = kPlatforms[2];
    auto gate = blocking_entry(dy);
    window->open_dy_button->click();
    // Once the gate is entered, the account and password have been handed over, so the login
    // change below cannot race with the thread reading them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->was_entered(); }, kWaitMs));
    set_logged_in("bob", "pw-2"); // a later login does not reach the open window
    EXPECT_EQ(gate->account, "alice");
    EXPECT_EQ(gate->password, "pw-1");
    gate->release();
    ASSERT_TRUE(wait_closed());
}

TEST_F(WindowATest, ClosingAfterLogoutLeavesTheButtonsDisabled)
{
    log_in();
    auto gate = blocking_entry(kPlatforms[1]);
    window->open_pdd_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->was_entered(); }, kWaitMs));
    // The logout happens while the platform window is still open. When it closes, the buttons must
    // follow the login state of that moment, not the one at the time of the click.
    set_logged_out();
    gate->release();
    ASSERT_TRUE(wait_closed());
    expect_platform_buttons(false);
}

TEST_F(WindowATest, MissingModuleOrEntryShowsAnErrorBoxUntilDismissed)
{
    log_in();
    // Three ways for the lookup to fail: no handle for the module, a handle without the entry, and
    // an entry with another signature. Each must give the same missing_text, so the loops make 3 x
    // 3 = 9 presses.
    enum class Missing { Module, Entry, Signature };
    for (Missing missing : {Missing::Module, Missing::Entry, Missing::Signature}) {
        for (const PlatformCase& p : kPlatforms) {
            SCOPED_TRACE(std::string(p.name) + " missing kind " + std::to_string(int(missing)));
            // Removes the handle set in the previous round, which would otherwise still be found
            // in a later one.
            ModuleRegistry::instance().reset();
            if (missing != Missing::Module) {
                auto module = std::make_shared<Module>(p.module);
                if (missing == Missing::Signature) // present under the name, but not callable as expected
                    module->add<int(int)>(p.entry, [](int x) { return x; });
                ModuleRegistry::instance().set_handle(p.module, module);
            }
            boxes.clear();
            press_and_expect_error_box(p, QString::fromUtf8(p.missing_text));
        }
    }
}

TEST_F(WindowATest, FailingEntryShowsItsFailureText)
{
    log_in();
    for (const PlatformCase& p : kPlatforms) {
        SCOPED_TRACE(p.name);
        // The exception is thrown on the platform thread and must be turned into a box there. For
        // pinduoduo the expected text is "拼多多窗口运行失败: 窗口建不起来", the prefix from the table followed
        // by what().
        install_entry(p, [](std::string, std::string) { throw std::runtime_error("窗口建不起来"); });
        boxes.clear();
        press_and_expect_error_box(p, QString::fromUtf8(p.failure_text) + QStringLiteral("窗口建不起来"));
    }
}

// Without the test handler: a real dialog, owned by the main window, raised from the
// platform thread, which waits until the dialog is dismissed.
TEST_F(WindowATest, RealErrorBoxIsOwnedByTheMainWindow)
{
    // Undoes the handler from SetUp(), so a real QMessageBox appears. No module is installed in
    // this test, so the click leads to the missing-module error.
    MessageBoxes::set_test_handler({});
    log_in();
    QString title, text;
    QWidget* parent = nullptr;
    bool running_while_open = false;
    // The test itself sits in wait_closed() while the dialog is open, so something running from
    // the event loop has to find the dialog and press its button. The timer does that on the GUI
    // thread.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            title = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            // Read before Ok is pressed, because the state of interest is the one while the
            // platform thread is still waiting for the answer.
            running_while_open = window->window_running && !window->open_dy_button->isEnabled();
            // Stopped before the click so that no later tick looks at a dialog that is closing.
            // The values were copied above for the same reason, and parent is merely compared
            // afterwards.
            poll.stop();
            box->button(QMessageBox::Ok)->click();
            return;
        }
    });
    poll.start();
    window->open_dy_button->click();
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(title, QStringLiteral("错误"));
    EXPECT_EQ(text, QStringLiteral("无法加载抖音模块"));
    EXPECT_EQ(parent, window.get());
    EXPECT_TRUE(running_while_open);
    expect_platform_buttons(true);
}

TEST_F(WindowATest, ModuleFileEntryIsCalledByName)
{
    auto& registry = ModuleRegistry::instance();
    // The search path wants a directory, so parent_path() drops the file name from the built
    // module's path.
    registry.set_search_path({std::filesystem::path(censhuo::testing::build_path(APP_TB_MODULE_FILE)).parent_path()});
    ModulePtr tb = registry.import_module_safe("tb_caiji01");
    ASSERT_TRUE(tb);
    // Puts the module the test has loaded under the name the window looks up, so the counter read
    // here belongs to the module that the button calls.
    registry.set_handle("tb_caiji01", tb);
    auto calls = tb->entry<int()>("tbopen_calls");
    ASSERT_TRUE(calls);
    // The test compares against this starting count instead of expecting 1, as the module may
    // already have been called earlier in the same process.
    const int before = calls();

    log_in();
    window->open_c_button->click();
    // wait_closed() succeeds at once if window_running is false, so the count below relies on
    // click() having set the flag before it returns.
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(calls(), before + 1);
    EXPECT_TRUE(boxes.empty());
    expect_platform_buttons(true);
}

TEST_F(WindowATest, AlwaysEnabledButtonsRunTheirInstalledActions)
{
    std::vector<std::string> called;
    // name is captured by value because the parameter is gone once record returns; the literal it
    // points to lives on. called is captured by reference, which is why the actions must be
    // cleared at the end of the test.
    auto record = [&](const char* name) {
        return [&called, name, this](WindowA& w) {
            EXPECT_EQ(&w, window.get());
            called.push_back(name);
        };
    };
    WindowA::actions().open_window_b = record("open_window_b");
    WindowA::actions().logout = record("logout");
    WindowA::actions().open_browser_setting = record("open_browser_setting");
    WindowA::actions().check_update_manual = record("check_update_manual");
    // Nobody is logged in here, so the clicks also show that these four buttons work without an
    // account. Their order is the order expected in called.
    window->login_button->click();
    window->logout_button->click();
    window->setting_button->click();
    window->update_button->click();
    EXPECT_EQ(called,
              (std::vector<std::string>{"open_window_b", "logout", "open_browser_setting", "check_update_manual"}));
}

// Grabs the window for a person to look at (Chinese text, colours, layout).
TEST_F(WindowATest, Screenshot)
{
    const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
    // mkpath also creates missing parent directories and succeeds when the directory already
    // exists, so repeated runs are fine.
    ASSERT_TRUE(QDir().mkpath(dir));
    QPixmap start = window->grab();
    // QPixmap::size() counts device pixels, so this and the pixel positions below hold for a
    // device pixel ratio of 1.
    EXPECT_EQ(start.size(), QSize(700, 600));
    ASSERT_TRUE(start.save(dir + QStringLiteral("/main_window.png")));

    log_in("演示账号");
    QCoreApplication::processEvents(); // let the button column take the longer account line
    EXPECT_EQ(window->label_account->text(), QStringLiteral("账号：演示账号"));
    QPixmap logged_in = window->grab();
    ASSERT_TRUE(logged_in.save(dir + QStringLiteral("/main_window_logged_in.png")));
    // The strip and the grid show their colours.
    QImage img = start.toImage();
    // x 50 lies inside the strip, which covers 0 to 99, and x 300 lies in the grid that starts at
    // 100. y 580 is near the bottom edge, well below the row of platform buttons.
    EXPECT_EQ(img.pixelColor(50, 580), QColor(QStringLiteral("lightblue")));
    EXPECT_EQ(img.pixelColor(300, 580), QColor(QStringLiteral("lightgreen")));
}

} // namespace
