// The browser settings window on the offscreen platform: opened from the main window,
// the path field from browser_config.json, test/save/clear/browse with their status
// texts and colours, the file dialog answered through its seam.
#include "gui/browsersetting/browser_setting_window.h"
#include "gui/desktop.h"
#include "base/backoffice/browser_config.h"
#include "gui/mainwindow/window_a.h"
#include "base/platform/browser_paths.h"
#include "base/util/paths.h"
#include "tests/support/grab.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace fs = std::filesystem;
using namespace censhuo;

namespace {

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class BrowserSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && files_.isValid());
        const char* old = std::getenv("HOME");
        old_home_ = old ? old : "";
        setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        install_browser_setting_actions();
        main_window = std::make_unique<WindowA>();
        main_window->show();
        desktop::set_file_dialog([this](QWidget* parent, const desktop::FileRequest& r) {
            dialog_parent = parent;
            requests.push_back(r);
            return dialog_answer;
        });
    }
    void TearDown() override
    {
        main_window.reset(); // takes its settings windows with it
        desktop::set_file_dialog({});
        WindowA::actions() = {};
        setenv("HOME", old_home_.c_str(), 1);
    }

    fs::path config_file() const { return get_config_path(); }
    // A file or folder in a scratch folder of the test.
    QString make_file(const QString& name) const
    {
        const QString path = files_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    QString make_folder(const QString& name) const
    {
        const QString path = files_.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    QString missing(const QString& name) const { return files_.filePath(name); }

    // Opens one settings window through the main window's button.
    BrowserSettingWindow* open()
    {
        const auto before = main_window->findChildren<BrowserSettingWindow*>().size();
        main_window->setting_button->click();
        const auto all = main_window->findChildren<BrowserSettingWindow*>();
        EXPECT_EQ(all.size(), before + 1);
        return all.isEmpty() ? nullptr : all.last();
    }

    static void expect_status(BrowserSettingWindow* w, const QString& text, const char* colour)
    {
        EXPECT_EQ(w->status_label->text(), text);
        EXPECT_EQ(w->status_colour(), QString::fromLatin1(colour));
        EXPECT_EQ(w->status_label->palette().color(QPalette::WindowText), QColor(QString::fromLatin1(colour)));
    }

    std::unique_ptr<WindowA> main_window;
    std::vector<desktop::FileRequest> requests;
    QWidget* dialog_parent = nullptr;
    QString dialog_answer;

private:
    QTemporaryDir home_;
    QTemporaryDir files_;
    std::string old_home_;
};

TEST_F(BrowserSetting, EveryPressOpensAFurtherWindowTransientForTheMainWindow)
{
    BrowserSettingWindow* a = open();
    BrowserSettingWindow* b = open();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    for (BrowserSettingWindow* w : {a, b}) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->parentWidget(), main_window.get());
        EXPECT_EQ(w->windowType(), Qt::Dialog);
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(w->windowTitle(), QStringLiteral("浏览器设置"));
        EXPECT_EQ(w->size(), QSize(500, 200));
    }
    // The main window keeps working.
    EXPECT_TRUE(main_window->isEnabled());
    // "关闭" closes (and deletes) only its own window, without saving.
    QPointer<BrowserSettingWindow> gone(a);
    a->close_button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(BrowserSetting, TextsAndColoursOfTheLayout)
{
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->info_label->text(), QStringLiteral("如果程序找不到Chrome浏览器，请手动指定Chrome.exe的完整路径"));
    EXPECT_EQ(w->info_label->palette().color(QPalette::WindowText), QColor(QStringLiteral("blue")));
    EXPECT_EQ(w->info_label->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w->info_label->font().pointSize(), 10);
    EXPECT_EQ(w->browse_button->text(), QStringLiteral("浏览"));
    EXPECT_EQ(w->save_button->text(), QStringLiteral("保存设置"));
    EXPECT_EQ(w->save_button->palette().color(QPalette::Button), QColor(QStringLiteral("lightblue")));
    EXPECT_EQ(w->clear_button->text(), QStringLiteral("清空路径"));
    EXPECT_EQ(w->test_button->text(), QStringLiteral("测试路径"));
    EXPECT_EQ(w->close_button->text(), QStringLiteral("关闭"));
    expect_status(w, QString(), "green");
    // Every widget lies inside the 500 x 200 window.
    for (QWidget* child : w->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        const QRect r(child->mapTo(w, QPoint(0, 0)), child->size());
        EXPECT_TRUE(w->rect().contains(r)) << child->metaObject()->className() << " "
                                           << child->objectName().toStdString();
    }
    // The four buttons side by side, left to right.
    EXPECT_LT(w->save_button->x(), w->clear_button->x());
    EXPECT_LT(w->clear_button->x(), w->test_button->x());
    EXPECT_LT(w->test_button->x(), w->close_button->x());
}

