#include "gui/browsersetting/browser_setting_window.h"

#include "base/backoffice/browser_config.h"
#include "gui/desktop.h"
#include "base/platform/browser_paths.h"
#include "base/platform/files.h"
#include "gui/mainwindow/window_a.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace censhuo {
namespace {

// A file or a folder of that name.
bool path_exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(QDir::fromNativeSeparators(path));
}

// Width of n average characters, as the layout's character-sized widgets take it.
int chars_width(const QWidget* w, int chars)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

// A button whose preferred width is n average characters (or its text, if wider);
// it may shrink to its text when the window is narrower.
class CharWidthButton : public QPushButton {
public:
    CharWidthButton(const QString& text, int chars, QWidget* parent) : QPushButton(text, parent), chars_(chars)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        QSize s = QPushButton::sizeHint();
        s.setWidth(std::max(s.width(), chars_width(this, chars_)));
        return s;
    }
    // QPushButton's minimum is its (here widened) size hint; the text is the minimum.
    QSize minimumSizeHint() const override { return QPushButton::sizeHint(); }

private:
    int chars_;
};

// A line edit whose preferred width is n average characters; like the buttons it
// may shrink when the window is narrower, so the row's last button stays whole.
class CharWidthLineEdit : public QLineEdit {
public:
    CharWidthLineEdit(int chars, QWidget* parent) : QLineEdit(parent), chars_(chars) {}
    QSize sizeHint() const override
    {
        QSize s = QLineEdit::sizeHint();
        s.setWidth(std::max(s.width(), chars_width(this, chars_)));
        return s;
    }

private:
    int chars_;
};

void set_text_colour(QWidget* w, const QString& colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    w->setPalette(pal);
}

} // namespace

QStringList default_chrome_paths()
{
    QStringList paths;
    for (const auto& path : platform::default_chrome_paths())
        paths.push_back(QString::fromStdString(platform::path_text(path)));
    return paths;
}

QString folder_part(const QString& path)
{
    const QString p = QDir::fromNativeSeparators(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString head = p.left(slash + 1);
    // "/" and "C:/" stay as they are; "/a/b/" becomes "/a/b".
    while (head.size() > 1 && head.endsWith(QLatin1Char('/')) && !head.endsWith(QLatin1String(":/")))
        head.chop(1);
    return head;
}

QString browse_start_path(const QString& field_text, const QStringList& default_paths)
{
    if (!field_text.isEmpty() && path_exists(folder_part(field_text)))
        return field_text;
    for (const QString& p : default_paths) {
        if (path_exists(p))
            return p;
    }
    return QDir::homePath();
}

BrowserSettingWindow::BrowserSettingWindow(QWidget* main_window) : QWidget(main_window, Qt::Dialog)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("浏览器设置"));
    resize(500, 200);
    config = load_browser_config();
    create_widgets();
    show();
}

