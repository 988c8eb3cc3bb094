#pragma once
// The vornlogin window: account, password, a status line and the login button.
// A plain class that holds its widgets; each login runs on a worker thread that
// reports back only by posting login_done to the window's thread.

#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;

namespace censhuo {
class WindowLoop;
}

namespace censhuo::vornlogin {

class LoginWindow {
public:
    LoginWindow();
    ~LoginWindow();
    LoginWindow(const LoginWindow&) = delete;
    LoginWindow& operator=(const LoginWindow&) = delete;

    void run();
    void on_login();
    void login_worker(const std::string& username, const std::string& password);
    void login_done(bool success);
    void on_closing();

    // The worker of the current or last login.
    struct LoginThread {
        std::shared_ptr<std::atomic<bool>> running;
        bool is_alive() const { return running && running->load(); }
    };

    QWidget* root = nullptr;
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    QLabel* status = nullptr;
    std::optional<LoginThread> login_thread;
    QPushButton* btn_login = nullptr;

    // True once the window has been closed (by the close button or after success).
    bool finished() const { return finished_; }

private:
    void create_widgets();
    void set_status(const QString& text);
    void end_loop();

    // The worker's body; it reaches the window only through a call posted to its
    // root widget, which is dropped once the window is gone.
    static void run_worker(const QPointer<QWidget>& target, LoginWindow* window, const std::string& username,
                           const std::string& password);
    QObject* close_filter_ = nullptr;
    WindowLoop* loop_ = nullptr; // while run() waits
    bool finished_ = false;
};

} // namespace censhuo::vornlogin
