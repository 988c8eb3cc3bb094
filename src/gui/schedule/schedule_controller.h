#pragma once
// The desktop program's schedule: one controller, a child of the main window,
// holds the timer that checks the schedule, the runner that starts the series
// (base/schedule), and the system tray icon with "打开" and "退出". While a
// schedule is set, closing the main window hides it and the program stays in the
// tray; the tray shows a message when a series ends. Where the system has no tray
// that shows messages, a small notice window in the screen's corner shows it.

#include "base/schedule/scheduled_series.h"
#include "base/schedule/schedule_settings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QSystemTrayIcon;
class QTimer;

namespace censhuo {

class WindowA;

// The message of a series' end in a window of its own, for systems whose tray
// shows none; it closes itself after a while or when clicked.
class TrayNotice : public QWidget {
    Q_OBJECT

public:
    TrayNotice(const QString& title, const QString& text, int close_after_ms = 20000);
    QLabel* title_label = nullptr;
    QLabel* text_label = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class ScheduleController : public QObject {
    Q_OBJECT

public:
    // What the program uses; tests replace parts.
    struct Environment {
        schedule::Clock clock = &schedule::system_now;
        std::function<std::filesystem::path()> store_folder; // the account windows' folder when empty
        schedule::SeriesEntry entry = schedule::default_series_entry();
        std::function<bool()> tray_available;                // the system's answer when empty
        int check_interval_ms = 15000;
    };
    static Environment& environment();

    explicit ScheduleController(WindowA* main_window);
    ~ScheduleController() override;

    // The controller of a main window, if it has one.
    static ScheduleController* of(QWidget* main_window);

    // Reads the saved settings again (after the schedule window saved them).
    void reload();
    const schedule::ScheduleSettings& settings() const { return settings_; }

    // Closing the main window: true when it should only hide (a schedule is set
    // and there is a tray to come back from).
    bool keep_running_on_close();

    // One look at the clock (the timer calls it).
    void check();
    bool series_running() const;
    // Asks the running series to stop at its next safe point.
    void stop_series();
    // "2026-12-16 20:30" or "" without a schedule.
    QString next_run_text() const;
    // The schedule's own lines and the last series' lines, newest last.
    QStringList recent_lines() const;

    // The message of a series' end: in the tray, or in a notice window.
    void show_message(const QString& title, const QString& text);
    QSystemTrayIcon* tray() const { return tray_; }
    TrayNotice* last_notice() const { return notice_; }
    // The last message shown either way: title and text.
    const std::pair<QString, QString>& last_message() const { return last_message_; }
    // The tray menu's entries.
    QAction* open_action = nullptr; // "打开"
    QAction* quit_action = nullptr; // "退出"

    // The tray message's title and text for a series' outcome.
    static std::pair<QString, QString> finished_message(const schedule::ScheduledOutcome& outcome);

Q_SIGNALS:
    // Lines were added, the schedule or a series' state changed.
    void changed();

private:
    void add_line(const std::string& line);
    void series_finished(const schedule::ScheduledOutcome& outcome);
    void show_tray(bool visible);
    void show_main_window();
    void quit_program();
    bool tray_available() const;
    std::filesystem::path store_folder() const;

    QPointer<WindowA> main_window_;
    schedule::ScheduleSettings settings_;
    std::unique_ptr<schedule::ScheduleRunner> runner_;
    // The runner replaced by a new schedule while its series still ran.
    std::unique_ptr<schedule::ScheduleRunner> previous_running_;
    QTimer* timer_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<TrayNotice> notice_;
    std::deque<QString> lines_;
    bool told_about_tray_ = false;
    std::pair<QString, QString> last_message_;
};

// Puts "定时采集" and the schedule's start and close rule into the main window's actions.
void install_schedule_actions();

} // namespace censhuo