// The path field asks for 50 characters: in a window as wide as its contents ask,
// it gets them; in the 500-pixel window it shrinks and "浏览" stays whole (above).
TEST_F(BrowserSetting, PathFieldIsFiftyCharactersWide)
{
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    const int fifty = w->path_entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 50;
    EXPECT_GE(w->path_entry->sizeHint().width(), fifty);
    w->resize(w->sizeHint().width(), 200);
    QCoreApplication::processEvents();
    EXPECT_GE(w->path_entry->width(), fifty);
}

TEST_F(BrowserSetting, PathFieldFromTheConfiguration)
{
    struct Case {
        const char* name;
        std::optional<std::string> file; // nothing: no file
        bool folder_in_its_place = false;
        QString shown;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false, QString()},
        {"not JSON", "{\"chrome_path\": ", false, QString()},
        {"not an object", "[\"C:\\\\chrome.exe\"]", false, QString()},
        {"path not text", "{\"chrome_path\": 5}", false, QString()},
        {"unreadable (a folder)", std::nullopt, true, QString()},
        {"a saved path", "{\n    \"chrome_path\": \"C:\\\\Program Files\\\\谷歌\\\\chrome.exe\"\n}", false,
         QStringLiteral("C:\\Program Files\\谷歌\\chrome.exe")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config_file());
        if (c.file)
            write_bytes(config_file(), *c.file);
        if (c.folder_in_its_place)
            fs::create_directories(config_file());
        BrowserSettingWindow* w = open();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->path_entry->text(), c.shown);
        EXPECT_EQ(w->path_var(), c.shown);
        w->close();
    }
}

TEST_F(BrowserSetting, TestPathRowsWriteNothing)
{
    const QString chrome = make_file(QStringLiteral("Google/Chrome/Application/chrome.exe"));
    const QString upper = make_file(QStringLiteral("Other/CHROME.EXE"));
    const QString folder = make_folder(QStringLiteral("just a folder"));
    const QString other_file = make_file(QStringLiteral("bin/chromium"));
    struct Case {
        QString field;
        const char* text;
        const char* colour;
    };
    const Case cases[] = {
        {QString(), "未指定路径，将使用系统默认Chrome", "blue"},
        {QStringLiteral("  \t "), "未指定路径，将使用系统默认Chrome", "blue"},
        {chrome, "路径有效！", "green"},
        {QStringLiteral("  ") + chrome + QStringLiteral("  "), "路径有效！", "green"},
        {upper, "路径有效！", "green"}, // letter case of the ending does not matter
        {folder, "路径有效，但不是chrome.exe文件", "orange"},
        {other_file, "路径有效，但不是chrome.exe文件", "orange"},
        {missing(QStringLiteral("nowhere/chrome.exe")), "路径无效：文件不存在", "red"},
    };
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        w->path_entry->setText(c.field);
        w->test_button->click();
        expect_status(w, QString::fromUtf8(c.text), c.colour);
        EXPECT_EQ(w->path_entry->text(), c.field) << "the field keeps what was typed";
    }
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(BrowserSetting, SaveTrimsRefusesAMissingPathAndSavesEmpty)
{
    const QString chrome = make_file(QStringLiteral("谷歌/chrome.exe"));
    const QString folder = make_folder(QStringLiteral("not chrome"));
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);

    // Blanks around a valid path: the trimmed path is saved.
    w->path_entry->setText(QStringLiteral("  ") + chrome + QStringLiteral(" \t"));
    w->save_button->click();
    expect_status(w, QStringLiteral("设置保存成功！"), "green");
    EXPECT_EQ(read_bytes(config_file()), browser_config_text(chrome.toStdString()));

    // A path with nothing there: red, nothing saved, the field keeps its text.
    const std::string before = read_bytes(config_file());
    const QString gone = missing(QStringLiteral("nowhere/chrome.exe"));
    w->path_entry->setText(gone);
    w->save_button->click();
    expect_status(w, QStringLiteral("错误：指定的文件不存在！"), "red");
    EXPECT_EQ(read_bytes(config_file()), before);
    EXPECT_EQ(w->path_entry->text(), gone);

    // A path that exists is saved whatever its name.
    w->path_entry->setText(folder);
    w->save_button->click();
    expect_status(w, QStringLiteral("设置保存成功！"), "green");
    EXPECT_EQ(read_bytes(config_file()), browser_config_text(folder.toStdString()));

    // Empty (blanks only): "" is saved, the default lookup from then on.
    w->path_entry->setText(QStringLiteral("   "));
    w->save_button->click();
    expect_status(w, QStringLiteral("设置保存成功！"), "green");
    EXPECT_EQ(read_bytes(config_file()), "{\n    \"chrome_path\": \"\"\n}");
}

