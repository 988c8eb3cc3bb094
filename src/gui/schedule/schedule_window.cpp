/*
 * Edits the daily schedule and hands it to the schedule controller. The widgets hold a draft:
 * adding or removing a time only changes the list, and nothing takes effect until save() has
 * checked the draft, written the settings and had the controller reload them. News comes back
 * through the controller's changed signal, which makes refresh() redraw the next run, the running
 * state and the recent lines. The controller may be absent; the window then works on the stored
 * settings alone and shows no next run.
 */
#include "gui/schedule/schedule_window.h"

#include "base/schedule/schedule_settings.h"
#include "base/schedule/series_scheduler.h"
#include "gui/schedule/schedule_controller.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace censhuo {

namespace {

QString u8(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Both fill steps at the end write into the widgets, so they come after all of these exist.
// Qt::Window gives a window of its own that is still a child of the parent, which is how
// open_schedule_window finds it again.
ScheduleWindow::ScheduleWindow(QWidget* parent, ScheduleController* controller)
    : QWidget(parent, Qt::Window), controller_(controller)
{
    // Closing deletes the window along with any unsaved draft; the next opening builds a new one
    // from the settings.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("schedule_window"));
    setWindowTitle(QStringLiteral("定时采集"));
    resize(520, 640);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);

    auto* intro = new QLabel(QStringLiteral("到设定的时间，自动对所选平台的全部已保存账号执行“全部采集”。"), this);
    intro->setWordWrap(true);
    root->addWidget(intro);

    // The daily times.
    auto* times_box = new QGroupBox(QStringLiteral("每天采集时间"), this);
    auto* times_layout = new QHBoxLayout(times_box);
    time_list = new QListWidget(times_box);
    time_list->setObjectName(QStringLiteral("time_list"));
    time_list->setMaximumHeight(110);
    times_layout->addWidget(time_list, 1);
    auto* time_buttons = new QVBoxLayout;
    time_edit = new QTimeEdit(QTime(8, 0), times_box);
    time_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    add_button = new QPushButton(QStringLiteral("添加时间"), times_box);
    remove_button = new QPushButton(QStringLiteral("删除所选时间"), times_box);
    time_buttons->addWidget(time_edit);
    time_buttons->addWidget(add_button);
    time_buttons->addWidget(remove_button);
    time_buttons->addStretch(1);
    times_layout->addLayout(time_buttons);
    root->addWidget(times_box);

    // The platforms.
    auto* platform_box = new QGroupBox(QStringLiteral("采集平台（使用各平台窗口中保存的账号）"), this);
    auto* platform_layout = new QHBoxLayout(platform_box);
    pdd_box = new QCheckBox(QStringLiteral("拼多多"), platform_box);
    dy_box = new QCheckBox(QStringLiteral("抖音"), platform_box);
    platform_layout->addWidget(pdd_box);
    platform_layout->addWidget(dy_box);
    platform_layout->addStretch(1);
    root->addWidget(platform_box);

    // The webhook.
    auto* notify_box = new QGroupBox(QStringLiteral("采集结果通知（可选）"), this);
    auto* notify_layout = new QVBoxLayout(notify_box);
    webhook_entry = new QLineEdit(notify_box);
    webhook_entry->setObjectName(QStringLiteral("webhook_entry"));
    webhook_entry->setPlaceholderText(QStringLiteral("群机器人 Webhook 地址，以 http:// 或 https:// 开头"));
    notify_layout->addWidget(webhook_entry);
    auto* notify_hint = new QLabel(
        QStringLiteral("每次采集结束后发送账号数、采集条数、成功与失败数及需要人工登录的账号；不会发送密码、验证码或 Cookie。"),
        notify_box);
    notify_hint->setWordWrap(true);
    notify_layout->addWidget(notify_hint);
    root->addWidget(notify_box);

    // The rules, in plain words.
    rules_label = new QLabel(QStringLiteral("说明：\n"
                                            "• 到时如果上一次采集还在进行，这个时间不会排队，也不会在采集结束后补采。\n"
                                            "• 程序未运行（或电脑休眠）时错过的时间不会补采，等下一个时间再采集。\n"
                                            "• 定时采集需要已登入 vorn 账号；设置定时后关闭主窗口，程序会留在系统托盘中继续运行，"
                                            "从托盘菜单“退出”才会结束程序。"),
                             this);
    rules_label->setObjectName(QStringLiteral("rules_label"));
    rules_label->setWordWrap(true);
    root->addWidget(rules_label);

    next_label = new QLabel(this);
    next_label->setObjectName(QStringLiteral("next_label"));
    root->addWidget(next_label);
    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setWordWrap(true);
    root->addWidget(status_label);

    auto* recent_caption = new QLabel(QStringLiteral("定时采集记录："), this);
    root->addWidget(recent_caption);
    recent_pane = new QPlainTextEdit(this);
    recent_pane->setReadOnly(true);
    recent_pane->setObjectName(QStringLiteral("recent_pane"));
    root->addWidget(recent_pane, 1);

    auto* buttons = new QHBoxLayout;
    stop_button = new QPushButton(QStringLiteral("停止定时采集"), this);
    stop_button->setEnabled(false);
    buttons->addWidget(stop_button);
    save_button = new QPushButton(QStringLiteral("保存"), this);
    clear_button = new QPushButton(QStringLiteral("清除定时"), this);
    close_button = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(clear_button);
    buttons->addWidget(close_button);
    root->addLayout(buttons);

    // stop_series only asks for a stop, so the button goes grey at once, before the series has
    // ended. refresh() later sets it from whether a series still runs.
    connect(stop_button, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->stop_series();
        stop_button->setEnabled(false);
    });
    connect(add_button, &QPushButton::clicked, this, [this] { add_time(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_time(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(clear_button, &QPushButton::clicked, this, [this] { clear_schedule(); });
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    // With this window as the connection's context, Qt drops the connection when the window is
    // deleted, so a later signal cannot reach it.
    if (controller_)
        connect(controller_, &ScheduleController::changed, this, [this] { refresh(); });

    show_settings();
    refresh();
}

void ScheduleWindow::show_settings()
{
    // The controller's settings are the ones in force; the stored ones are read only when there is
    // no controller.
    const schedule::ScheduleSettings s = controller_ ? controller_->settings() : schedule::load_schedule_settings();
    time_list->clear();
    for (const QTime& t : s.times)
        time_list->addItem(u8(schedule::time_text(t)));
    pdd_box->setChecked(s.pdd);
    dy_box->setChecked(s.dy);
    webhook_entry->setText(u8(s.webhook));
}

void ScheduleWindow::add_time()
{
    const QString text = time_edit->time().toString(QStringLiteral("HH:mm"));
    if (!time_list->findItems(text, Qt::MatchExactly).isEmpty()) {
        set_status(QStringLiteral("时间 %1 已在列表中").arg(text), QStringLiteral("orange"));
        return;
    }
    // Kept in the order of the day.
    int row = 0;
    // Zero-padded HH:mm text sorts like the time itself. With 08:00 and 20:30 in the list, 13:30
    // passes 08:00, stops at 20:30 and goes in at row 1.
    while (row < time_list->count() && time_list->item(row)->text() < text)
        ++row;
    time_list->insertItem(row, text);
    set_status(QStringLiteral("已添加 %1，点击“保存”后生效").arg(text), QStringLiteral("blue"));
}

void ScheduleWindow::remove_time()
{
    const auto selected = time_list->selectedItems();
    if (selected.isEmpty()) {
        set_status(QStringLiteral("请先选择要删除的时间"), QStringLiteral("orange"));
        return;
    }
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
    delete selected.first();
    set_status(QStringLiteral("已删除，点击“保存”后生效"), QStringLiteral("blue"));
}

// The checks come before the write and the write before the reload, so a refused draft or a failed
// write leaves the controller on its old settings and the widgets as typed. Each failure shows its
// reason in red and returns false.
bool ScheduleWindow::save()
{
    schedule::ScheduleSettings s;
    for (int i = 0; i < time_list->count(); ++i)
        if (const auto t = schedule::parse_time(time_list->item(i)->text().toStdString()))
            s.times.push_back(*t);
    s.pdd = pdd_box->isChecked();
    s.dy = dy_box->isChecked();
    s.webhook = webhook_entry->text().trimmed().toStdString();
    if (const auto why = schedule::webhook_address_problem(s.webhook)) {
        set_status(u8(*why), QStringLiteral("red"));
        return false;
    }
    // Times need at least one platform. Platforms without times pass, and so does a draft with
    // neither, which clear_schedule() relies on.
    if (!s.times.empty() && !s.pdd && !s.dy) {
        set_status(QStringLiteral("请至少选择一个采集平台"), QStringLiteral("red"));
        return false;
    }
    if (const auto why = schedule::save_schedule_settings(s)) {
        set_status(u8(*why), QStringLiteral("red"));
        return false;
    }
    if (controller_)
        controller_->reload();
    // Fills the widgets again from the reloaded settings, so the window shows what was kept rather
    // than what was typed.
    show_settings();
    refresh();
    set_status(s.active() ? QStringLiteral("定时设置已保存") : QStringLiteral("已保存，未设置定时"),
               QStringLiteral("green"));
    return true;
}

// Goes through save() like any other change, so the address in its field is checked and stored
// too. When that fails, the red reason from save() stays, because the green text is set only on
// success.
void ScheduleWindow::clear_schedule()
{
    time_list->clear();
    pdd_box->setChecked(false);
    dy_box->setChecked(false);
    if (save())
        set_status(QStringLiteral("定时已清除"), QStringLiteral("green"));
}

void ScheduleWindow::refresh()
{
    if (!controller_) {
        next_label->setText(QStringLiteral("下次采集：-"));
        return;
    }
    const QString next = controller_->next_run_text();
    QString text = next.isEmpty() ? QStringLiteral("下次采集：未设置定时") : QStringLiteral("下次采集：") + next;
    if (controller_->series_running())
        text += QStringLiteral("（定时采集进行中）");
    stop_button->setEnabled(controller_->series_running());
    next_label->setText(text);
    const QStringList lines = controller_->recent_lines();
    recent_pane->setPlainText(lines.join(QLatin1Char('\n')));
    // Replacing the text puts the view back at the top; moving the bar to its end shows the newest
    // line, which comes last.
    recent_pane->verticalScrollBar()->setValue(recent_pane->verticalScrollBar()->maximum());
}

// The colour is a style sheet name: red for a refused or failed save, orange for a request that
// changed nothing, blue for an unsaved change, green for a saved one.
void ScheduleWindow::set_status(const QString& text, const QString& colour)
{
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

void open_schedule_window(QWidget* main_window)
{
    // showNormal also restores a minimised window, which raise alone would not. An open window
    // keeps its draft, since nothing is filled in again.
    if (auto* open = main_window->findChild<ScheduleWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    // Not deleted here: the main window owns it, and it deletes itself on close.
    auto* window = new ScheduleWindow(main_window, ScheduleController::of(main_window));
    window->show();
}

} // namespace censhuo
