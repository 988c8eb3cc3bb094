/*
 * Runs the account window of one platform: a saved list of accounts, a form to edit it, and
 * buttons that collect one account or all of them. accounts_ is the working copy; an edit changes
 * it first, then write_store saves it and refill_list rebuilds the list. A collection runs on a
 * worker with copied data and reaches the window only through post_log and post_to. enter_running
 * and restore_collect_button bracket a run, and stop_collection signals it through the source that
 * enter_running made.
 */
#include "gui/accounts/platform_window.h"

#include "base/platform/files.h"
#include "base/util/paths.h"
#include "gui/message_boxes.h"
#include "gui/post_to.h"
#include "base/run/collection_run.h"
#include "gui/accounts/skip_uploaded_option.h"
#include "base/run/collection_series.h"
#include "base/run/series_settings.h"
#include "base/schedule/series_notice.h"
#include "gui/accounts/window_entry.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>

namespace censhuo::platform_windows {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Unicode characters of a UTF-8 text (the password mask shows one "*" each).
qsizetype char_count(const std::string& text) { return q(text).toUcs4().size(); }

} // namespace

// ---------------------------------------------------------------------------
// Configurations

const PlatformConfig& pinduoduo_config()
{
    // The initialisers go by position, so their order has to match the fields of PlatformConfig.
    // The first is the douyin flag, which selects the different password and validation rules
    // below.
    static const PlatformConfig c{false,
                                  QStringLiteral("pdd退货管理"),
                                  QStringLiteral("pdd账号:"),
                                  "pddaccounts.pkl",
                                  "pdd退货管理窗口已启动，选择账号开始采集",
                                  entries::pdd_run};
    return c;
}

const PlatformConfig& douyin_config()
{
    static const PlatformConfig c{true,
                                  QStringLiteral("dy退货管理"),
                                  QStringLiteral("dy账号:"),
                                  "dyaccounts.pkl",
                                  "dy退货管理窗口已启动，选择账号开始采集",
                                  entries::dy_run};
    return c;
}

// ---------------------------------------------------------------------------
// The window

PlatformWindow::PlatformWindow(const PlatformConfig& config, std::filesystem::path store_path,
                               std::string vorn_username, std::string vorn_password, QWidget* parent)
    : QWidget(parent),
      config_(config),
      store_path_(std::move(store_path)),
      vorn_username_(std::move(vorn_username)),
      vorn_password_(std::move(vorn_password))
{
    // Has to come first: refill_list and log_message write into widgets that this call creates.
    build_layout();
    accounts_ = account_store::load_accounts_or_empty(store_path_);
    refill_list();
    log_message(config_.start_line);
    if (!vorn_username_.empty())
        log_message("已使用vorn账号: " + vorn_username_);
    else
        log_message("提示：未传递vorn账号，将使用默认方式");
}

PlatformWindow::~PlatformWindow() = default;

void PlatformWindow::build_layout()
{
    setWindowTitle(config_.title);
    resize(450, 500);
    move(200, 200);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Top to bottom; the order is also the widgets' focus chain.
    build_input_frame(root);
    // Must run before build_log_frame, which sizes its pane with list_row_height() and so needs
    // the font of account_list.
    build_content_frame(root);
    build_button_rows(root);
    build_log_frame(root);
    // The last two steps use the finished widgets: the echo works on password_entry, and the
    // handlers connect the buttons and the list.
    set_password_echo();
    connect_handlers();
}

void PlatformWindow::build_input_frame(QVBoxLayout* root)
{
    // Input frame: centred, 10 above and below.
    auto* input_frame = new QWidget(this);
    auto* grid = new QGridLayout(input_frame);
    grid->setContentsMargins(0, 10, 0, 10);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(config_.account_label, input_frame), 0, 0);
    account_entry = new QLineEdit(input_frame);
    grid->addWidget(account_entry, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码:"), input_frame), 1, 0);
    password_entry = new QLineEdit(input_frame);
    grid->addWidget(password_entry, 1, 1);
    save_button = new QPushButton(QStringLiteral("保存账号"), input_frame);
    delete_button = new QPushButton(QStringLiteral("删除账号"), input_frame);
    grid->addWidget(save_button, 2, 0, Qt::AlignCenter);
    grid->addWidget(delete_button, 2, 1, Qt::AlignCenter);
    // Makes the button row 10 pixels taller than the button, which leaves 5 above and below it.
    grid->setRowMinimumHeight(2, save_button->sizeHint().height() + 10);
    // Room for about 20 average characters plus 12 pixels: an average width of 7 gives 152.
    const int entry_width = QFontMetrics(account_entry->font()).averageCharWidth() * 20 + 12;
    account_entry->setMinimumWidth(entry_width);
    password_entry->setMinimumWidth(entry_width);
    root->addWidget(input_frame, 0, Qt::AlignHCenter);
}