TEST_F(BrowserSetting, FailedSaveIsRedAndTheFieldKeepsItsText)
{
    const QString chrome = make_file(QStringLiteral("chrome.exe"));
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    // The file's place is taken by a folder: the save cannot replace it.
    fs::create_directories(config_file());
    w->path_entry->setText(chrome);
    w->save_button->click();
    expect_status(w, QStringLiteral("保存失败！"), "red");
    EXPECT_EQ(w->path_entry->text(), chrome);
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(BrowserSetting, ClearThenCloseLeavesTheFileClearThenSaveSavesEmpty)
{
    const QString chrome = make_file(QStringLiteral("chrome.exe"));
    ASSERT_TRUE(save_browser_config(chrome.toStdString()));
    const std::string saved = read_bytes(config_file());

    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->path_entry->text(), chrome);
    w->clear_button->click();
    EXPECT_EQ(w->path_entry->text(), QString());
    expect_status(w, QStringLiteral("已清空路径，将使用系统默认Chrome"), "green");
    w->close_button->click();
    EXPECT_EQ(read_bytes(config_file()), saved);

    w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->path_entry->text(), chrome);
    w->clear_button->click();
    w->save_button->click();
    EXPECT_EQ(read_bytes(config_file()), "{\n    \"chrome_path\": \"\"\n}");
}

TEST_F(BrowserSetting, BrowseAsksTheDialogAndFillsTheFieldWithoutSaving)
{
    const QString chrome = make_file(QStringLiteral("Chrome/Application/chrome.exe"));
    const QString other = make_file(QStringLiteral("Portable/chrome.exe"));
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    w->path_entry->setText(chrome);

    // Cancelled: nothing changes.
    dialog_answer.clear();
    w->browse_button->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, desktop::FileRequest::Mode::Open);
    EXPECT_EQ(requests[0].title, QStringLiteral("选择Chrome浏览器"));
    EXPECT_EQ(requests[0].start_folder, QFileInfo(chrome).absolutePath());
    EXPECT_EQ(requests[0].name_filters,
              (QStringList{QStringLiteral("Executable files (*.exe)"), QStringLiteral("All files (*.*)")}));
    EXPECT_EQ(requests[0].default_suffix, QStringLiteral("exe"));
    EXPECT_EQ(dialog_parent, w);
    EXPECT_EQ(w->path_entry->text(), chrome);
    expect_status(w, QString(), "green");

    // A file picked: the field and the green status, and still nothing saved.
    dialog_answer = other;
    w->browse_button->click();
    EXPECT_EQ(w->path_entry->text(), QDir::toNativeSeparators(other));
    expect_status(w, QStringLiteral("已选择: ") + QDir::toNativeSeparators(other), "green");
    EXPECT_FALSE(fs::exists(config_file()));

    // A field whose folder does not exist: the dialog starts elsewhere (here, with no
    // Chrome installed, in the folder that holds the home folder).
    w->path_entry->setText(missing(QStringLiteral("nowhere/chrome.exe")));
    dialog_answer.clear();
    w->browse_button->click();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].start_folder, folder_part(QDir::homePath()));
}

