#pragma once
// "定时采集": the daily times, the platforms whose saved accounts a scheduled
// series collects, the optional webhook address for the series' summary, the
// rules of missed times in plain words, the next run and the schedule's recent
// lines. Saving hands the settings to the schedule controller.

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

namespace censhuo {

class ScheduleController;

class ScheduleWindow : public QWidget {
    Q_OBJECT

public:
    ScheduleWindow(QWidget* parent, ScheduleController* controller);

    void add_time();
    void remove_time();
    // Saves what the window shows; the status line says how it went.
    bool save();
    // Removes the schedule (times and platforms); the webhook address stays.
    void clear_schedule();
    // The next run, the state and the recent lines as the controller has them.
    void refresh();

    QListWidget* time_list = nullptr;
    QTimeEdit* time_edit = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* remove_button = nullptr;
    QCheckBox* pdd_box = nullptr;
    QCheckBox* dy_box = nullptr;
    QLineEdit* webhook_entry = nullptr;
    QLabel* rules_label = nullptr;
    QLabel* next_label = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* recent_pane = nullptr;
    QPushButton* stop_button = nullptr; // "停止定时采集", while a scheduled series runs
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    void set_status(const QString& text, const QString& colour);
    void show_settings();

    QPointer<ScheduleController> controller_;
};

// Opens the window (or raises the one that is open) for the main window.
void open_schedule_window(QWidget* main_window);

} // namespace censhuo
