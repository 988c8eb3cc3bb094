/*
 * Builds the main window and lets it run one platform window at a time. A click on a platform
 * button checks the login and window_running, sets that flag, and starts a detached thread that
 * looks up the module's entry by name and calls it. When the call ends, the thread posts
 * on_subwindow_closed to the GUI thread, which clears the flag and enables the buttons if someone
 * is logged in. The remaining buttons go through the table returned by actions(), which other code
 * fills; an empty slot makes its button do nothing.
 */
#include "gui/mainwindow/window_a.h"

#include "base/util/detached_workers.h"
#include "base/accounts/login_state.h"
#include "gui/message_boxes.h"
#include "app/version.h"
#include "base/modules/module_entries.h"
#include "base/modules/module_registry.h"
#include "gui/post_to.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <thread>

namespace censhuo {
namespace {

// One platform cell of the grid: its window's entry and the texts of its error boxes.
template <class Sig>
struct PlatformCell {
    // Carries the module to look up as well as the function's signature, so Sig fixes which
    // arguments the thread body has to pass.
    Entry<Sig> entry;
    const char* missing_text;
    const char* failure_text; // followed by the failure's own text
};

// This entry takes no arguments, so run_tb_window passes no login; the two below take the account
// and password and go through run_account_window.
constexpr PlatformCell<void()> kTaobao{entries::tbopen, "无法加载淘宝模块", "淘宝窗口运行失败: "};
constexpr PlatformCell<entries::AccountWindowEntry> kPinduoduo{entries::pdd_window, "无法加载拼多多模块",
                                                                "拼多多窗口运行失败: "};
constexpr PlatformCell<entries::AccountWindowEntry> kDouyin{entries::dy_window, "无法加载抖音模块",
                                                             "抖音窗口运行失败: "};

// The palette colour alone is not enough: without autoFillBackground a child widget leaves its
// background to the parent, and the colour would not show.
void fill_background(QWidget* w, const char* colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(QString::fromLatin1(colour)));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QFrame* raised_cell(QWidget* parent)
{
    auto* cell = new QFrame(parent);
    cell->setFrameStyle(QFrame::Panel | QFrame::Raised);
    cell->setLineWidth(1);
    return cell;
}

QLabel* top_label(QWidget* cell, QVBoxLayout* layout, const QString& text)
{
    auto* label = new QLabel(text, cell);
    layout->addWidget(label, 0, Qt::AlignTop | Qt::AlignHCenter);
    return label;
}

// The common thread body: find the entry by name, call it, report what went wrong
// in a box owned by the main window (this thread waits for it), then report closed.
template <class Sig, class Call>
void run_platform_window(const PlatformCell<Sig>& cell, const QPointer<QWidget>& main_window, Call&& call)
{
    // Failures are caught here so that control still reaches the post at the end. An exception
    // that got past it would leave window_running set and the platform buttons disabled.
    try {
        std::function<Sig> entry;
        // entry stays empty when the module cannot be had, and the missing_text box follows. A
        // module that loads but throws while running ends in a catch below, with failure_text and
        // the reason.
        if (ModulePtr module = ModuleRegistry::instance().handle(cell.entry.module))
            entry = module->entry(cell.entry);
        if (entry)
            call(entry);
        else
            MessageBoxes::error(main_window, QStringLiteral("错误"), QString::fromUtf8(cell.missing_text));
    } catch (const std::exception& e) {
        MessageBoxes::error(main_window, QStringLiteral("错误"),
                            QString::fromUtf8(cell.failure_text) + QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBoxes::error(main_window, QStringLiteral("错误"),
                            QString::fromUtf8(cell.failure_text) + QStringLiteral("未知错误"));
    }
    // Posted because on_subwindow_closed changes widgets, which belong to the GUI thread. It comes
    // after any error box has been answered, so the buttons stay off while that box is open.
    post_to(main_window, [](QWidget* w) {
        // The pointer is passed around as a plain QWidget, so the cast finds the main window
        // again; another kind of widget is ignored.
        if (auto* main = qobject_cast<WindowA*>(w))
            main->on_subwindow_closed();
    });
}

void run_account_window(const PlatformCell<entries::AccountWindowEntry>& cell, const QPointer<QWidget>& main_window)
{
    // The login values as they are when this thread starts, read under the lock.
    const LoginState login = login_state();
    // Capturing login by reference works because run_platform_window makes the call before it
    // returns. A later logout or login does not change the values this window was opened with.
    run_platform_window(cell, main_window, [&](const std::function<entries::AccountWindowEntry>& open) {
        open(login.logged_in_account, login.logged_in_password);
    });
}

} // namespace

// One table for all main windows, made on the first call. after_construction and start_schedule
// are read inside the constructor, so they must be filled in before a WindowA is made; the others
// are looked up at each use.
WindowA::Actions& WindowA::actions()
{
    static Actions a;
    return a;
}

WindowA::WindowA(QWidget* parent) : QWidget(parent)
{
    // Title and size.
    setWindowTitle(QStringLiteral("岑朔电商管理  v") + QString::fromLatin1(APP_VERSION));
    resize(700, 600);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Built in this order, which is also the order of the widgets' focus chain.
    build_frames(root);
    build_button_column(root);
    // The two fill steps lay out their cells inside the frames from build_frames, and
    // connect_buttons needs the buttons from build_button_column, so those two have to run first.
    fill_menu_strip();
    fill_platform_grid();
    connect_buttons();

    // The account line as the login state has it; no platform window yet.
    update_account_display();
    window_running = false;

    // The hooks come last, when the widgets exist, the signals are connected and window_running
    // has its starting value.
    if (actions().after_construction)
        actions().after_construction(*this);
    if (actions().start_schedule)
        actions().start_schedule(*this);
}

void WindowA::build_frames(QHBoxLayout* root)
{
    // The light blue strip on the left: its requested width, the full height.
    left_frame = new QFrame(this);
    left_frame->setObjectName(QStringLiteral("left_frame"));
    left_frame->setFixedWidth(100);
    fill_background(left_frame, "lightblue");
    root->addWidget(left_frame);

    // The light green platform grid takes the space that is left over.
    right_frame = new QFrame(this);
    right_frame->setObjectName(QStringLiteral("right_frame"));
    right_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    fill_background(right_frame, "lightgreen");
    root->addWidget(right_frame, 1);
}

void WindowA::build_button_column(QHBoxLayout* root)
{
    // The button column to the right of the two frames.
    auto* column = new QWidget(this);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);
    root->addWidget(column);

