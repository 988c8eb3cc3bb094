// The update check in the desktop program, on the offscreen platform against the
// simulated version endpoint: the "检查更新" button, the silent check after start,
// boxes owned by the main window and raised from the check's thread, the download
// handed to the opener (never a real browser), two checks at once, and the program
// itself started with the endpoint unreachable.
#include "gui/desktop.h"
#include "gui/message_boxes.h"
#include "gui/update/update_ui.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/console.h"
#include "sim/core/simulator.h"

#include "tests/support/closed_port.h"
#include "update_env.h"

#include "tests/support/console_capture.h"
#include "tests/support/wait.h"
#include "tests/support/processes.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace censhuo;
using Kind = MessageBoxes::Kind;
using Answer = MessageBoxes::Answer;

// The simulated version endpoint for the whole program.
static auto* const update_env = ::testing::AddGlobalTestEnvironment(new UpdateEnv);

namespace {

constexpr int kWaitMs = 15000;

using censhuo::testing::ConsoleCapture;

struct SeenBox {
    Kind kind;
    QString title;
    QString text;
    QWidget* owner;
    bool off_gui_thread;
};

class UpdateUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        UpdateEnv::simulator().reset();
        UpdateEnv::use_simulator();
        install_update_actions();
        MessageBoxes::set_test_handler([this](const MessageBoxes::Box& box) { return on_box(box); });
        desktop::set_url_opener([this](const QUrl& url) {
            opened.push_back(url.toString());
            opened_on_gui_thread = QThread::currentThread() == qApp->thread();
            return true;
        });
    }
    void TearDown() override
    {
        // A check left running would answer into the next test.
        EXPECT_TRUE(wait_checks());
        window.reset();
        MessageBoxes::set_test_handler({});
        desktop::set_url_opener({});
        WindowA::actions() = {};
    }

    // The main window without the silent check after start (tests of the button).
    void build_window_without_startup_check()
    {
        WindowA::actions().after_construction = nullptr;
        window = std::make_unique<WindowA>();
        window->show();
    }

    Answer on_box(const MessageBoxes::Box& box)
    {
        boxes.push_back({box.kind, box.title, box.text, box.owner.data(), box.raised_off_gui_thread});
        if (on_offer && box.kind == Kind::InformationYesNo)
            return on_offer();
        if (box.kind == Kind::InformationYesNo)
            return offer_answer;
        return Answer::Ok;
    }

    static bool wait_checks() { return QTest::qWaitFor([] { return update_checks_running() == 0; }, kWaitMs); }
    static void set_case(const char* which) { UpdateEnv::simulator().context().set_switch("vorn", "version_case", which); }
    static size_t requests() { return UpdateEnv::simulator().received("vorn", "version").size(); }

    std::unique_ptr<WindowA> window;
    std::vector<SeenBox> boxes;
    Answer offer_answer = Answer::No;
    std::function<Answer()> on_offer;
    std::vector<QString> opened;
    bool opened_on_gui_thread = false;
};

TEST_F(UpdateUi, ManualCheckWithTheSameVersionSaysSoInABoxOwnedByTheMainWindow)
{
    set_case("same");
    build_window_without_startup_check();
    window->update_button->click();
    ASSERT_TRUE(wait_checks());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].title, QStringLiteral("检查更新"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("当前已是最新版本（1.1.0）"));
    EXPECT_EQ(boxes[0].owner, window.get());
    EXPECT_TRUE(boxes[0].off_gui_thread) << "the check runs on a thread of its own";
    EXPECT_EQ(requests(), 1u);
}

// The silent check is scheduled when the main window is built and starts once the
// event loop runs: nothing for the same version, the offer for a newer one.
TEST_F(UpdateUi, SilentCheckAfterStartShowsOnlyAnOffer)
{
    struct Case {
        const char* which;
        size_t offers;
    };
    for (const Case c : {Case{"same", 0}, Case{"older", 0}, Case{"newer", 1}}) {
        SCOPED_TRACE(c.which);
        UpdateEnv::simulator().reset();
        set_case(c.which);
        boxes.clear();
        install_update_actions();
        window = std::make_unique<WindowA>();
        window->show();
        EXPECT_EQ(requests(), 0u) << "not during construction";
        ASSERT_TRUE(QTest::qWaitFor([] { return requests() == 1; }, kWaitMs));
        ASSERT_TRUE(wait_checks());
        ASSERT_EQ(boxes.size(), c.offers);
        if (c.offers) {
            EXPECT_EQ(boxes[0].kind, Kind::InformationYesNo);
            EXPECT_EQ(boxes[0].title, QStringLiteral("发现新版本"));
            EXPECT_EQ(boxes[0].owner, window.get());
        }
        EXPECT_TRUE(opened.empty()) << "declined";
        window.reset();
    }
}