void PlatformWindow::build_content_frame(QVBoxLayout* root)
{
    // Content frame: the list beside the details, sharing extra width 1 : 2.
    auto* content_frame = new QWidget(this);
    auto* content = new QGridLayout(content_frame);
    content->setContentsMargins(2, 0, 2, 0);
    content->setHorizontalSpacing(4);
    account_list = new QListWidget(content_frame);
    account_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // At least three rows stay visible; with a font height of 15 a row counts 17, so the minimum
    // is 51.
    account_list->setMinimumHeight(list_row_height() * 3);
    details_label = new QLabel(content_frame);
    details_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    details_label->setTextFormat(Qt::PlainText);
    content->addWidget(account_list, 0, 0);
    content->addWidget(details_label, 0, 1);
    content->setColumnStretch(0, 1);
    content->setColumnStretch(1, 2);
    root->addWidget(content_frame, 1);
}

void PlatformWindow::build_button_rows(QVBoxLayout* root)
{
    // Collect button above the log frame, 10 above and below; beside it the
    // series and the stop, which is enabled only while a collection runs.
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(0, 10, 0, 10);
    collect_button = new QPushButton(QStringLiteral("采集上传"), this);
    collect_all_button = new QPushButton(QStringLiteral("全部采集"), this);
    stop_button = new QPushButton(QStringLiteral("停止采集"), this);
    stop_button->setEnabled(false);
    button_row->addStretch(1);
    button_row->addWidget(collect_button);
    button_row->addWidget(collect_all_button);
    button_row->addWidget(stop_button);
    button_row->addStretch(1);
    root->addLayout(button_row);

    // Under the buttons: whether records the back office already took are left out.
    auto* option_row = new QHBoxLayout;
    option_row->setContentsMargins(0, 0, 0, 8);
    skip_uploaded_box = make_skip_uploaded_box(this, config_.douyin ? "dy_caiji01" : "pdd_caiji01",
                                               [this](const std::string& msg) { log_message(msg); });
    option_row->addStretch(1);
    option_row->addWidget(skip_uploaded_box);
    // How many accounts "全部采集" collects at once (each in its own browser).
    option_row->addSpacing(16);
    option_row->addWidget(new QLabel(QStringLiteral("同时采集店铺数:"), this));
    parallel_box = new QSpinBox(this);
    parallel_box->setRange(1, kMaxParallel);
    // QSpinBox clamps a stored number to the range set above. The handler is connected only
    // afterwards, so filling in the stored value neither saves it again nor logs into a pane that
    // does not exist yet.
    parallel_box->setValue(series::load_settings().parallel);
    parallel_box->setToolTip(QStringLiteral("全部采集时同时打开的店铺浏览器数（1 为逐个采集）"));
    connect(parallel_box, &QSpinBox::valueChanged, this, [this](int value) {
        // Loaded afresh so that the other settings are written back as they are stored now, with
        // only parallel changed.
        series::Settings settings = series::load_settings();
        settings.parallel = value;
        // A failed save costs only the memory of the choice: collect_all reads the number from the
        // box itself.
        if (!series::save_settings(settings))
            log_message("⚠️ 保存“同时采集店铺数”失败，本次仍按 " + std::to_string(value) + " 个同时采集");
    });
    option_row->addWidget(parallel_box);
    option_row->addStretch(1);
    root->addLayout(option_row);
}

void PlatformWindow::build_log_frame(QVBoxLayout* root)
{
    // Log frame: caption, then the read-only pane with its vertical scroll bar.
    auto* log_frame = new QWidget(this);
    auto* log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(5, 0, 5, 5);
    log_layout->setSpacing(2);
    log_caption = new QLabel(QStringLiteral("采集过程日志:"), log_frame);
    log_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    log_layout->addWidget(log_caption);
    log_pane = new QPlainTextEdit(log_frame);
    log_pane->setReadOnly(true);
    log_pane->setWordWrapMode(QTextOption::WordWrap);
    log_pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_pane->setMinimumHeight(list_row_height() * 4);
    log_layout->addWidget(log_pane, 1);
    root->addWidget(log_frame, 1);
}

int PlatformWindow::list_row_height() const { return QFontMetrics(account_list->font()).height() + 2; }

