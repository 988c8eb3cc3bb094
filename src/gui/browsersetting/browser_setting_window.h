#pragma once
// BrowserSettingWindow: choose, test, save and clear the Chrome executable that the
// tool starts ("chrome_path" of browser_config.json). Everything runs on the GUI
// thread; every outcome is shown in the status label; nothing here starts a browser.
// The file is chosen through desktop::choose_file (tests answer it there).

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QPushButton;

namespace censhuo {

class BrowserSettingWindow : public QWidget {
    Q_OBJECT
public:
    // Loads the configuration, builds the window transient for the main window, shows
    // it and returns. The window deletes itself when closed.
    explicit BrowserSettingWindow(QWidget* main_window);

    nlohmann::json config; // as load_browser_config() returned it when the window opened
    QLineEdit* path_entry = nullptr;
    QLabel* status_label = nullptr;
    QLabel* info_label = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* close_button = nullptr;

    // The text of the path field.
    QString path_var() const;

    void create_widgets();
    void browse_chrome();
    void save_settings();
    void clear_path();
    void test_path();

    // The status line and its colour name ("green", "red", "blue", "orange").
    void set_status(const QString& text, const QString& colour);
    QString status_colour() const { return status_colour_; }

private:
    QString status_colour_;
};

// The usual Chrome installations, in the order they are tried (on Windows under
// Program Files, Program Files (x86) and the user's local application data; see
// platform::default_chrome_paths), as native path text.
QStringList default_chrome_paths();

// The folder part of a path ("" when there is none); a root keeps its separator.
QString folder_part(const QString& path);

// Where the file dialog starts: the field's text (untrimmed) when it is not empty
// and its folder exists; else the first default path that exists; else the home
// folder. The dialog opens in the folder part of this path.
QString browse_start_path(const QString& field_text, const QStringList& default_paths);

// The main window's "谷歌浏览器" action: a further settings window, without waiting.
void open_browser_setting(QWidget* main_window);

// Gives the main window's "谷歌浏览器" button its action.
void install_browser_setting_actions();

} // namespace censhuo
