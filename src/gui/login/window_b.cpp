/*
 * Shows the login dialog and carries an attempt from its fields to a background worker and back.
 * login() reads the fields, perform_login() refuses unusable input or starts do_login() on a
 * worker, and do_login() posts the outcome to the GUI thread, where it becomes a status line and
 * either a usable button or a closing dialog. The functions at the end put the dialog and the
 * logout into the main window's action table and bring that window's buttons in line with the
 * login state.
 */
#include "gui/login/window_b.h"

#include "base/accounts/saved_login.h"
#include "base/accounts/login_state.h"
#include "gui/mainwindow/window_a.h"
#include "base/util/detached_workers.h"
#include "base/backoffice/operator_login.h"
#include "base/util/login_text.h"
#include "gui/message_boxes.h"
#include "gui/post_to.h"
#include "gui/window_loop.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>


namespace censhuo {
namespace {

// Login attempts outlive their dialog; tests wait for the last one.
DetachedWorkers& login_workers()
{
    static DetachedWorkers workers;
    return workers;
}

// Pixels for that many zeros in the widget's own font, plus 12: with a zero 8 pixels wide, 30
// characters give 252.
int chars_width(const QWidget* w, int chars)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

// Cuts through QString, so n counts UTF-16 units; a cut by bytes could split a Chinese character,
// which takes three in UTF-8.
std::string first_chars(const std::string& utf8, int n)
{
    return QString::fromStdString(utf8).left(n).toStdString();
}

} // namespace

WindowB::WindowB(QWidget* main_window) : QWidget(main_window, Qt::Dialog)
{
    // close() has to destroy the dialog, because open_window_b waits for its destruction; a merely
    // hidden dialog would keep it waiting.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("B窗口 - 登入"));
    resize(300, 250);

    auto saved = load_login_info();
    saved_account = saved.first;
    saved_password = saved.second;

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // Pads above and below; as the layout spacing is 0, neighbouring pads add up, so the status
    // line and the button are 5 + 10 = 15 apart.
    auto add = [layout](QWidget* w, int pad) {
        layout->addSpacing(pad);
        layout->addWidget(w, 0, Qt::AlignHCenter);
        layout->addSpacing(pad);
    };

    label_account = new QLabel(QStringLiteral("vorn账号："), this);
    entry_account = new QLineEdit(this);
    entry_account->setFixedWidth(chars_width(entry_account, 30));
    label_password = new QLabel(QStringLiteral("vorn密码："), this);
    entry_password = new QLineEdit(this);
    entry_password->setFixedWidth(chars_width(entry_password, 30));
    entry_password->setEchoMode(QLineEdit::Password);
    // Shown as "*" for every character, whatever the style's default mask.
    entry_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    status_label = new QLabel(QString(), this);
    status_label->setStyleSheet(QStringLiteral("color: red;"));
    login_button = new QPushButton(QStringLiteral("登入"), this);
    login_button->setFixedWidth(chars_width(login_button, 20));

    add(label_account, 5);
    add(entry_account, 5);
    add(label_password, 5);
    add(entry_password, 5);
    add(status_label, 5);
    add(login_button, 10);
    layout->addStretch(1);

    if (!saved_account.empty())
        entry_account->setText(QString::fromStdString(saved_account));
    if (!saved_password.empty())
        entry_password->setText(QString::fromStdString(saved_password));

    connect(login_button, &QPushButton::clicked, this, &WindowB::login);

    show();
    if (!saved_account.empty() && !saved_password.empty())
        login_button->setFocus();
    else
        entry_account->setFocus();
}

// Replaces the whole style sheet, so the previous colour goes. Call it on the GUI thread; the
// worker reaches it through post_to.
void WindowB::set_status(const QString& text, const char* colour)
{
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void WindowB::login()
{
    std::string account = entry_account->text().toStdString();
    std::string password = entry_password->text().toStdString();
    if (account.empty() || password.empty()) {
        set_status(QStringLiteral("请输入账号和密码！"), "red");
        return;
    }
    perform_login(account, password);
}

void WindowB::perform_login(const std::string& account, const std::string& password)
{
    // Refused before the browser starts, typed or saved alike.
    if (const auto refused = login_text::refusal({{"账号", account}, {"密码", password}})) {
        set_status(QString::fromStdString(*refused), "red");
        return;
    }
    // Keeps a second click from starting a parallel attempt. do_login enables it again after a
    // refusal or failure; after a success it stays disabled until the dialog closes.
    login_button->setEnabled(false);
    set_status(QStringLiteral("正在登入..."), "blue");
    repaint();
    // The closure holds its own copies of both strings, since login()'s locals are gone while the
    // worker still runs.
    login_workers().start([window = QPointer<WindowB>(this), account, password] { do_login(window, account, password); });
}

void WindowB::wait_for_workers() { login_workers().wait_idle(); }

void WindowB::do_login(QPointer<WindowB> window, std::string account, std::string password)
{
    // Called while the browser still runs, as soon as the outcome is known.
    log_in_to_back_office(account, password, [&window](const LoginOutcome& outcome) {
        switch (outcome.kind) {
        case LoginOutcome::Kind::Refused:
            post_to(window, [](WindowB* w) { w->set_status(QStringLiteral("账号密码错误，请重新登入"), "red"); });
            post_to(window, [](WindowB* w) { w->login_button->setEnabled(true); });
            return;
        case LoginOutcome::Kind::LoggedIn:
            post_to(window, [](WindowB* w) { w->set_status(QStringLiteral("登入成功！"), "green"); });
            // Closing destroys the dialog, which ends the wait in open_window_b and lets
            // after_login run.
            post_to(window, [](WindowB* w) { w->close(); }, 1000);
            return;
        case LoginOutcome::Kind::Failed: {
            // Built here and captured by value, so the post does not depend on outcome, which is
            // just a reference inside this callback.
            QString shown = QStringLiteral("登录异常: ") + QString::fromStdString(first_chars(outcome.error, 50));
            post_to(window, [shown](WindowB* w) { w->set_status(shown, "red"); });
            post_to(window, [](WindowB* w) { w->login_button->setEnabled(true); });
            return;
        }
        }
    });
}

void open_window_b(QWidget* main_window, const std::function<void()>& after_login)
{
    WindowLoop(new WindowB(main_window)).exec();
    // Asks the login state, not the dialog: an operator already logged in who just closes the
    // dialog gets after_login too.
    if (is_logged_in() && after_login)
        after_login();
}

void logout(bool window_running, const std::function<bool()>& confirm, const std::function<void()>& after_logout)
{
    // Without a running window or a confirm function nothing is asked. A "no" returns before any
    // state has changed.
    if (window_running && confirm && !confirm())
        return;
    // Has to come before after_logout, which redraws the account line from the login state.
    log_out_of_back_office();
    if (after_logout)
        after_logout();
}

void install_login_actions()
{
    auto& actions = WindowA::actions();
    actions.open_window_b = [](WindowA& main_window) {
        // Events keep running while the dialog is open, so the main window may be gone by the time
        // the callback runs; the QPointer is null then.
        QPointer<WindowA> w(&main_window);
        open_window_b(&main_window, [w] {
            if (w) {
                w->update_account_display();
                // Does nothing while a platform window from an earlier login is still open;
                // on_subwindow_closed enables the buttons later.
                w->enable_all_buttons();
            }
        });
    };
    // An open platform window keeps window_running set until it reports closed,
    // so a second collection can never start beside a running one.
    actions.logout = [](WindowA& main_window) {
        QPointer<WindowA> w(&main_window);
        logout(
            main_window.window_running,
            [w] {
                return MessageBoxes::ask_yes_no(QPointer<QWidget>(w.data()), QStringLiteral("确认"),
                                                QStringLiteral("当前有窗口正在运行，退出登录会关闭这些窗口，确定要退出吗？"));
            },
            [w] {
                if (w) {
                    w->update_account_display();
                    w->disable_all_buttons();
                }
            });
    };
}

} // namespace censhuo