void BrowserSettingWindow::create_widgets()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The hint.
    info_label = new QLabel(QStringLiteral("如果程序找不到Chrome浏览器，请手动指定Chrome.exe的完整路径"), this);
    info_label->setFont(QFont(QStringLiteral("Arial"), 10));
    set_text_colour(info_label, QStringLiteral("blue"));
    root->addSpacing(10);
    root->addWidget(info_label, 0, Qt::AlignHCenter);
    root->addSpacing(10);

    // The path row: label, field (takes the spare width), "浏览".
    auto* path_row = new QWidget(this);
    auto* row = new QHBoxLayout(path_row);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);
    auto* path_label = new QLabel(QStringLiteral("Chrome路径:"), path_row);
    path_label->setMinimumWidth(chars_width(path_label, 10));
    path_label->setAlignment(Qt::AlignCenter);
    path_entry = new CharWidthLineEdit(50, path_row);
    path_entry->setText(QString::fromStdString(configured_chrome_path(config)));
    browse_button = new QPushButton(QStringLiteral("浏览"), path_row);
    row->addWidget(path_label);
    row->addSpacing(5);
    row->addWidget(path_entry, 1);
    row->addSpacing(10);
    row->addWidget(browse_button);
    row->addSpacing(5);
    root->addSpacing(10);
    root->addWidget(path_row);
    root->addSpacing(10);

    // The one line of feedback.
    status_label = new QLabel(QString(), this);
    set_status(QString(), QStringLiteral("green"));
    root->addSpacing(5);
    root->addWidget(status_label, 0, Qt::AlignHCenter);
    root->addSpacing(5);

    // The four buttons, fifteen characters wide each; when the window is too narrow
    // for all four they shrink alike instead of the last one being cut off.
    auto* button_row = new QWidget(this);
    auto* buttons = new QHBoxLayout(button_row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    save_button = new CharWidthButton(QStringLiteral("保存设置"), 15, button_row);
    QPalette save_palette = save_button->palette();
    save_palette.setColor(QPalette::Button, QColor(QStringLiteral("lightblue")));
    save_button->setPalette(save_palette);
    clear_button = new CharWidthButton(QStringLiteral("清空路径"), 15, button_row);
    test_button = new CharWidthButton(QStringLiteral("测试路径"), 15, button_row);
    close_button = new CharWidthButton(QStringLiteral("关闭"), 15, button_row);
    for (QPushButton* b : {save_button, clear_button, test_button, close_button}) {
        buttons->addSpacing(10);
        buttons->addWidget(b);
        buttons->addSpacing(10);
    }
    root->addSpacing(20);
    root->addWidget(button_row, 0, Qt::AlignHCenter);
    root->addSpacing(20);
    root->addStretch(1);

    connect(browse_button, &QPushButton::clicked, this, &BrowserSettingWindow::browse_chrome);
    connect(save_button, &QPushButton::clicked, this, &BrowserSettingWindow::save_settings);
    connect(clear_button, &QPushButton::clicked, this, &BrowserSettingWindow::clear_path);
    connect(test_button, &QPushButton::clicked, this, &BrowserSettingWindow::test_path);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

QString BrowserSettingWindow::path_var() const
{
    return path_entry->text();
}

void BrowserSettingWindow::set_status(const QString& text, const QString& colour)
{
    status_label->setText(text);
    set_text_colour(status_label, colour);
    status_colour_ = colour;
}

void BrowserSettingWindow::browse_chrome()
{
    const QString start = browse_start_path(path_var(), default_chrome_paths());
    desktop::FileRequest request;
    request.mode = desktop::FileRequest::Mode::Open;
    request.title = QStringLiteral("选择Chrome浏览器");
    request.start_folder = folder_part(start);
    request.name_filters = {QStringLiteral("Executable files (*.exe)"), QStringLiteral("All files (*.*)")};
    request.default_suffix = QStringLiteral("exe");
    // The dialog runs its own event loop; the window may be gone when it returns.
    QPointer<BrowserSettingWindow> self(this);
    const QString chosen = desktop::choose_file(this, request);
    if (!self || chosen.isEmpty())
        return;
    const QString path = QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath());
    path_entry->setText(path);
    set_status(QStringLiteral("已选择: ") + path, QStringLiteral("green"));
}

void BrowserSettingWindow::save_settings()
{
    const QString path = path_var().trimmed();
    if (!path.isEmpty() && !path_exists(path)) {
        set_status(QStringLiteral("错误：指定的文件不存在！"), QStringLiteral("red"));
        return;
    }
    // A path that exists is saved whatever its name; "测试路径" is where a name that
    // is not chrome.exe gets its warning.
    if (save_browser_config(path.toStdString()))
        set_status(QStringLiteral("设置保存成功！"), QStringLiteral("green"));
    else
        set_status(QStringLiteral("保存失败！"), QStringLiteral("red"));
}

void BrowserSettingWindow::clear_path()
{
    path_entry->clear();
    set_status(QStringLiteral("已清空路径，将使用系统默认Chrome"), QStringLiteral("green"));
}

void BrowserSettingWindow::test_path()
{
    const QString path = path_var().trimmed();
    if (path.isEmpty())
        set_status(QStringLiteral("未指定路径，将使用系统默认Chrome"), QStringLiteral("blue"));
    else if (path_exists(path) && path.endsWith(QStringLiteral("chrome.exe"), Qt::CaseInsensitive))
        set_status(QStringLiteral("路径有效！"), QStringLiteral("green"));
    else if (path_exists(path))
        set_status(QStringLiteral("路径有效，但不是chrome.exe文件"), QStringLiteral("orange"));
    else
        set_status(QStringLiteral("路径无效：文件不存在"), QStringLiteral("red"));
}

void open_browser_setting(QWidget* main_window)
{
    new BrowserSettingWindow(main_window);
}

void install_browser_setting_actions()
{
    WindowA::actions().open_browser_setting = [](WindowA& w) { open_browser_setting(&w); };
}

} // namespace censhuo