    auto* button_row = new QWidget(column);
    auto* row_layout = new QHBoxLayout(button_row);
    row_layout->setContentsMargins(5, 10, 5, 10);
    row_layout->setSpacing(10);
    setting_button = new QPushButton(QStringLiteral("谷歌浏览器"), button_row);
    setting_button->setObjectName(QStringLiteral("setting_button"));
    update_button = new QPushButton(QStringLiteral("检查更新"), button_row);
    update_button->setObjectName(QStringLiteral("update_button"));
    row_layout->addWidget(setting_button);
    row_layout->addWidget(update_button);
    column_layout->addWidget(button_row);

    label_account = new QLabel(QStringLiteral("账号："), column);
    label_account->setObjectName(QStringLiteral("label_account"));
    login_button = new QPushButton(QStringLiteral("登入"), column);
    login_button->setObjectName(QStringLiteral("login_button"));
    logout_button = new QPushButton(QStringLiteral("退出登入"), column);
    logout_button->setObjectName(QStringLiteral("logout_button"));
    history_button = new QPushButton(QStringLiteral("历史记录"), column);
    history_button->setObjectName(QStringLiteral("history_button"));
    schedule_button = new QPushButton(QStringLiteral("定时采集"), column);
    schedule_button->setObjectName(QStringLiteral("schedule_button"));
    // The casts give the braced list a single element type, without which the loop does not
    // compile. Each widget gets 10 pixels above and below, so neighbours are 20 apart.
    for (QWidget* w : {static_cast<QWidget*>(label_account), static_cast<QWidget*>(login_button),
                       static_cast<QWidget*>(logout_button), static_cast<QWidget*>(history_button),
                       static_cast<QWidget*>(schedule_button)}) {
        column_layout->addSpacing(10);
        column_layout->addWidget(w, 0, Qt::AlignHCenter);
        column_layout->addSpacing(10);
    }
    // Takes up the spare height, which keeps the buttons together at the top.
    column_layout->addStretch(1);
}

void WindowA::fill_menu_strip()
{
    // The menu cells of the left strip; they have no actions.
    auto* left_grid = new QGridLayout(left_frame);
    left_grid->setContentsMargins(0, 0, 0, 0);
    left_grid->setSpacing(0);
    const QString menu[] = {QStringLiteral("首页"), QStringLiteral("微信"), QStringLiteral("客服")};
    for (int row = 0; row < 3; ++row) {
        QFrame* cell = raised_cell(left_frame);
        auto* cell_layout = new QVBoxLayout(cell);
        top_label(cell, cell_layout, menu[row]);
        cell_layout->addStretch(1);
        left_grid->addWidget(cell, row, 0);
        // Equal stretch factors share the spare height evenly among the three cells.
        left_grid->setRowStretch(row, 1);
    }
    left_grid->setColumnStretch(0, 1);
}

void WindowA::fill_platform_grid()
{
    // The 3 x 3 platform grid: row 0 holds the three platforms, rows 1 and 2 are empty.
    auto* right_grid = new QGridLayout(right_frame);
    right_grid->setContentsMargins(0, 0, 0, 0);
    right_grid->setSpacing(0);
    struct Platform {
        QString label;
        QString button;
        // Address of the WindowA field that receives the button, so one loop can fill three
        // different fields.
        QPushButton** member;
        const char* object_name;
        void (WindowA::*handler)();
    };
    // Indexed by column in the loop below, so the order here is the order on screen, and there
    // must be an entry for each of the three columns.
    const Platform platforms[] = {
        {QStringLiteral("淘宝"), QStringLiteral("打开tb窗口"), &open_c_button, "open_c_button", &WindowA::open_window_c},
        {QStringLiteral("vu"), QStringLiteral("打开pdd窗口"), &open_pdd_button, "open_pdd_button",
         &WindowA::open_pdd_window},
        {QStringLiteral("抖音"), QStringLiteral("打开dy窗口"), &open_dy_button, "open_dy_button",
         &WindowA::open_dy_window},
    };
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            QFrame* cell = raised_cell(right_frame);
            right_grid->addWidget(cell, row, col);
            // Rows 1 and 2 keep just the raised frame, which holds their place in the grid.
            if (row != 0)
                continue;
            const Platform& p = platforms[col];
            auto* cell_layout = new QVBoxLayout(cell);
            top_label(cell, cell_layout, p.label);
            auto* button = new QPushButton(p.button, cell);
            button->setObjectName(QString::fromLatin1(p.object_name));
            // Nobody can open a platform before logging in; enable_all_buttons turns the button on
            // afterwards.
            button->setEnabled(false);
            cell_layout->addSpacing(10);
            cell_layout->addWidget(button, 0, Qt::AlignHCenter);
            cell_layout->addSpacing(10);
            cell_layout->addStretch(1);
            *p.member = button;
            connect(button, &QPushButton::clicked, this, p.handler);
        }
    }
    // Latin and Chinese labels differ in height; keep the three buttons on one line.
    int label_height = 0;
    // The first pass finds the tallest label, the second gives that height to all of them: with
    // hints of 15 and 17, each label gets at least 17. findChildren also searches inside the
    // cells, which is where the labels are.
    for (QLabel* l : right_frame->findChildren<QLabel*>())
        label_height = std::max(label_height, l->sizeHint().height());
    for (QLabel* l : right_frame->findChildren<QLabel*>())
        l->setMinimumHeight(label_height);
    for (int i = 0; i < 3; ++i) {
        right_grid->setRowStretch(i, 1);
        right_grid->setColumnStretch(i, 1);
    }
}