TEST(BrowseStart, FieldThenTheDefaultsInOrderThenHome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto path = [&](const QString& name) { return dir.filePath(name); };
    auto make = [&](const QString& name) {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path(name);
    };
    const QString program_files = path(QStringLiteral("Program Files/Google/Chrome/Application/chrome.exe"));
    const QString program_files_x86 = path(QStringLiteral("Program Files (x86)/Google/Chrome/Application/chrome.exe"));
    const QString per_user = path(QStringLiteral("Users/bob/AppData/Local/Google/Chrome/Application/chrome.exe"));
    const QStringList defaults{program_files, program_files_x86, per_user};

    // Nothing installed, empty field: the home folder.
    EXPECT_EQ(browse_start_path(QString(), defaults), QDir::homePath());
    // Only the per-user Chrome: its Application folder.
    make(QStringLiteral("Users/bob/AppData/Local/Google/Chrome/Application/chrome.exe"));
    EXPECT_EQ(browse_start_path(QString(), defaults), per_user);
    EXPECT_EQ(folder_part(browse_start_path(QString(), defaults)),
              path(QStringLiteral("Users/bob/AppData/Local/Google/Chrome/Application")));
    // The first default that exists wins.
    make(QStringLiteral("Program Files (x86)/Google/Chrome/Application/chrome.exe"));
    EXPECT_EQ(browse_start_path(QString(), defaults), program_files_x86);
    make(QStringLiteral("Program Files/Google/Chrome/Application/chrome.exe"));
    EXPECT_EQ(browse_start_path(QString(), defaults), program_files);
    // The field, untrimmed, when its folder exists (the file itself need not).
    const QString typed = path(QStringLiteral("Program Files/other.exe"));
    EXPECT_EQ(browse_start_path(typed, defaults), typed);
    // A field whose folder does not exist, or that has no folder part, falls back.
    EXPECT_EQ(browse_start_path(path(QStringLiteral("nowhere/chrome.exe")), defaults), program_files);
    EXPECT_EQ(browse_start_path(QStringLiteral("chrome.exe"), defaults), program_files);
    EXPECT_EQ(browse_start_path(QStringLiteral(" ") + typed, defaults), program_files) << "not trimmed";
}

// The defaults are the platform's Chrome installations as native text, in their
// order. A browser that is only found through PATH is not one of them: the launch
// may start it, but the dialog does not start beside it.
TEST(BrowseStart, DefaultsAreTheChromeInstallationsNotTheBrowsersInPath)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    for (const QString name : {QStringLiteral("chromium"), QStringLiteral("google-chrome")}) {
        QFile program(bin.filePath(name));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + old_path);

    QStringList expected;
    for (const auto& path : censhuo::platform::default_chrome_paths())
        expected << QDir::toNativeSeparators(QString::fromStdString(path_text(path)));
    EXPECT_EQ(default_chrome_paths(), expected);
    for (const QString& path : default_chrome_paths())
        EXPECT_FALSE(path.startsWith(bin.path())) << path.toStdString();
    // The launch does find the browser in PATH.
    EXPECT_EQ(QString::fromStdString(path_text(censhuo::platform::find_default_browser())),
              bin.filePath(QStringLiteral("chromium")));
#if defined(__linux__)
    // No installed Chrome here: the dialog starts in the home folder, as before.
    EXPECT_TRUE(default_chrome_paths().isEmpty());
    EXPECT_EQ(browse_start_path(QString(), default_chrome_paths()), QDir::homePath());
#endif
    qputenv("PATH", old_path);
}

TEST(BrowseStart, FolderPart)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/opt/google/chrome/chrome"), QStringLiteral("/opt/google/chrome")},
        {QStringLiteral("/chrome.exe"), QStringLiteral("/")},
        {QStringLiteral("/opt//chrome"), QStringLiteral("/opt")},
        {QStringLiteral("chrome.exe"), QString()},
        {QString(), QString()},
        {QStringLiteral("C:/chrome.exe"), QStringLiteral("C:/")},
        {QStringLiteral("/home/bob"), QStringLiteral("/home")},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(folder_part(path), folder) << path.toStdString();
}

// Grabs the window for a person to look at (Chinese text, colours, layout).
TEST_F(BrowserSetting, Screenshot)
{
    const QString folder = make_folder(QStringLiteral("Chrome"));
    BrowserSettingWindow* w = open();
    ASSERT_TRUE(w);
    w->path_entry->setText(folder);
    w->test_button->click();
    QCoreApplication::processEvents();
    const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    QPixmap shot = w->grab();
    EXPECT_EQ(shot.size(), QSize(500, 200));
    ASSERT_TRUE(censhuo::testing::save_grab(*w, dir, QStringLiteral("browser_setting.png"),
                                            QStringLiteral("settings_window.png")));
    // The save button's light blue shows.
    const QImage img = shot.toImage();
    const QColor c = img.pixelColor(w->save_button->mapTo(w, QPoint(6, w->save_button->height() / 2)));
    EXPECT_GT(c.blue(), c.red()) << "save button background " << c.name().toStdString();
}

} // namespace
