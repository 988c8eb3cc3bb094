// "定时采集" on the offscreen platform: the window opened from the main window's
// button keeps the schedule per user and refuses an address that is not http or
// https; the controller, on a clock the test moves, starts one series at the time
// and not a second one; the series' end shows its message; closing the main window
// leaves the program in the tray only while a schedule is set and a tray exists;
// the tray's "打开" and "退出". Shots of the window and of the message.
#include "gui/schedule/schedule_controller.h"
#include "gui/schedule/schedule_window.h"

#include "base/accounts/account_store.h"
#include "base/accounts/login_state.h"
#include "base/run/collection_run.h"
#include "base/schedule/schedule_settings.h"
#include "gui/mainwindow/window_a.h"
#include "gui/message_boxes.h"
#include "tests/support/closed_port.h"
#include "tests/support/grab.h"
#include "tests/support/home_fixture.h"
#include "tests/support/wait.h"
#include "tests/support/build_paths.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimeEdit>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace censhuo;
using censhuo::platform_windows::AccountRun;
using censhuo::platform_windows::RunEnd;
using censhuo::platform_windows::SeriesRow;
using censhuo::testing::wait_until;

namespace {

// Reads local time in one fixed format, such as "2026-12-16 08:00:02". Text that does not match
// gives an invalid QDateTime, not an error.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A series that waits at a gate until the test opens it, and counts its calls.
struct FakeSeries {
    // Guards open and last_stop. While run() waits at the gate the mutex is free, so a test can
    // lock it and look at last_stop in the middle of a series.
    std::mutex mutex;
    std::condition_variable opened;
    // Open from the start, so a series runs straight through unless the test shuts the gate first.
    bool open = true;
    // Atomic so that tests can poll it without the mutex.
    std::atomic<int> calls{0};
    stop::StopToken last_stop;

    std::vector<SeriesRow> run(const platform_windows::CollectionRequest& request,
                               const std::vector<platform_windows::SeriesAccount>& accounts)
    {
        std::unique_lock l(mutex);
        // Stored before the call is counted, so a test that has seen calls reach 1 finds the token
        // of that very series.
        last_stop = request.stop;
        ++calls;
        opened.wait(l, [this] { return open; });
        std::vector<SeriesRow> rows;
        for (const auto& a : accounts) {
            AccountRun run;
            // The account name decides the outcome. With the two accounts saved in SetUp(), one
            // completes with 13 records and the other ends as login_failed with 0.
            run.end = a.name == "需要验证码的店" ? RunEnd::login_failed : RunEnd::completed;
            run.records = run.end == RunEnd::completed ? 13 : 0;
            // Only a completed run gets an upload report; the failed one leaves run.upload as it
            // was constructed.
            if (run.end == RunEnd::completed) {
                ImportReport report;
                report.imports = 1;
                report.success = "13";
                report.failure = "0";
                report.confirmed = true;
                run.upload = report;
            }
            rows.push_back({a.name, run});
        }
        return rows;
    }
    void set_open(bool value)
    {
        {
            // The lock ends with the inner block, before notify_all(), so the woken series does
            // not run straight into a mutex that is still held.
            std::lock_guard l(mutex);
            open = value;
        }
        opened.notify_all();
    }
};

class ScheduleWindowTest : public TempHome {
protected:
    void SetUp() override
    {
        // Comes first because the account file below is saved under home().
        TempHome::SetUp();
        WindowA::actions() = WindowA::Actions{};
        install_schedule_actions();
        auto& env = ScheduleController::environment();
        // The environment is shared by the whole process, and the lambdas below capture this
        // fixture. They read its members at each call, so assigning now_ or tray_ in a test takes
        // effect without installing anything again.
        env = ScheduleController::Environment{};
        env.clock = [this] { return now_; };
        env.store_folder = [this] { return home(); };
        env.tray_available = [this] { return tray_; };
        env.check_interval_ms = 3600 * 1000; // the test checks by hand
        // Replaces the real collection with the fake series. The third argument is not used.
        env.entry = [this](const auto& request, const auto& accounts, const auto&) {
            return series_.run(request, accounts);
        };
        // Records each box as "title: text" and replies with whatever answer_ holds at that
        // moment, so a test can say No first and Yes later.
        MessageBoxes::set_test_handler([this](const MessageBoxes::Box& box) {
            boxes_.push_back(box.title + QStringLiteral(": ") + box.text);
            return answer_;
        });
        // Two accounts for one platform, and the second has the name that FakeSeries lets fail.
        // This is where the counts in the closing message come from.
        account_store::Accounts pdd;
        pdd.set("拼多多旗舰店", "pw-1");
        pdd.set("需要验证码的店", "pw-2");
        account_store::save_accounts(home() / "pddaccounts.pkl", pdd);
        set_logged_in("演示账号", "demo-pw");
    }
    void TearDown() override
    {
        // The gate has to open before the wait. A worker still held in run() would use up the ten
        // seconds and could go on using series_ after the fixture is gone.
        series_.set_open(true);
        platform_windows::collection_workers().wait_idle(std::chrono::seconds(10));
        // The fixture owns the main window. A test that deletes it itself sets main_ to null,
        // which makes this delete do nothing.
        delete main_;
        // Notices are top-level widgets recognised by their object name. topLevelWidgets() returns
        // a list of its own, so deleting inside the loop does not disturb the iteration.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("tray_notice"))
                delete w;
        MessageBoxes::set_test_handler({});
        WindowA::actions() = WindowA::Actions{};
        // Drops the lambdas that refer to this fixture before it is destroyed.
        ScheduleController::environment() = ScheduleController::Environment{};
        set_logged_out();
        TempHome::TearDown();
    }