TEST_F(UpdateUi, AcceptingTheOfferOpensTheDownloadOnTheGuiThread)
{
    set_case("newer_bare");
    offer_answer = Answer::Yes;
    build_window_without_startup_check();
    window->update_button->click();
    ASSERT_TRUE(wait_checks());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, Kind::InformationYesNo);
    EXPECT_EQ(boxes[0].title, QStringLiteral("发现新版本"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("当前版本：1.1.0\n最新版本：1.2.0\n\n\n\n是否立即更新？"));
    EXPECT_EQ(boxes[1].kind, Kind::Information);
    EXPECT_EQ(boxes[1].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("正在打开下载页面..."));
    for (const auto& b : boxes)
        EXPECT_EQ(b.owner, window.get());
    EXPECT_EQ(opened, std::vector<QString>{UpdateEnv::origin() + QStringLiteral("/tools/vevoz.zip")});
    EXPECT_TRUE(opened_on_gui_thread);
}

// check_for_updates' own result: true only when the offer was accepted and opened.
TEST_F(UpdateUi, ResultOfOneCheck)
{
    build_window_without_startup_check();
    struct Case {
        const char* which;
        Answer answer;
        bool opener_succeeds;
        bool result;
        size_t opened;
    };
    const Case cases[] = {
        {"newer", Answer::Yes, true, true, 1},
        {"newer", Answer::No, true, false, 0},
        {"newer", Answer::Yes, false, false, 1}, // the browser could not be opened
        {"same", Answer::Yes, true, false, 0},
        {"not_found", Answer::Yes, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.which) + " " + std::to_string(int(c.answer)) + " " + std::to_string(c.opener_succeeds));
        set_case(c.which);
        opened.clear();
        offer_answer = c.answer;
        desktop::set_url_opener([&](const QUrl& url) {
            opened.push_back(url.toString());
            return c.opener_succeeds;
        });
        std::atomic<int> result{-1};
        std::thread t([&] { result = check_for_updates(false, window.get()) ? 1 : 0; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, kWaitMs));
        t.join();
        EXPECT_EQ(result.load(), c.result ? 1 : 0);
        EXPECT_EQ(opened.size(), c.opened);
    }
}

TEST_F(UpdateUi, UnreachableEndpointWarnsOnlyWhenAskedFor)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    setenv("CENSHUO_UPDATE_ORIGIN", closed.origin().c_str(), 1);
    build_window_without_startup_check();
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        boxes.clear();
        std::string console;
        {
            ConsoleCapture capture;
            if (silent)
                window->check_update_on_startup();
            else
                window->update_button->click();
            ASSERT_TRUE(wait_checks());
            console = capture.text();
        }
        const std::string error = "无法连接服务器（Connection）：" + closed.origin() + "/tools/api/version.php";
        EXPECT_EQ(console, "网络错误：" + error + "\n");
        if (silent) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, Kind::Warning);
        EXPECT_EQ(boxes[0].title, QStringLiteral("检查更新"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("网络连接失败，无法检查更新：") + QString::fromStdString(error));
        EXPECT_EQ(boxes[0].owner, window.get());
    }
}

// Two presses: two independent checks, each with its own offer, both open at once.
TEST_F(UpdateUi, TwoChecksAtOnceEachHaveTheirOwnBoxes)
{
    set_case("newer");
    build_window_without_startup_check();
    int open_now = 0, most_open = 0, offers = 0;
    on_offer = [&] {
        ++offers;
        ++open_now;
        most_open = std::max(most_open, open_now);
        // The first offer stays open (as a real box would, running its own event
        // loop) until the second check has raised its own.
        if (offers == 1) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return offers == 2; }, kWaitMs));
        }
        --open_now;
        return Answer::No;
    };
    window->update_button->click();
    window->update_button->click();
    ASSERT_TRUE(wait_checks());
    EXPECT_EQ(offers, 2);
    EXPECT_EQ(most_open, 2);
    EXPECT_EQ(requests(), 2u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.kind, Kind::InformationYesNo);
        EXPECT_EQ(b.owner, window.get());
        EXPECT_TRUE(b.off_gui_thread);
    }
    EXPECT_TRUE(opened.empty());
}

// The real offer box, for a person to look at: information icon, Yes and No, the six
// lines with the notes over two lines.
TEST_F(UpdateUi, RealOfferBoxScreenshot)
{
    set_case("newer");
    MessageBoxes::set_test_handler({});
    build_window_without_startup_check();
    const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    bool saved = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            poll.stop();
            icon = box->icon();
            parent = box->parentWidget();
            saved = box->grab().save(dir + QStringLiteral("/update_offer.png"));
            box->button(QMessageBox::No)->click();
            return;
        }
    });
    poll.start();
    window->update_button->click();
    ASSERT_TRUE(wait_checks());
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(parent, window.get());
    EXPECT_TRUE(saved);
    EXPECT_TRUE(opened.empty());
}