// The douyin window shows a readable hint in the empty password field and needs the event filter
// to swap it on focus changes. The other window masks the field from the start. Style character 42
// is the "*".
void PlatformWindow::set_password_echo()
{
    // The password entry's echo: "*" for every character.
    if (config_.douyin) {
        set_password_hint(true);
        password_entry->installEventFilter(this);
    } else {
        password_entry->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
        password_entry->setEchoMode(QLineEdit::Password);
    }
}

void PlatformWindow::connect_handlers()
{
    QObject::connect(save_button, &QPushButton::clicked, this, [this] { save_account(); });
    QObject::connect(delete_button, &QPushButton::clicked, this, [this] { delete_account(); });
    QObject::connect(account_list, &QListWidget::itemSelectionChanged, this, [this] { show_password(); });
    QObject::connect(collect_button, &QPushButton::clicked, this, [this] { down_account(); });
    QObject::connect(collect_all_button, &QPushButton::clicked, this, [this] { collect_all(); });
    QObject::connect(stop_button, &QPushButton::clicked, this, [this] { stop_collection(); });
}

// Switches the field between two states: grey readable hint, or black masked input. Turning the
// hint on replaces the text; turning it off leaves the text alone, so the caller has to clear the
// hint itself.
void PlatformWindow::set_password_hint(bool hint)
{
    const QString colour = hint ? QStringLiteral("grey") : QStringLiteral("black");
    password_entry->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; lineedit-password-character: 42; }").arg(colour));
    password_entry->setEchoMode(hint ? QLineEdit::Normal : QLineEdit::Password);
    if (hint)
        password_entry->setText(kPasswordHint);
}

void PlatformWindow::on_password_focus_in()
{
    // Only the hint is removed; a password typed earlier stays when the field gets the focus
    // again.
    if (password_entry->text() == kPasswordHint) {
        password_entry->clear();
        set_password_hint(false);
    }
}

void PlatformWindow::on_password_focus_out()
{
    // A field left empty gets its hint back, while typed text stays masked.
    if (password_entry->text().isEmpty())
        set_password_hint(true);
}

bool PlatformWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == password_entry && config_.douyin) {
        if (event->type() == QEvent::FocusIn)
            on_password_focus_in();
        else if (event->type() == QEvent::FocusOut)
            on_password_focus_out();
    }
    // The event goes on to the base class instead of being consumed, so the line edit still does
    // its own focus handling, such as showing the cursor.
    return QWidget::eventFilter(watched, event);
}

void PlatformWindow::refill_list()
{
    // Rebuilds the whole list from accounts_. The old items are deleted here, so callers must hold
    // a copied name, not an item pointer, across this call.
    account_list->clear();
    for (const auto& name : accounts_.names())
        account_list->addItem(q(name));
}

// Saves the whole of accounts_, so the change has to be made there before the call. A failure is
// shown in a box and returned as false; no exception leaves this method.
bool PlatformWindow::write_store()
{
    try {
        account_store::save_accounts(store_path_, accounts_);
        return true;
    } catch (const std::exception& e) {
        MessageBoxes::error(this, QStringLiteral("保存失败"), QStringLiteral("无法保存账号信息: ") + q(e.what()));
        return false;
    }
}

void PlatformWindow::save_account()
{
    std::string name = s(account_entry->text());
    std::string password = s(password_entry->text());
    // The two platforms differ here. Douyin trims the account, so " shop1 " is stored as "shop1",
    // and accepts an empty password; the other takes both texts as typed and requires both.
    if (config_.douyin) {
        name = s(account_entry->text().trimmed());
        // The hint is ordinary text in the field, so without this test it would be stored as the
        // password.
        if (password_entry->text() == kPasswordHint)
            password.clear();
        if (name.empty()) {
            MessageBoxes::warning(this, QStringLiteral("输入错误"), QStringLiteral("账号不能为空"));
            return;
        }
    } else if (name.empty() || password.empty()) {
        MessageBoxes::warning(this, QStringLiteral("输入错误"), QStringLiteral("请填写账号和密码"));
        return;
    }
    accounts_.set(name, password);
    const bool written = write_store();
    refill_list();
    account_entry->clear();
    password_entry->clear();
    // Clearing the field by code causes no focus event, so the hint has to be restored here.
    if (config_.douyin)
        set_password_hint(true);
    // The success line depends on the write; after a failure write_store has already shown its
    // box.
    if (written)
        log_message("账号 " + name + " 保存成功");
}