    WindowA* make_main_window()
    {
        main_ = new WindowA;
        main_->show();
        return main_;
    }
    // Opens the window the way a user does, through the main window's button, and finds it by type
    // among the direct children. The result is null if there is none, so callers check it.
    // make_main_window() must have run before.
    ScheduleWindow* open_window()
    {
        main_->schedule_button->click();
        QApplication::processEvents();
        return main_->findChild<ScheduleWindow*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void save_schedule(std::vector<const char*> times, bool pdd, bool dy, std::string webhook = "")
    {
        schedule::ScheduleSettings s;
        // The result of parse_time() is dereferenced without a check, so the texts passed in must
        // be valid times such as "08:00".
        for (const char* t : times)
            s.times.push_back(*schedule::parse_time(t));
        s.pdd = pdd;
        s.dy = dy;
        s.webhook = std::move(webhook);
        // std::nullopt means that no error was reported. A failed ASSERT leaves this helper, but
        // the calling test goes on.
        ASSERT_EQ(schedule::save_schedule_settings(s), std::nullopt);
    }

    // Half an hour before the 08:00 used by the tests, so the first scheduled time is still ahead
    // on the same day.
    QDateTime now_ = at("2026-12-16 07:30:00");
    bool tray_ = false;
    FakeSeries series_;
    WindowA* main_ = nullptr;
    std::vector<QString> boxes_;
    MessageBoxes::Answer answer_ = MessageBoxes::Answer::Yes;
};

TEST_F(ScheduleWindowTest, KeepsTheScheduleAndRefusesAnAddressThatIsNotHttp)
{
    make_main_window();
    ScheduleWindow* w = open_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("定时采集"));
    EXPECT_EQ(w->next_label->text(), QStringLiteral("下次采集：未设置定时"));
    // Both rules are said in the window.
    EXPECT_TRUE(w->rules_label->text().contains(QStringLiteral("不会排队")));
    EXPECT_TRUE(w->rules_label->text().contains(QStringLiteral("错过的时间不会补采")));