// Needs the buttons to exist already. The three platform buttons are not here, since
// fill_platform_grid connects each one as it makes it.
void WindowA::connect_buttons()
{
    connect(setting_button, &QPushButton::clicked, this, &WindowA::open_browser_setting);
    connect(update_button, &QPushButton::clicked, this, &WindowA::check_update_manual);
    connect(login_button, &QPushButton::clicked, this, &WindowA::open_window_b);
    connect(logout_button, &QPushButton::clicked, this, &WindowA::logout);
    connect(history_button, &QPushButton::clicked, this, &WindowA::open_history);
    connect(schedule_button, &QPushButton::clicked, this, &WindowA::open_schedule);
}

WindowA::~WindowA() = default;

// Works on one copy of the login state, so the flag and the account belong together. The label
// does not follow the state by itself: call this after each login or logout. Logged out, just the
// caption remains.
void WindowA::update_account_display()
{
    const LoginState login = login_state();
    QString text = QStringLiteral("账号：");
    if (login.is_logged_in)
        text += QString::fromStdString(login.logged_in_account);
    label_account->setText(text);
}

// Covers the platform buttons alone; login, logout, history, schedule and settings stay usable
// while a platform window is open.
void WindowA::disable_all_buttons()
{
    open_c_button->setEnabled(false);
    open_pdd_button->setEnabled(false);
    open_dy_button->setEnabled(false);
}

