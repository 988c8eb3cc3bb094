/*
 * Connects the saved collection schedule with the main window, the system tray and the worker
 * threads. A timer calls check, which polls the runner; a series it starts runs on a collection
 * worker, and its log lines and outcome come back through post_to to add_line and series_finished
 * on the GUI thread. reload builds a fresh runner from the saved settings, and has to be called
 * again for changed times to take effect. While a schedule is active, closing the main window can
 * leave the program in the tray, and quit_program is then the way to end it.
 */
#include "gui/schedule/schedule_controller.h"

#include "base/accounts/login_state.h"
#include "base/run/collection_run.h"
#include "base/run/tee_logger.h"
#include "base/util/console.h"
#include "gui/accounts/platform_window.h"
#include "gui/mainwindow/window_a.h"
#include "gui/message_boxes.h"
#include "gui/post_to.h"
#include "gui/schedule/schedule_window.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace censhuo {

namespace {

constexpr std::size_t kKeptLines = 300;

// The tray's picture: the program's first character on the main window's light green.
QIcon tray_icon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(QStringLiteral("seagreen")));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("岑"));
    // Ends painting first, so the pixmap is complete and no longer in use by the painter when the
    // icon takes it.
    painter.end();
    return QIcon(pixmap);
}

// fromStdString reads the bytes as UTF-8, so the Chinese texts passed in must be UTF-8 encoded.
QString u8(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// ---------------------------------------------------------------------------
// The notice window

TrayNotice::TrayNotice(const QString& title, const QString& text, int close_after_ms)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The notice deletes itself when closed, so a plain pointer kept to it would dangle
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Keeps the keyboard focus in whatever program the user is working in when the notice pops up.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without this a QWidget subclass does not paint the background and border given in its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(title);
    setObjectName(QStringLiteral("tray_notice"));
    setStyleSheet(QStringLiteral("#tray_notice { background: #fffff0; border: 1px solid #888; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(tray_icon().pixmap(24, 24));
    title_label = new QLabel(title, this);
    QFont bold = title_label->font();
    bold.setBold(true);
    title_label->setFont(bold);
    head->addWidget(icon);
    head->addWidget(title_label, 1);
    layout->addLayout(head);
    text_label = new QLabel(text, this);
    text_label->setWordWrap(true);
    // With no text interaction the label leaves mouse presses unhandled, so a click on the text
    // reaches mousePressEvent of the notice as well.
    text_label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(text_label);
    // The width is fixed before adjustSize so that the height fits the text wrapped at 360 pixels;
    // the placement below needs the final size.
    setFixedWidth(360);
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Bottom right corner, 16 pixels in, clear of the taskbar. For an available area of 1920 x
        // 1040 at the origin, right() is 1919 and x becomes 1919 - 360 - 16 = 1543.
        move(area.right() - width() - 16, area.bottom() - height() - 16);
    }
    // Zero or less leaves the notice open until it is clicked. The timer is bound to this widget,
    // so it does not fire after an earlier close has deleted it.
    if (close_after_ms > 0)
        QTimer::singleShot(close_after_ms, this, &QWidget::close);
}

void TrayNotice::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    close();
}

// ---------------------------------------------------------------------------
// The controller

ScheduleController::Environment& ScheduleController::environment()
{
    static Environment e;
    return e;
}

// The main window is the QObject parent: it deletes the controller with itself, and of() finds the
// controller among its direct children.
ScheduleController::ScheduleController(WindowA* main_window) : QObject(main_window), main_window_(main_window)
{
    setObjectName(QStringLiteral("schedule_controller"));
    // Its picture is drawn when it is first shown: the bold face it uses is not
    // loaded at all while no schedule is set.
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("岑朔电商管理 - 定时采集"));
    // Parented to the main window because setContextMenu does not take ownership of the menu.
    auto* menu = new QMenu(main_window);
    open_action = menu->addAction(QStringLiteral("打开"));
    quit_action = menu->addAction(QStringLiteral("退出"));
    connect(open_action, &QAction::triggered, this, &ScheduleController::show_main_window);
    connect(quit_action, &QAction::triggered, this, &ScheduleController::quit_program);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click arrives with another reason and is left to the context menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            show_main_window();
    });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ScheduleController::check);
    // Comes last because it starts the timer and shows the tray icon created above.
    reload();
}

ScheduleController::~ScheduleController() = default;