    w->time_edit->setTime(QTime(20, 30));
    w->add_button->click();
    w->time_edit->setTime(QTime(8, 0));
    w->add_button->click();
    w->add_button->click(); // a repeat is not added
    ASSERT_EQ(w->time_list->count(), 2);
    // 20:30 was added first, yet 08:00 comes first in the list: the times are kept in order of the
    // day, not in order of entry.
    EXPECT_EQ(w->time_list->item(0)->text(), QStringLiteral("08:00"));

    // A time without a platform is no schedule.
    EXPECT_FALSE(w->save());
    EXPECT_EQ(w->status_label->text(), QStringLiteral("请至少选择一个采集平台"));

    // With times and a platform in place, the address is the one thing left that can make save()
    // refuse.
    w->pdd_box->setChecked(true);
    w->webhook_entry->setText(QStringLiteral("ftp://robot.example/hook"));
    EXPECT_FALSE(w->save());
    EXPECT_EQ(w->status_label->text(), QStringLiteral("通知地址只能是 http:// 或 https:// 开头的网址"));
    EXPECT_TRUE(w->status_label->styleSheet().contains(QStringLiteral("red")));
    // Read back from storage and not from the window, so it shows that neither of the two refused
    // saves left a schedule behind.
    EXPECT_FALSE(schedule::load_schedule_settings().active()) << "nothing was saved";

    w->webhook_entry->setText(QStringLiteral("https://robot.example/hook?key=1"));
    ASSERT_TRUE(w->save());
    EXPECT_EQ(w->status_label->text(), QStringLiteral("定时设置已保存"));
    // The clock stands at 07:30, so of 08:00 and 20:30 the earlier one is next, still on the same
    // day.
    EXPECT_EQ(w->next_label->text(), QStringLiteral("下次采集：2026-12-16 08:00"));
    const schedule::ScheduleSettings saved = schedule::load_schedule_settings();
    EXPECT_TRUE(saved.active());
    EXPECT_TRUE(saved.pdd);
    EXPECT_FALSE(saved.dy);
    EXPECT_EQ(saved.webhook, "https://robot.example/hook?key=1");
    EXPECT_EQ(saved.times.size(), 2u);

    // A new window shows what was saved; clearing keeps the address.
    w->close();
    QApplication::processEvents();
    // Fetched again because the old pointer may no longer be valid once the window has been
    // closed.
    w = open_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->time_list->count(), 2);
    EXPECT_TRUE(w->pdd_box->isChecked());
    w->clear_button->click();
    EXPECT_EQ(w->status_label->text(), QStringLiteral("定时已清除"));
    // save() was not called after the click, so the clear button must have written the change
    // itself.
    EXPECT_FALSE(schedule::load_schedule_settings().active());
    EXPECT_EQ(schedule::load_schedule_settings().webhook, "https://robot.example/hook?key=1");
    EXPECT_EQ(w->next_label->text(), QStringLiteral("下次采集：未设置定时"));
}

