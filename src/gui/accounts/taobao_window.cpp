/*
 * Shows a small fixed-size notice, provided the account store loads. A load failure leaves the
 * constructor as an exception, so the entry gets no window to show. Closing passes through a
 * confirmation, and the entry returns only after the window is gone.
 */
#include "gui/accounts/taobao_window.h"

#include "base/accounts/account_store.h"
#include "gui/message_boxes.h"
#include "gui/accounts/window_entry.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace censhuo::platform_windows {

namespace {
// The window reads its store only to fail early on a damaged one; it never shows
// or writes it.
void read_store(const std::filesystem::path& store_path) { (void)account_store::load_accounts(store_path); }
} // namespace

TaobaoWindow::TaobaoWindow(const std::filesystem::path& store_path, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("淘宝测试账号"));
    setFixedSize(300, 150);
    move(300, 200);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addSpacing(15);
    title_label = new QLabel(QStringLiteral("急需一个淘宝测试账号"), this);
    QFont title_font(QStringLiteral("Arial"), 12);
    title_font.setBold(true);
    title_label->setFont(title_font);
    layout->addWidget(title_label, 0, Qt::AlignHCenter);
    layout->addSpacing(15);

    requirement_label = new QLabel(QStringLiteral("要求：最少20个退货，待商家确认收货"), this);
    requirement_label->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    layout->addWidget(requirement_label, 0, Qt::AlignHCenter);

    layout->addSpacing(20);
    save_button = new QPushButton(QStringLiteral("保存账号"), this);
    // Room for 15 average characters plus 16 pixels: at an average width of 7 this gives 7 * 15 +
    // 16 = 121.
    save_button->setFixedWidth(QFontMetrics(save_button->font()).averageCharWidth() * 15 + 16);
    layout->addWidget(save_button, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addStretch(1);

    // A throw here unwinds the constructor; the QWidget base then deletes the labels and button
    // already parented to it.
    read_store(store_path);
}

void TaobaoWindow::closeEvent(QCloseEvent* event)
{
    // An ignored event also prevents the delete-on-close, so run_window_until_closed keeps
    // waiting.
    if (MessageBoxes::ask_ok_cancel(this, QStringLiteral("退出"), QStringLiteral("确定要退出吗？")))
        event->accept();
    else
        event->ignore();
}

void open_taobao_window()
{
    run_window_until_closed([]() -> QWidget* { return new TaobaoWindow("accounts.pkl"); });
}

} // namespace censhuo::platform_windows