void PlatformWindow::delete_account()
{
    const auto selected = account_list->selectedItems();
    if (selected.isEmpty()) {
        MessageBoxes::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择要删除的账号"));
        return;
    }
    // Copied out of the item, because refill_list deletes the items before the name is used in the
    // log line.
    const std::string name = s(selected.first()->text());
    if (name.empty())
        return;
    accounts_.erase(name);
    write_store();
    refill_list();
    // show_password leaves the label alone when nothing is selected, so the deleted account's
    // details are cleared here.
    details_label->clear();
    log_message("账号 " + name + " 已删除");
}

// Shows the selected account with its password masked, one "*" for each Unicode character rather
// than each byte: a password of three Chinese characters is nine UTF-8 bytes but gives three
// stars. An empty douyin password is named as not set.
void PlatformWindow::show_password()
{
    const auto selected = account_list->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string name = s(selected.first()->text());
    // A null pointer means that the store has no password for the name; it is then treated like an
    // empty one.
    const std::string* password = accounts_.password(name);
    const std::string pw = password ? *password : std::string();
    QString second;
    if (config_.douyin && pw.empty())
        second = QStringLiteral("密码: (未设置)");
    else
        second = QStringLiteral("密码: ") + QString(char_count(pw), QLatin1Char('*'));
    details_label->setText(QStringLiteral("账号: ") + q(name) + QLatin1Char('\n') + second);
}

void PlatformWindow::down_account()
{
    const auto selected = account_list->selectedItems();
    if (selected.isEmpty()) {
        MessageBoxes::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择要采集的账号"));
        return;
    }
    const std::string name = s(selected.first()->text());
    if (name.empty())
        return;
    if (refuse_second_run())
        return;
    const std::string* stored = accounts_.password(name);
    // A copy, since the stored text can change or vanish while the worker runs: the list stays
    // editable during a collection.
    const std::string password = stored ? *stored : std::string();

    log_message("开始处理账号: " + name);
    log_message("传递的vorn账号: " + vorn_username_);
    // Entered only after every refusal above; an early return past this point would leave the
    // buttons disabled with no worker to restore them.
    const stop::StopToken token = enter_running();

    // Everything the run needs is gathered here on the window's thread, including the state of the
    // check box. The worker captures the request by value and so reads neither widgets nor members
    // of the window.
    CollectionRequest request{config_.run, s(config_.title), name, password, vorn_username_,
                              vorn_password_, token, skip_uploaded_box->isChecked()};
    // A QPointer turns null when the window is deleted, so a run that outlives its window is not
    // left with a dangling pointer.
    QPointer<PlatformWindow> self(this);
    collection_workers().start([self, request] {
        run_collection(request, [self](const std::string& msg) { post_log(self, msg); });
        // Comes after run_collection has returned, so the buttons open again only when the run is
        // over.
        post_to(self, [](PlatformWindow* w) { w->restore_collect_button(); });
    });

    log_message("采集进程已启动，等待输出...");
}

// Gives true, after a warning, when a run is still going. It asks the shared workers and not
// stop_source_, because a new window has no source of its own for a run started by an earlier one.
bool PlatformWindow::refuse_second_run()
{
    // A window closed during its run lets the operator open a new one; two runs at
    // once would share the uploader and the console tee, so the second waits.
    if (collection_workers().running() == 0)
        return false;
    MessageBoxes::warning(this, QStringLiteral("提示"), QStringLiteral("上一个采集仍在进行中，请等它结束后再开始"));
    return true;
}

// Puts the window into its running state and returns the token for the new run. Each run gets a
// fresh source, since a request cannot be withdrawn and an old one would stop the next run at
// once. The token shares the source's state and stays valid after the window drops the source.
stop::StopToken PlatformWindow::enter_running()
{
    stop_source_ = std::make_shared<stop::StopSource>();
    collect_button->setEnabled(false);
    collect_button->setText(QStringLiteral("采集中..."));
    collect_all_button->setEnabled(false);
    stop_button->setEnabled(true);
    return stop_source_->token();
}

