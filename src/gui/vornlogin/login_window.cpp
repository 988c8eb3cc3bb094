#include "gui/vornlogin/login_window.h"

#include "base/util/detached_workers.h"
#include "base/util/pause.h"
#include "gui/message_boxes.h"
#include "gui/post_to.h"
#include "gui/vornlogin/vornlogin.h"
#include "gui/window_loop.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <thread>

namespace censhuo::vornlogin {

namespace {

// The window's close button goes to on_closing; the window itself decides
// whether and when it goes away.
class CloseFilter : public QObject {
public:
    CloseFilter(QObject* parent, std::function<void()> on_close)
        : QObject(parent), on_close_(std::move(on_close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            on_close_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_close_;
};

int char_width(const QWidget* widget, int chars)
{
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

} // namespace

LoginWindow::LoginWindow()
{
    create_widgets();
    close_filter_ = new CloseFilter(root, [this] { on_closing(); });
    root->installEventFilter(close_filter_);
}

LoginWindow::~LoginWindow()
{
    // A worker still running is abandoned: its result, posted to the root, is dropped.
    delete root;
}

void LoginWindow::create_widgets()
{
    root = new QWidget;
    root->setWindowTitle(QStringLiteral("登录"));
    root->setFixedSize(320, 200);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* user_label = new QLabel(QStringLiteral("用户名:"), root);
    username = new QLineEdit(root);
    username->setFixedWidth(char_width(username, 30));
    auto* pass_label = new QLabel(QStringLiteral("密码:"), root);
    password = new QLineEdit(root);
    password->setEchoMode(QLineEdit::Password);
    // Each typed character shows as "*" rather than the platform's bullet.
    password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    password->setFixedWidth(char_width(password, 30));
    status = new QLabel(QStringLiteral("请输入用户名和密码"), root);
    status->setStyleSheet(QStringLiteral("color: blue;"));
    btn_login = new QPushButton(QStringLiteral("登入"), root);
    btn_login->setFixedWidth(char_width(btn_login, 20));

    layout->addSpacing(15);
    layout->addWidget(user_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    layout->addWidget(username, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    layout->addWidget(pass_label, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    layout->addWidget(password, 0, Qt::AlignHCenter);
    layout->addSpacing(10); // 5 below the entry and 5 above the status
    layout->addWidget(status, 0, Qt::AlignHCenter);
    layout->addSpacing(15); // 5 below the status and 10 above the button
    layout->addWidget(btn_login, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addStretch(1);

    QObject::connect(btn_login, &QPushButton::clicked, root, [this] { on_login(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), root);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, root, [this] { on_login(); });
    }
}

void LoginWindow::set_status(const QString& text) { status->setText(text); }

void LoginWindow::run()
{
    if (!root)
        return;
    root->show();
    // The window stays when done (it only hides): end_loop ends the loop.
    WindowLoop loop(root);
    loop_ = &loop;
    if (!finished_)
        loop.exec();
    loop_ = nullptr;
    // The window goes with its loop, once.
    if (root) {
        root->hide();
    }
}

void LoginWindow::end_loop()
{
    finished_ = true;
    if (root)
        root->hide();
    if (loop_)
        loop_->end();
}

void LoginWindow::on_login()
{
    // A second login while one runs is not possible: the button is disabled,
    // and the Return key follows the button.
    if (!btn_login->isEnabled())
        return;
    const std::string user = username->text().trimmed().toStdString();
    const std::string pass = password->text().trimmed().toStdString();
    if (user.empty() || pass.empty()) {
        MessageBoxes::error(root, QStringLiteral("错误"), QStringLiteral("用户名和密码不能为空"));
        return;
    }
    btn_login->setEnabled(false);
    set_status(QStringLiteral("正在登入..."));
    LoginThread worker{std::make_shared<std::atomic<bool>>(true)};
    login_thread = worker;
    static DetachedWorkers logins;
    logins.start([this, user, pass, running = worker.running, target = QPointer<QWidget>(root)] {
        // The window may be gone by the time the login ends: its result is then dropped.
        run_worker(target, this, user, pass);
        running->store(false);
    });
}

void LoginWindow::login_worker(const std::string& user, const std::string& pass)
{
    run_worker(QPointer<QWidget>(root), this, user, pass);
}

void LoginWindow::run_worker(const QPointer<QWidget>& target, LoginWindow* window, const std::string& user,
                             const std::string& pass)
{
    auto [ok, page] = attempt_login(user, pass);
    if (page) {
        try {
            page->quit();
        } catch (...) {
        }
    }
    // The window owns its root widget: while the root lives, so does the window.
    post_to(target, [window, success = ok](QWidget*) { window->login_done(success); });
}

void LoginWindow::login_done(bool success)
{
    if (finished_)
        return;
    if (success) {
        set_status(QStringLiteral("登录成功，即将关闭窗口"));
        QTimer::singleShot(static_cast<int>(scaled(1.0) * 1000), root, [this] { end_loop(); });
        return;
    }
    btn_login->setEnabled(true);
    set_status(QStringLiteral("登录失败，请重试"));
    password->clear();
}

void LoginWindow::on_closing()
{
    if (finished_)
        return;
    if (login_thread && login_thread->is_alive()) {
        if (!MessageBoxes::ask_ok_cancel(root, QStringLiteral("确认"), QStringLiteral("登录正在进行中，确定要退出吗？")))
            return;
    }
    end_loop();
}

} // namespace censhuo::vornlogin