void WindowA::enable_all_buttons()
{
    // Both conditions count because callers know just one of them. After a logout with a platform
    // window open, closing that window leaves the buttons off; after a new login with it still
    // open, they wait for it to close.
    if (!is_logged_in() || window_running)
        return;
    open_c_button->setEnabled(true);
    open_pdd_button->setEnabled(true);
    open_dy_button->setEnabled(true);
}

// Runs on the GUI thread and returns at once, while body runs on the worker. The checks repeat
// what the disabled buttons already prevent, so the one-window rule also holds for a direct call.
void WindowA::open_platform_window(void (*body)(QPointer<QWidget>))
{
    if (!is_logged_in()) {
        MessageBoxes::warning(this, QStringLiteral("警告"), QStringLiteral("请先登入！"));
        return;
    }
    if (window_running) {
        MessageBoxes::warning(this, QStringLiteral("警告"), QStringLiteral("请先关闭当前打开的窗口！"));
        return;
    }
    // Set here, before the thread starts, rather than by the thread itself, so a second click
    // handled right afterwards already finds it set.
    window_running = true;
    disable_all_buttons();
    // Detached: a platform window still open when the main window closes ends with the program.
    static DetachedWorkers platform_windows;
    // The worker gets a QPointer instead of this, because it may outlive the main window; its
    // closing report then has no window to go to.
    platform_windows.start([body, main_window = QPointer<QWidget>(this)] { body(main_window); });
}

void WindowA::open_window_c() { open_platform_window(&WindowA::run_tb_window); }
void WindowA::open_pdd_window() { open_platform_window(&WindowA::run_pdd_window); }
void WindowA::open_dy_window() { open_platform_window(&WindowA::run_dy_window); }

void WindowA::run_tb_window(QPointer<QWidget> main_window)
{
    run_platform_window(kTaobao, main_window, [](const std::function<void()>& open) { open(); });
}

void WindowA::run_pdd_window(QPointer<QWidget> main_window) { run_account_window(kPinduoduo, main_window); }

void WindowA::run_dy_window(QPointer<QWidget> main_window) { run_account_window(kDouyin, main_window); }

void WindowA::on_subwindow_closed()
{
    // The flag has to be cleared first, as enable_all_buttons returns early while it is set.
    window_running = false;
    enable_all_buttons();
}

// The login dialog provides these two.
void WindowA::open_window_b()
{
    // An empty std::function throws when called, so each of these forwarders tests its slot first.
    if (actions().open_window_b)
        actions().open_window_b(*this);
}

void WindowA::logout()
{
    if (actions().logout)
        actions().logout(*this);
}

// The browser settings window provides this one.
void WindowA::open_browser_setting()
{
    if (actions().open_browser_setting)
        actions().open_browser_setting(*this);
}

// The update check provides these two.
void WindowA::check_update_manual()
{
    if (actions().check_update_manual)
        actions().check_update_manual(*this);
}

void WindowA::check_update_on_startup()
{
    if (actions().check_update_on_startup)
        actions().check_update_on_startup(*this);
}

// The history window provides this one.
void WindowA::open_history()
{
    if (actions().open_history)
        actions().open_history(*this);
}

// The schedule window provides this one.
void WindowA::open_schedule()
{
    if (actions().open_schedule)
        actions().open_schedule(*this);
}

void WindowA::closeEvent(QCloseEvent* event)
{
    // While a schedule is set the program stays in the system tray; its "退出" ends it.
    if (actions().keep_running_on_close && actions().keep_running_on_close(*this)) {
        // Ignoring the event keeps the window alive, and returning without closed() keeps the
        // program running, since run_desktop quits on that signal.
        event->ignore();
        hide();
        return;
    }
    // Nothing is asked before closing.
    event->accept();
    // This ends the program: run_desktop turns off quitting with the last window and connects this
    // signal to quit, queued, so the handler finishes first.
    Q_EMIT closed();
}

} // namespace censhuo