// Null when there is no window or when no controller has been created for it, so callers must
// check.
ScheduleController* ScheduleController::of(QWidget* main_window)
{
    return main_window ? main_window->findChild<ScheduleController*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool ScheduleController::tray_available() const
{
    const auto& available = environment().tray_available;
    return available ? available() : QSystemTrayIcon::isSystemTrayAvailable();
}

std::filesystem::path ScheduleController::store_folder() const
{
    const auto& folder = environment().store_folder;
    return folder ? folder() : platform_windows::default_store_folder();
}

void ScheduleController::reload()
{
    std::string problem;
    // A problem is only reported in the line list; the settings that were returned are used all
    // the same.
    settings_ = schedule::load_schedule_settings(&problem);
    if (!problem.empty())
        add_line("定时设置有误: " + problem);

    // A new runner starts from now: a time of the new schedule that has passed
    // already today is not made up. A series still running keeps running; the
    // new runner does not start another beside it.
    schedule::ScheduleRunner::Hooks hooks;
    // The hooks can outlive this controller while a worker finishes its series, so they hold a
    // guarded pointer instead of a bare this.
    QPointer<ScheduleController> self(this);
    hooks.prepare = [self](std::string& why_not) -> std::optional<schedule::ScheduledRun> {
        if (!self)
            return std::nullopt;
        // Read at each start and not once in reload, so a login or logout since then counts.
        const LoginState login = login_state();
        if (!login.is_logged_in) {
            why_not = "未登入 vorn 账号，请先登入";
            return std::nullopt;
        }
        // What is saved now: the window may have changed it since the timer started.
        const schedule::ScheduleSettings settings = schedule::load_schedule_settings();
        if (!settings.active()) {
            why_not = "定时设置已清除";
            return std::nullopt;
        }
        return schedule::ScheduledRun{schedule::scheduled_platforms(settings, self->store_folder()),
                                      login.logged_in_account, login.logged_in_password, settings.webhook};
    };
    // Any collection of this program (an account window's run, or the series of
    // an earlier schedule) holds the uploader and the service browser.
    hooks.other_run_going = [] { return platform_windows::collection_workers().running() > 0; };
    hooks.start_worker = [](std::function<void()> body) { platform_windows::collection_workers().start(std::move(body)); };
    hooks.entry = environment().entry;
    hooks.log = [self](const std::string& line) {
        // A line that came through a run's console tee is on the console already.
        if (!dynamic_cast<platform_windows::TeeLogger*>(std::cout.rdbuf()))
            console_line(line);
        // Log lines may come from a worker, while lines_ belongs to the GUI thread. The line is
        // captured by value because the caller's string may be gone when the queued call runs.
        post_to(self, [line](ScheduleController* c) { c->add_line(line); });
    };
    hooks.finished = [self](const schedule::ScheduledOutcome& outcome) {
        post_to(self, [outcome](ScheduleController* c) { c->series_finished(outcome); });
    };
    // The old runner is set aside because a series still going must stay reachable for
    // series_running and stop_series. If A is running and two reloads follow, the first stores A
    // in previous_running_; the second finds the idle B and leaves A there.
    auto previous = std::move(runner_);
    runner_ = std::make_unique<schedule::ScheduleRunner>(settings_.times, environment().clock, std::move(hooks));
    // The earlier runner's series (if any) ends on its own; its state is kept by the worker.
    if (previous && previous->running())
        previous_running_ = std::move(previous);

    if (settings_.active()) {
        timer_->start(environment().check_interval_ms);
        show_tray(tray_available());
    } else {
        timer_->stop();
        tray_->setVisible(false);
    }
    Q_EMIT changed();
}

// Counts a series begun by a runner that reload has since replaced, so a new schedule does not
// hide work still going on.
bool ScheduleController::series_running() const
{
    return (runner_ && runner_->running()) || (previous_running_ && previous_running_->running());
}

void ScheduleController::stop_series()
{
    if (!series_running())
        return;
    // Both are asked, since after a reload it is the earlier runner that may be at work.
    for (auto* runner : {runner_.get(), previous_running_.get()})
        if (runner)
            runner->request_stop();
    add_line("正在停止定时采集，将在下一个安全点停止...");
}

// A due time is noticed only at the next timer tick, so a start can be late by up to one check
// interval. Listeners hear changed only when tick() returns true.
void ScheduleController::check()
{
    if (runner_ && settings_.active() && runner_->tick())
        Q_EMIT changed();
}

// Empty when no schedule is active or the runner has no next time.
QString ScheduleController::next_run_text() const
{
    if (!settings_.active() || !runner_)
        return {};
    const auto next = runner_->next_due();
    return next ? next->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QStringList ScheduleController::recent_lines() const { return QStringList(lines_.begin(), lines_.end()); }

// Must run on the GUI thread. The stamp is the time at which the line arrives here, which for a
// worker's line can be slightly after it was written.
void ScheduleController::add_line(const std::string& line)
{
    const QString stamp = environment().clock().toString(QStringLiteral("MM-dd HH:mm:ss"));
    lines_.push_back(QLatin1Char('[') + stamp + QStringLiteral("] ") + u8(line));
    while (lines_.size() > kKeptLines)
        lines_.pop_front();
    Q_EMIT changed();
}

// Draws the icon on the first showing only; later calls just switch visibility.
void ScheduleController::show_tray(bool visible)
{
    if (visible && tray_->icon().isNull())
        tray_->setIcon(tray_icon());
    tray_->setVisible(visible);
}

// True tells the closing window that the program goes on in the tray; false lets the close end it.
bool ScheduleController::keep_running_on_close()
{
    // Without a tray there would be no way back to a hidden window: the program ends as usual.
    if (!settings_.active() || !tray_available())
        return false;
    // Shown before the message, because show_message uses the tray balloon only while the tray
    // icon is visible.
    show_tray(true);
    if (!told_about_tray_) {
        // The hint appears once per controller; later closes go to the tray without it.
        told_about_tray_ = true;
        show_message(QStringLiteral("岑朔电商管理仍在运行"),
                     QStringLiteral("已设置定时采集，程序在系统托盘中继续运行。右键托盘图标选择“退出”可结束程序。"));
    }
    return true;
}

std::pair<QString, QString> ScheduleController::finished_message(const schedule::ScheduledOutcome& outcome)
{
    const schedule::SeriesTotals t = schedule::totals(outcome.series);
    // Each arg() fills the lowest marker still left, so the calls must keep the order accounts,
    // records, succeeded, failed.
    QString text = QStringLiteral("账号 %1 个，采集 %2 条，成功 %3 个，失败 %4 个")
                       .arg(t.accounts)
                       .arg(t.records)
                       .arg(t.succeeded)
                       .arg(t.failed);
    if (t.not_finished)
        text += QStringLiteral("，已停止或未开始 %1 个").arg(t.not_finished);
    if (!t.need_person.empty()) {
        QStringList names;
        for (const auto& n : t.need_person)
            names << u8(n);
        text += QStringLiteral("\n需要人工登录: ") + names.join(QStringLiteral("、"));
    }
    return {outcome.stopped ? QStringLiteral("定时采集已停止") : QStringLiteral("定时采集结束"), text};
}

void ScheduleController::series_finished(const schedule::ScheduledOutcome& outcome)
{
    // Releases a replaced runner once its series is over. One that still reports running is kept,
    // and series_running asks it afresh each time.
    if (previous_running_ && !previous_running_->running())
        previous_running_.reset();
    const auto [title, text] = finished_message(outcome);
    show_message(title, text);
    Q_EMIT changed();
}

void ScheduleController::show_message(const QString& title, const QString& text)
{
    // Recorded before the way of showing is chosen, so it holds the latest message for the balloon
    // and the notice alike.
    last_message_ = {title, text};
    if (tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
        // Asks for 20000 ms, that is 20 seconds; the platform may show the balloon for a different
        // time.
        tray_->showMessage(title, text, tray_icon(), 20000);
        return;
    }
    // At most one notice stands at a time, as each is placed in the same corner and would cover
    // the last.
    if (notice_)
        notice_->close();
    notice_ = new TrayNotice(title, text);
    notice_->show();
}

void ScheduleController::show_main_window()
{
    if (!main_window_)
        return;
    // showNormal brings the window back from both the hidden and the minimized state; raise and
    // activateWindow then put it in front with the focus. A maximized window returns at its normal
    // size.
    main_window_->showNormal();
    main_window_->raise();
    main_window_->activateWindow();
}

void ScheduleController::quit_program()
{
    if (!main_window_)
        return;
    // Asks only while a series is running; answering No, or closing the box, leaves everything as
    // it was.
    if (series_running() &&
        !MessageBoxes::ask_yes_no(QPointer<QWidget>(main_window_.data()), QStringLiteral("退出"),
                                  QStringLiteral("定时采集正在进行，退出将中断本次采集。确定退出吗？")))
        return;
    tray_->setVisible(false);
    // Emitted directly instead of closing the window, because with a schedule set a close is
    // answered by keep_running_on_close and would leave the program in the tray.
    Q_EMIT main_window_->closed();
}

// Has to run before the main window is built, since start_schedule is called after its
// construction.
void install_schedule_actions()
{
    auto& actions = WindowA::actions();
    // The bare new does not leak: the window passed in becomes the parent and deletes the
    // controller.
    actions.start_schedule = [](WindowA& w) { new ScheduleController(&w); };
    actions.open_schedule = [](WindowA& w) { open_schedule_window(&w); };
    actions.keep_running_on_close = [](WindowA& w) {
        ScheduleController* c = ScheduleController::of(&w);
        // Without a controller the answer is false, and closing the window ends the program as
        // usual.
        return c && c->keep_running_on_close();
    };
}

} // namespace censhuo
