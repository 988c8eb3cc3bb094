#pragma once
// WindowB: the dialog in which the operator logs in to the vorn back office.
// The login itself (a headless browser, the form, the URL that decides) is
// base/backoffice/operator_login.h, run by a worker; the dialog only shows its
// outcome. The worker never touches widgets: it posts to the GUI thread, and posts
// for a dialog that is gone are dropped.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace censhuo {

class WindowB : public QWidget {
    Q_OBJECT
public:
    // Builds and shows the dialog, transient for the main window, without an input grab.
    explicit WindowB(QWidget* main_window);

    std::string saved_account;
    std::string saved_password;
    QLabel* label_account = nullptr;
    QLineEdit* entry_account = nullptr;
    QLabel* label_password = nullptr;
    QLineEdit* entry_password = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* login_button = nullptr;

    void login();
    void perform_login(const std::string& account, const std::string& password);
    // The worker body, on a background thread.
    static void do_login(QPointer<WindowB> window, std::string account, std::string password);

    void set_status(const QString& text, const char* colour);

    // Tests wait for the worker of the last login to end.
    static void wait_for_workers();
};

// The login button's action: opens the dialog and waits, while the main window keeps
// handling events, until the dialog is destroyed; then, if logged in, runs after_login
// (the main window refreshes its account line and enables its buttons).
void open_window_b(QWidget* main_window, const std::function<void()>& after_login);

// The logout button's action. confirm asks the yes/no question when a platform
// window is open; then log_out_of_back_office, and after_logout refreshes the
// account line and disables the buttons.
void logout(bool window_running, const std::function<bool()>& confirm, const std::function<void()>& after_logout);

// Gives the main window's "登入" and "退出登入" buttons these actions.
void install_login_actions();

} // namespace censhuo
