// A bare Qt Widgets window: the yardstick for the desktop program's memory. It
// shows Chinese text in the default font, so the same CJK fonts are loaded.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("岑朔电商管理"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("岑朔电商管理：拼多多、抖店、淘宝")));
    layout->addWidget(new QPushButton(QStringLiteral("登录")));
    window.resize(480, 320);
    window.show();
    return app.exec();
}