TEST_F(ScheduleWindowTest, ATimeStartsOneSeriesAndItsEndShowsAMessage)
{
    // Saved before the main window exists, so the schedule is already there when the window's
    // controller is first used.
    save_schedule({"08:00"}, true, false);
    make_main_window();
    ScheduleController* c = ScheduleController::of(main_);
    ASSERT_TRUE(c);
    // Shut before check(), so that the series is still running during the repeated checks below.
    series_.set_open(false);

    // Two seconds late on purpose: a check need not hit the exact second for 08:00 to count as
    // due.
    now_ = at("2026-12-16 08:00:02");
    c->check();
    ASSERT_TRUE(wait_until([&] { return series_.calls == 1; }));
    EXPECT_TRUE(c->series_running());
    // The same time again, a minute later, and a saved schedule while it runs:
    // still the one series.
    now_ = at("2026-12-16 08:00:30");
    c->check();
    now_ = at("2026-12-16 08:01:00");
    // Reloading the settings must not make the controller forget that 08:00 has already been
    // started.
    c->reload();
    c->check();
    QApplication::processEvents();
    EXPECT_EQ(series_.calls, 1);

    series_.set_open(true);
    // Waits for both conditions, because the series counting as over and the notice being there
    // are two separate things and the lines below need the notice.
    ASSERT_TRUE(wait_until([&] { return !c->series_running() && c->last_notice(); }));
    EXPECT_EQ(series_.calls, 1);
    TrayNotice* notice = c->last_notice();
    EXPECT_EQ(notice->title_label->text(), QStringLiteral("定时采集结束"));
    // From the fake's rows: 2 accounts, 13 + 0 records, 1 completed and 1 failed. The account that
    // ended as login_failed is also named with its platform as needing a manual login.
    EXPECT_EQ(notice->text_label->text(),
              QStringLiteral("账号 2 个，采集 13 条，成功 1 个，失败 1 个\n需要人工登录: 拼多多 需要验证码的店"));
    EXPECT_EQ(c->last_message(), std::make_pair(notice->title_label->text(), notice->text_label->text()));
    EXPECT_TRUE(c->recent_lines().join('\n').contains(QStringLiteral("定时采集: 08:00 开始")));
    // The line names the scheduled time 08:00, not 08:00:02, when the check actually started the
    // series.
    EXPECT_TRUE(c->recent_lines().join('\n').contains(QStringLiteral("岑朔电商管理：定时采集结束（定时 2026-12-16 08:00）")));

    // Not logged in at the next day's time: nothing starts, the reason is kept.
    set_logged_out();
    // Moved to the next day because this day's 08:00 has already been used; otherwise the missing
    // login would not be what prevents the start.
    now_ = at("2026-12-17 08:00:05");
    c->check();
    QApplication::processEvents();
    EXPECT_EQ(series_.calls, 1);
    EXPECT_TRUE(c->recent_lines().join('\n').contains(QStringLiteral("定时采集: 08:00 未开始: 未登入 vorn 账号，请先登入")));
}

TEST_F(ScheduleWindowTest, ClosingKeepsTheProgramInTheTrayOnlyWithAScheduleAndATray)
{
    // keeps_running is expected only when both conditions hold; the other two rows each take one
    // of them away.
    struct Case {
        const char* name;
        bool schedule;
        bool tray;
        bool keeps_running;
    };
    const Case cases[] = {
        {"schedule and tray", true, true, true},
        {"no schedule", false, true, false},
        {"no tray to come back from", true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears the schedule of the previous round. remove() returns false without throwing when
        // there is no file, as in the first round.
        std::filesystem::remove(schedule::schedule_settings_path());
        if (k.schedule)
            save_schedule({"08:00"}, false, true);
        tray_ = k.tray;
        make_main_window();
        QSignalSpy closed(main_, &WindowA::closed);
        main_->close();
        QApplication::processEvents();
        // The window is hidden in all three cases, so the closed signal is what tells staying in
        // the tray from really ending.
        EXPECT_EQ(closed.count(), k.keeps_running ? 0 : 1);
        EXPECT_EQ(main_->isVisible(), false);
        ScheduleController* c = ScheduleController::of(main_);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->tray()->isVisible(), k.keeps_running);
        if (k.keeps_running) {
            // Said once, where the operator looks.
            EXPECT_EQ(c->last_message().first, QStringLiteral("岑朔电商管理仍在运行"));
            // Follows the way back: opening from the tray shows the same window again, and
            // quitting from there sends the closed signal that close() had held back.
            c->open_action->trigger();
            EXPECT_TRUE(main_->isVisible());
            c->quit_action->trigger();
            EXPECT_EQ(closed.count(), 1);
            EXPECT_TRUE(boxes_.empty()) << "nothing to ask while no series runs";
        }
        // Each round builds its own window. The pointer is set to null so that TearDown() does not
        // delete the last one a second time.
        delete main_;
        main_ = nullptr;
    }
}

