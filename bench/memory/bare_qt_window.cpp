// A bare Qt Widgets window: the yardstick for the desktop program's memory.
//
// By default it is as large as the program's main window and shows the same Chinese
// texts in the default font, in plain labels and buttons: the window's pixels and
// the glyphs read from the CJK font cost the same in both, so what is left is what
// the program itself adds. With --minimal it is a small window with one line of
// text, the smallest a Chinese Qt window can be.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("岑朔电商管理"));
    if (app.arguments().contains(QStringLiteral("--minimal"))) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("岑朔电商管理：拼多多、抖店、淘宝")));
        layout->addWidget(new QPushButton(QStringLiteral("登录")));
        window.resize(480, 320);
    } else {
        // The main window's texts: menu strip, platform cells, button column.
        auto* grid = new QGridLayout(&window);
        const QStringList labels = {QStringLiteral("首页"), QStringLiteral("微信"), QStringLiteral("客服"),
                                    QStringLiteral("淘宝"), QStringLiteral("vu"),   QStringLiteral("抖音"),
                                    QStringLiteral("账号：")};
        const QStringList buttons = {QStringLiteral("打开tb窗口"), QStringLiteral("打开pdd窗口"),
                                     QStringLiteral("打开dy窗口"), QStringLiteral("谷歌浏览器"),
                                     QStringLiteral("检查更新"),   QStringLiteral("登入"),
                                     QStringLiteral("退出登入"),   QStringLiteral("历史记录"),
                                     QStringLiteral("定时采集")};
        int row = 0;
        for (const QString& text : labels)
            grid->addWidget(new QLabel(text), row++, 0);
        row = 0;
        for (const QString& text : buttons)
            grid->addWidget(new QPushButton(text), row++, 1);
        window.resize(700, 600);
    }
    window.show();
    return app.exec();
}
