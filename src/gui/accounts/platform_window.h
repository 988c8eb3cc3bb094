#pragma once
// The Pinduoduo and Douyin account windows: one design, two configurations.
// The operator keeps the platform's shop accounts here, picks one and starts a
// collection run; everything the run prints also appears in the log pane.

#include "base/modules/module_entries.h"
#include "base/util/stop_request.h"
#include "base/accounts/account_store.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

class QCheckBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace censhuo::platform_windows {

struct PlatformConfig {
    bool douyin = false;               // the Douyin differences (hint, trimming, empty passwords)
    QString title;                     // "pdd退货管理"
    QString account_label;             // "pdd账号:"
    std::string store_file;            // "pddaccounts.pkl"
    std::string start_line;            // first log entry when the window opens
    Entry<entries::RunEntry> run;      // the collection run: pdd_caiji02.pddopen / dy_caiji02.dyopen
};

const PlatformConfig& pinduoduo_config();
const PlatformConfig& douyin_config();

// The shown hint in the Douyin password entry.
inline const QString kPasswordHint = QStringLiteral("可以为空");

class PlatformWindow : public QWidget {
public:
    PlatformWindow(const PlatformConfig& config, std::filesystem::path store_path,
                   std::string vorn_username, std::string vorn_password, QWidget* parent = nullptr);
    ~PlatformWindow() override;

    // Handlers (window thread).
    void save_account();
    void delete_account();
    void show_password();
    void down_account();
    // "全部采集": every saved account, one after another.
    void collect_all();
    // "停止采集": the running collection (or series) stops at its next safe point.
    void stop_collection();
    void on_password_focus_in();
    void on_password_focus_out();

    // Appends "[HH:MM:SS] msg" to the log pane; from another thread the append is
    // posted to the window's thread (and dropped if the window is gone by then).
    void log_message(const std::string& msg);

    const account_store::Accounts& accounts() const { return accounts_; }
    const std::filesystem::path& store_path() const { return store_path_; }
    const PlatformConfig& config() const { return config_; }

    // The elements, for the tests that drive the window.
    QLineEdit* account_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* delete_button = nullptr;
    QListWidget* account_list = nullptr;
    QLabel* details_label = nullptr;
    QLabel* log_caption = nullptr;
    QPlainTextEdit* log_pane = nullptr;
    QPushButton* collect_button = nullptr;
    QCheckBox* skip_uploaded_box = nullptr; // "跳过已上传记录", remembered per user
    QSpinBox* parallel_box = nullptr;       // "同时采集店铺数" of "全部采集", remembered per user
    QPushButton* collect_all_button = nullptr;
    QPushButton* stop_button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // build_layout and its parts, top to bottom.
    void build_layout();
    void build_input_frame(QVBoxLayout* root);
    void build_content_frame(QVBoxLayout* root);
    void build_button_rows(QVBoxLayout* root);
    void build_log_frame(QVBoxLayout* root);
    int list_row_height() const; // one row of the account list, with its padding
    void set_password_echo();
    void connect_handlers();
    void refill_list();
    void append_entry(const std::string& msg);
    void set_password_hint(bool hint);
    bool write_store();
    // Refuses (with its box) while another run of the process still goes.
    bool refuse_second_run();
    // The buttons while a collection runs: a new stop source, stop enabled.
    stop::StopToken enter_running();
    void restore_collect_button();

    friend void post_log(const QPointer<PlatformWindow>& window, const std::string& msg);

    PlatformConfig config_;
    std::filesystem::path store_path_;
    std::string vorn_username_;
    std::string vorn_password_;
    account_store::Accounts accounts_;
    // The stop source of the collection this window started; null while none runs.
    std::shared_ptr<stop::StopSource> stop_source_;
};

// Posts a log entry to the window; dropped when the window no longer exists.
void post_log(const QPointer<PlatformWindow>& window, const std::string& msg);

// Where a window keeps its store: beside the packaged executable, or beside the
// module (shared library or executable) holding the window code.
std::filesystem::path default_store_folder();

// The entry behind pddopen / dyopen: builds the window and returns once it has
// been closed (see run_window_until_closed).
void open_account_window(const PlatformConfig& config, const std::string& vorn_username,
                         const std::string& vorn_password);

} // namespace censhuo::platform_windows