void PlatformWindow::collect_all()
{
    if (accounts_.names().empty()) {
        MessageBoxes::warning(this, QStringLiteral("提示"), QStringLiteral("请先保存要采集的账号"));
        return;
    }
    if (refuse_second_run())
        return;
    // The accounts and passwords as they are now; the list may change meanwhile.
    std::vector<SeriesAccount> series;
    for (const auto& name : accounts_.names()) {
        const std::string* stored = accounts_.password(name);
        // An account without a stored password still joins the series, with an empty one.
        series.push_back({name, stored ? *stored : std::string()});
    }
    log_message("开始全部采集: 共 " + std::to_string(series.size()) + " 个账号");
    log_message("传递的vorn账号: " + vorn_username_);
    const stop::StopToken token = enter_running();

    // Carries what the accounts have in common; name and password stay empty here, as each
    // account's own are in series.
    CollectionRequest base{config_.run, s(config_.title), {}, {}, vorn_username_, vorn_password_, token,
                           skip_uploaded_box->isChecked()};
    // By hand: the logins wait for the operator as long as it takes.
    SeriesOptions options;
    options.parallel = parallel_box->value();
    // The line names the number that can really be reached: a setting of 4 with 2 accounts logs 2.
    // The options keep the 4.
    if (options.parallel > 1)
        log_message("同时采集店铺数: " + std::to_string(std::min<std::size_t>(options.parallel, series.size())));
    QPointer<PlatformWindow> self(this);
    // Chosen before the worker starts, so that the lambda needs no access to config_.
    const std::string platform = config_.douyin ? "抖音" : "拼多多";
    collection_workers().start([self, base, series, options, platform] {
        const LogFunc log = [self](const std::string& msg) { post_log(self, msg); };
        // run_series is an argument and so finishes first; the notice gets its result, and the
        // buttons are restored after both.
        schedule::notify_series(platform, run_series(base, series, log, options), log);
        post_to(self, [](PlatformWindow* w) { w->restore_collect_button(); });
    });
}

void PlatformWindow::stop_collection()
{
    // Without a source no run is active, and after a request there is nothing to add, so neither
    // case logs a second line.
    if (!stop_source_ || stop_source_->stop_requested())
        return;
    stop_source_->request_stop();
    // Only the stop button changes; the collect buttons stay disabled until the worker has ended
    // and restore_collect_button runs.
    stop_button->setEnabled(false);
    log_message("正在停止采集，将在下一个安全点停止...");
}

// Touches widgets directly and so belongs to the window's thread; other threads go through
// log_message or post_log. An entry reads like "[14:05:09] text" and ends with a line break.
void PlatformWindow::append_entry(const std::string& msg)
{
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // Text is inserted at the cursor, which the operator may have moved by clicking or selecting
    // in the pane. Moving it to the end keeps entries in order and drops a selection that would
    // otherwise be overwritten.
    log_pane->moveCursor(QTextCursor::End);
    log_pane->insertPlainText(QLatin1Char('[') + stamp + QStringLiteral("] ") + q(msg) + QLatin1Char('\n'));
    log_pane->moveCursor(QTextCursor::End);
    log_pane->verticalScrollBar()->setValue(log_pane->verticalScrollBar()->maximum());
}

void PlatformWindow::log_message(const std::string& msg)
{
    // On the window's own thread the entry appears at once, in order with the surrounding code.
    // From elsewhere it is posted, as Qt widgets may be used only on their own thread.
    if (QThread::currentThread() == thread()) {
        append_entry(msg);
        return;
    }
    post_log(QPointer<PlatformWindow>(this), msg);
}

// Undoes enter_running and has to reset the same widgets. The caption must match the one that
// build_button_rows gives the button. Dropping the source makes stop_collection do nothing until
// the next run.
void PlatformWindow::restore_collect_button()
{
    stop_source_.reset();
    collect_button->setEnabled(true);
    collect_button->setText(QStringLiteral("采集上传"));
    collect_all_button->setEnabled(true);
    stop_button->setEnabled(false);
}

void post_log(const QPointer<PlatformWindow>& window, const std::string& msg)
{
    // The message is captured by value, so the caller's string need not live until the entry is
    // appended.
    post_to(window, [msg](PlatformWindow* w) { w->append_entry(msg); });
}

// ---------------------------------------------------------------------------
// Entries

namespace {
// Only its address is used, to find the module that contains this code.
void store_folder_anchor() {}
} // namespace

// The account files lie beside the program when it is packaged, else beside the module that holds
// this code. If that module's path comes back empty, the executable's folder serves instead.
std::filesystem::path default_store_folder()
{
    if (is_packaged())
        return executable_dir();
    // The folder of the module file that holds this code (the program itself
    // when the windows are linked in).
    const auto module = platform::module_path_of(reinterpret_cast<const void*>(&store_folder_anchor));
    if (!module.empty())
        return module.parent_path();
    return executable_dir();
}

void open_account_window(const PlatformConfig& config, const std::string& vorn_username,
                         const std::string& vorn_password)
{
    const auto store = default_store_folder() / config.store_file;
    // The lambda borrows store and the arguments by reference, so it must not be called after this
    // function has returned.
    run_window_until_closed([&]() -> QWidget* {
        return new PlatformWindow(config, store, vorn_username, vorn_password);
    });
}

} // namespace censhuo::platform_windows
