#include "gui/login/window_b.h"

#include "base/accounts/saved_login.h"
#include "base/accounts/login_state.h"
#include "gui/mainwindow/window_a.h"
#include "base/browser/browser_page.h"
#include "base/util/console.h"
#include "base/util/detached_workers.h"
#include "base/util/pause.h"
#include "base/util/settings.h"
#include "base/backoffice/browser_config.h"
#include "base/backoffice/vorn_site.h"
#include "base/util/login_text.h"
#include "gui/message_boxes.h"
#include "gui/post_to.h"

#include <QApplication>
#include <QEventLoop>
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

int chars_width(const QWidget* w, int chars)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

std::string first_chars(const std::string& utf8, int n)
{
    return QString::fromStdString(utf8).left(n).toStdString();
}

// A headless browser of the shell's launch profile, on a page of the back office.
// page receives the browser as soon as it runs, so the caller can quit it whatever
// happens next.
void open_service_page(std::shared_ptr<BrowserPage>& page, const std::string& path)
{
    // A setting that names no web address fails before any browser starts.
    const std::string url = vorn_site::service_url(path);
    page = BrowserPage::launch(get_chrome_options(true));
    // A page that does not load fails here: a form that was never there must not
    // read as a login that went through.
    page->get(url);
    pause(2);
}

// A failure of the quit is of no interest to the operator.
void quit_quietly(const std::shared_ptr<BrowserPage>& page)
{
    if (!page)
        return;
    try {
        page->quit();
    } catch (...) {
    }
}

} // namespace

bool login_refused(const std::string& url) { return vorn_site::login_refused_or_error(url); }

WindowB::WindowB(QWidget* main_window) : QWidget(main_window, Qt::Dialog)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("B窗口 - 登入"));
    resize(300, 250);

    auto saved = load_login_info();
    saved_account = saved.first;
    saved_password = saved.second;

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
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
    login_button->setEnabled(false);
    set_status(QStringLiteral("正在登入..."), "blue");
    repaint();
    login_workers().start([window = QPointer<WindowB>(this), account, password] { do_login(window, account, password); });
}

void WindowB::wait_for_workers() { login_workers().wait_idle(); }

void WindowB::do_login(QPointer<WindowB> window, std::string account, std::string password)
{
    // Posts only from here on: the main thread may wait for this hold in logout.
    auto headless = hold_headless_profile();
    std::shared_ptr<BrowserPage> page;
    try {
        open_service_page(page, vorn_site::kLoginPath);
        // Each field is filled only when found; the outcome is read from the URL.
        if (auto e = page->find(vorn_site::account_field())) {
            vorn_site::fill_field(e, account);
            pause(0.5);
        }
        if (auto e = page->find(vorn_site::password_field())) {
            vorn_site::fill_field(e, password);
            pause(0.5);
        }
        if (auto e = page->find(vorn_site::submit_button()))
            e.click();
        pause(3);
        std::string url = page->url();

        if (login_refused(url)) {
            post_to(window, [](WindowB* w) { w->set_status(QStringLiteral("账号密码错误，请重新登入"), "red"); });
            post_to(window, [](WindowB* w) { w->login_button->setEnabled(true); });
        } else {
            save_login_info(account, password);
            set_logged_in(account, password);
            post_to(window, [](WindowB* w) { w->set_status(QStringLiteral("登入成功！"), "green"); });
            post_to(window, [](WindowB* w) { w->close(); }, 1000);
        }
    } catch (const std::exception& e) {
        std::string error = e.what();
        console_line("登录异常详情: " + error);
        QString shown = QStringLiteral("登录异常: ") + QString::fromStdString(first_chars(error, 50));
        post_to(window, [shown](WindowB* w) { w->set_status(shown, "red"); });
        post_to(window, [](WindowB* w) { w->login_button->setEnabled(true); });
    }
    quit_quietly(page);
}

void open_window_b(QWidget* main_window, const std::function<void()>& after_login)
{
    QPointer<WindowB> dialog = new WindowB(main_window);
    QEventLoop loop;
    QObject::connect(dialog.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    if (dialog)
        loop.exec();
    if (is_logged_in() && after_login)
        after_login();
}

void logout(bool window_running, const std::function<bool()>& confirm, const std::function<void()>& after_logout)
{
    if (window_running && confirm && !confirm())
        return;
    set_logged_out();

    // A login under way finishes first (its worker never waits for this thread).
    auto headless = hold_headless_profile();
    std::shared_ptr<BrowserPage> page;
    try {
        open_service_page(page, vorn_site::kLogoutPath);
    } catch (const std::exception& e) {
        console_line(std::string("退出登录时发生异常: ") + e.what());
    }
    quit_quietly(page);
    if (after_logout)
        after_logout();
}

void install_login_actions()
{
    auto& actions = WindowA::actions();
    actions.open_window_b = [](WindowA& main_window) {
        QPointer<WindowA> w(&main_window);
        open_window_b(&main_window, [w] {
            if (w) {
                w->update_account_display();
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