TEST_F(ScheduleWindowTest, DuringASeriesTheWindowStopsItAndQuittingAsksFirst)
{
    save_schedule({"08:00"}, true, false);
    tray_ = true;
    make_main_window();
    ScheduleController* c = ScheduleController::of(main_);
    // Keeps the series running for the rest of the test; TearDown() opens the gate again.
    series_.set_open(false);
    now_ = at("2026-12-16 08:00:02");
    c->check();
    ASSERT_TRUE(wait_until([&] { return series_.calls == 1; }));
    // The window offers the stop while the series runs; it reaches the series' token.
    ScheduleWindow* w = open_window();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->stop_button->isEnabled());
    EXPECT_TRUE(w->next_label->text().endsWith(QStringLiteral("（定时采集进行中）")));
    QSignalSpy closed(main_, &WindowA::closed);
    // With No as the answer, quitting must be called off: no closed signal, and the stop token
    // untouched.
    answer_ = MessageBoxes::Answer::No;
    c->quit_action->trigger();
    EXPECT_EQ(closed.count(), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], QStringLiteral("退出: 定时采集正在进行，退出将中断本次采集。确定退出吗？"));
    {
        // Can be locked although the series is running, because the worker waits on the condition
        // variable, which has released the mutex.
        std::lock_guard l(series_.mutex);
        EXPECT_FALSE(series_.last_stop.stop_requested());
    }
    // This asks for a stop but does not end the series, since the gate is still shut. The button
    // is disabled afterwards because the request has already been made.
    w->stop_button->click();
    {
        std::lock_guard l(series_.mutex);
        EXPECT_TRUE(series_.last_stop.stop_requested());
    }
    EXPECT_FALSE(w->stop_button->isEnabled());
    EXPECT_TRUE(c->recent_lines().join('\n').contains(QStringLiteral("正在停止定时采集，将在下一个安全点停止...")));
    answer_ = MessageBoxes::Answer::Yes;
    // The series is still held at the gate here, so a confirmed quit closes without waiting for it
    // to finish.
    c->quit_action->trigger();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(ScheduleWindowTest, Screenshots)
{
    // The receiver refuses connections: tests send nothing beyond the loopback address.
    ClosedPort receiver;
    // Both platforms are selected, although SetUp() saved accounts for just one of them.
    save_schedule({"08:00", "20:30"}, true, true, receiver.origin() + "/cgi-bin/webhook/send?key=demo");
    make_main_window();
    ScheduleController* c = ScheduleController::of(main_);
    now_ = at("2026-12-16 08:00:03");
    c->check();
    // The gate was left open in this test, so the series ends by itself and its notice is there to
    // be grabbed.
    ASSERT_TRUE(wait_until([&] { return !c->series_running() && c->last_notice(); }));
    ScheduleWindow* w = open_window();
    ASSERT_TRUE(w);
    QApplication::processEvents();
    // At 08:00:03 the first time has passed, so the next one is 20:30 on the same day.
    EXPECT_TRUE(w->next_label->text().endsWith(QStringLiteral("2026-12-16 20:30")));
    EXPECT_TRUE(censhuo::testing::save_grab(*w, censhuo::testing::qbuild_path(SCREENSHOT_DIR), QStringLiteral("schedule_window.png"),
                                            QStringLiteral("schedule_window.png")));
    EXPECT_TRUE(censhuo::testing::save_grab(*c->last_notice(), censhuo::testing::qbuild_path(SCREENSHOT_DIR),
                                            QStringLiteral("schedule_tray_message.png"),
                                            QStringLiteral("schedule_tray_message.png")));
    // Taken last, so the main window is grabbed after the series has ended.
    EXPECT_TRUE(censhuo::testing::save_grab(*main_, censhuo::testing::qbuild_path(SCREENSHOT_DIR),
                                            QStringLiteral("main_window_schedule_button.png")));
}

} // namespace