// --- The program itself -------------------------------------------------------

struct ProgramRun {
    QString out;
    QString err;
};

ProgramRun run_program(const QString& update_origin)
{
    QTemporaryDir home;
    censhuo::testing::ChildOptions options;
    options.env = {{"HOME", home.path().toStdString()},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"CENSHUO_UPDATE_ORIGIN", update_origin.toStdString()},
                   // Long enough for the silent check (100 ms after start) to end.
                   {"CENSHUO_TEST_QUIT_AFTER_MS", "3000"},
                   {"CENSHUO_MODULE_PATH", std::nullopt}};
    options.folder = home.path();
    censhuo::testing::ChildProcess p(censhuo::testing::qbuild_path(CENSHUO_EXE), options);
    p.finish(std::chrono::seconds(60));
    if (p.timed_out())
        ADD_FAILURE() << "the program did not end";
    ProgramRun r;
    r.out = QString::fromStdString(p.text());
    r.err = QString::fromStdString(p.errors());
    return r;
}

TEST(UpdateProgram, StartWithTheEndpointUnreachablePrintsTheNetworkLineAndShowsNothing)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const QString origin = QString::fromStdString(closed.origin());
    const ProgramRun r = run_program(origin);
    ASSERT_TRUE(r.err.contains(QStringLiteral("main window shown: "))) << r.err.toStdString();
    const QString expected = QStringLiteral("网络错误：无法连接服务器（Connection）：") + origin +
                             QStringLiteral("/tools/api/version.php");
    EXPECT_TRUE(r.out.split(u'\n').contains(expected)) << r.out.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("window open at close:"))) << r.err.toStdString();
}

// The same run with a newer version published: the silent check's offer is open when
// the program closes, so the run above would have seen a box.
TEST(UpdateProgram, StartWithANewerVersionShowsTheOffer)
{
    UpdateEnv::simulator().reset();
    UpdateEnv::simulator().context().set_switch("vorn", "version_case", "newer");
    const ProgramRun r = run_program(UpdateEnv::origin());
    EXPECT_TRUE(r.err.contains(QStringLiteral("window open at close: 发现新版本"))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("网络错误"))) << r.out.toStdString();
    EXPECT_EQ(UpdateEnv::simulator().received("vorn", "version").size(), 1u);
}

// The start-up check against a plain http origin maps no TLS library: Qt Network
// loads its TLS back end, and with it libssl and libcrypto, only for an https address
// (and the .xlsx export, whose library needs libcrypto too, is loaded when used).
TEST(UpdateProgram, ACheckOverPlainHttpLoadsNoTls)
{
    UpdateEnv::simulator().reset();
    QTemporaryDir home;
    censhuo::testing::ChildOptions options;
    options.env = {{"HOME", home.path().toStdString()},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"CENSHUO_UPDATE_ORIGIN", UpdateEnv::origin().toStdString()},
                   {"CENSHUO_TEST_QUIT_AFTER_MS", "60000"},
                   {"CENSHUO_MODULE_PATH", std::nullopt}};
    options.folder = home.path();
    censhuo::testing::ChildProcess p(censhuo::testing::qbuild_path(CENSHUO_EXE), options);
    ASSERT_TRUE(p.started());
    const bool asked = censhuo::testing::wait_until([] { return !UpdateEnv::simulator().received("vorn", "version").empty(); },
                                                     std::chrono::seconds(30));
    // The reply read and the check ended: the program prints nothing for the same version.
    QThread::msleep(500);
    QStringList mapped;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(p.pid()));
    if (maps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : maps.readAll().split('\n'))
            if (line.contains(".so"))
                mapped << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
    p.signal(SIGKILL);
    p.finish(std::chrono::seconds(10));
    ASSERT_TRUE(asked) << "the program never asked for the version";
    auto maps_library = [&](const QString& name) {
        return std::any_of(mapped.begin(), mapped.end(), [&](const QString& path) { return path.contains(name); });
    };
    ASSERT_TRUE(maps_library(QStringLiteral("/libQt6Network.so"))) << mapped.join(u'\n').toStdString();
    EXPECT_FALSE(maps_library(QStringLiteral("/libssl.so"))) << mapped.join(u'\n').toStdString();
    EXPECT_FALSE(maps_library(QStringLiteral("/libcrypto.so"))) << mapped.join(u'\n').toStdString();
    EXPECT_FALSE(maps_library(QStringLiteral("/libqopensslbackend.so"))) << mapped.join(u'\n').toStdString();
}

} // namespace
