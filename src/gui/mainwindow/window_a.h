#pragma once
// WindowA: the main window. Shows who is logged in to the vorn back office, holds the
// login, logout, browser-settings and update buttons, and opens at most one platform
// window (Taobao, Pinduoduo, Douyin) at a time, each on a background thread of its own.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;

namespace censhuo {

class WindowA : public QWidget {
    Q_OBJECT

public:
    // Actions of the four always-enabled buttons, and a last step of construction.
    // They belong to the login dialog, the browser settings window and the update
    // check; those install them here before the main window is built.
    struct Actions {
        std::function<void(WindowA&)> open_window_b;        // "登入"
        std::function<void(WindowA&)> logout;               // "退出登入"
        std::function<void(WindowA&)> open_browser_setting; // "谷歌浏览器"
        std::function<void(WindowA&)> check_update_manual;  // "检查更新"
        std::function<void(WindowA&)> open_history;         // "历史记录"
        std::function<void(WindowA&)> check_update_on_startup; // the silent check after start
        std::function<void(WindowA&)> after_construction;   // e.g. scheduling the silent update check
        std::function<void(WindowA&)> open_schedule;        // "定时采集"
        std::function<void(WindowA&)> start_schedule;       // the schedule's timer and tray, after construction
        // True when closing the window should leave the program running in the
        // system tray (a schedule is set) instead of ending it.
        std::function<bool(WindowA&)> keep_running_on_close;
    };
    static Actions& actions();

    explicit WindowA(QWidget* parent = nullptr);
    ~WindowA() override;

    QFrame* left_frame = nullptr;
    QFrame* right_frame = nullptr;
    QPushButton* setting_button = nullptr;
    QPushButton* update_button = nullptr;
    QLabel* label_account = nullptr;
    QPushButton* login_button = nullptr;
    QPushButton* logout_button = nullptr;
    QPushButton* history_button = nullptr; // "历史记录", always enabled
    QPushButton* schedule_button = nullptr; // "定时采集", always enabled
    QPushButton* open_c_button = nullptr;
    QPushButton* open_pdd_button = nullptr;
    QPushButton* open_dy_button = nullptr;

    // True while a platform window opened from here has not yet reported closed.
    // Read and written on the GUI thread only.
    bool window_running = false;

    // Thread bodies: run on a platform window's background thread, never touch this
    // window's widgets, and report back through its event queue. main_window is
    // this window, taken on the GUI thread; it owns the error boxes.
    static void run_tb_window(QPointer<QWidget> main_window);
    static void run_pdd_window(QPointer<QWidget> main_window);
    static void run_dy_window(QPointer<QWidget> main_window);

public Q_SLOTS:
    void update_account_display();
    void disable_all_buttons();
    void enable_all_buttons();

    void open_window_c();
    void open_pdd_window();
    void open_dy_window();
    void on_subwindow_closed();

    // Provided by the login dialog, the browser settings window and the update check.
    void open_window_b();
    void logout();
    void open_browser_setting();
    void check_update_manual();
    void check_update_on_startup();
    // Provided by the history window.
    void open_history();
    // Provided by the schedule window.
    void open_schedule();

Q_SIGNALS:
    // The user closed the main window; start-up ends the program on it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The parts of the constructor, in the order it calls them.
    void build_frames(QHBoxLayout* root);
    void build_button_column(QHBoxLayout* root);
    void fill_menu_strip();
    void fill_platform_grid();
    void connect_buttons();

    void open_platform_window(void (*body)(QPointer<QWidget>));
};

} // namespace censhuo
