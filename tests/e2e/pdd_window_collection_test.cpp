// One whole collection as the operator does it: the Pinduoduo account window with
// a saved shop account and the back office account, a click on "采集上传", the real
// collection run found by module name (visible merchant browser, off-screen
// service browser) against the simulator, until the log pane reports the account
// done and the button is back. Once with the window alone, once through the
// desktop road (main window, login dialog, platform button). Then everything the
// run left behind (what any thread wrote to file descriptors 1 and 2, the log
// pane, every file under the home, the temporary folder and the store folder) is
// scanned for both passwords.

#include "gui/login/window_b.h"
#include "base/accounts/login_state.h"
#include "gui/message_boxes.h"
#include "gui/mainwindow/window_a.h"
#include "base/run/collection_run.h"
#include "gui/accounts/platform_window.h"
#include "gui/accounts/window_entry.h"

#include "base/modules/module_registry.h"
#include "sim/core/simulator.h"

#include "tests/support/console_capture.h"
#include "tests/support/processes.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/wait.h"

#include "tests/support/log_pane.h"
#include "tests/support/display.h"
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace censhuo::platform_windows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using censhuo::testing::processes_under;
using censhuo::testing::wait_until;
using nlohmann::json;

namespace {

// The test's own accounts: passwords that occur nowhere else, so that any
// occurrence found later is one of ours.
const std::string kShop = "e2e_shop_甲";
const std::string kShopPassword = "ShopPw-e2e-7Qx3Lm9";
const std::string kVornUser = "e2e_vorn";
const std::string kVornPassword = "VornPw-e2e-4Kt8Rb2";

using censhuo::testing::has_display;

json read_json(const fs::path& p)
{
    std::ifstream in(p);
    return json::parse(in);
}

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The ways a text may sit in a file: its UTF-8 bytes, or UTF-16 (little endian),
// which Chromium uses in several of its stores.
std::vector<std::string> byte_forms(const std::string& ascii)
{
    std::string utf16;
    for (char c : ascii) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    return {ascii, utf16};
}

struct Finding {
    std::string where;
    std::string which;
};

std::vector<Finding> scan_text(const std::string& where, const std::string& bytes)
{
    std::vector<Finding> found;
    for (const auto& [label, pw] : {std::pair{"shop password", kShopPassword}, {"vorn password", kVornPassword}})
        for (const auto& form : byte_forms(pw))
            if (bytes.find(form) != std::string::npos) {
                found.push_back({where, label});
                break;
            }
    return found;
}

// Every regular file under root, read as bytes (symbolic links are not followed:
// Chromium's singleton links point at host names and sockets).
std::vector<Finding> scan_tree(const fs::path& root, int* files_scanned)
{
    std::vector<Finding> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        ++*files_scanned;
        for (auto& f : scan_text(it->path().string(), read_bytes(it->path())))
            found.push_back(std::move(f));
    }
    return found;
}

// Types text key by key as a keyboard would (QTest::keyClicks takes ASCII only).
void type_text(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The log pane's entries without their stamps.
std::vector<std::string> entries(const PlatformWindow& w)
{
    return censhuo::testing::log_pane_entries(*w.log_pane);
}

long index_of(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<long>(i);
    return -1;
}

// The count N of the first line that reads prefix + N + suffix; -1 when none does.
long count_in(const std::vector<std::string>& lines, const std::string& prefix, const std::string& suffix)
{
    for (const auto& l : lines)
        if (l.starts_with(prefix) && l.ends_with(suffix) && l.size() > prefix.size() + suffix.size()) {
            const std::string n = l.substr(prefix.size(), l.size() - prefix.size() - suffix.size());
            if (n.find_first_not_of("0123456789") == std::string::npos)
                return std::stol(n);
        }
    return -1;
}

std::string tail(const std::string& s, std::size_t n = 6000) { return s.size() > n ? s.substr(s.size() - n) : s; }

class PddWindowCollection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "the merchant login needs a visible browser (run under xvfb-run)";
        ASSERT_TRUE(store_dir_.isValid() && capture_dir_.isValid());

        // The default data set with the test's own accounts; no SMS step (the
        // Pinduoduo tests type the code; this run is about the window's road).
        const fs::path data = censhuo::sim::default_data_folder();
        ASSERT_FALSE(data.empty()) << "default simulator data set not found";
        pdd_ = read_json(data / "pdd.json");
        pdd_["accounts"][0]["username"] = kShop;
        pdd_["accounts"][0]["password"] = kShopPassword;
        pdd_["switches"]["sms"] = false;
        json vorn = read_json(data / "vorn.json");
        vorn["accounts"] = json::array({{{"username", kVornUser}, {"password", kVornPassword}}});
        auto options = censhuo::testing::SimFixture::with_data({{"pdd", pdd_}, {"vorn", vorn}});
        options.time_scale = "0.05";
        fx_ = std::make_unique<censhuo::testing::SimFixture>(std::move(options));
        sim_ = fx_->sim.get();
        censhuo::MessageBoxes::set_test_handler([this](const censhuo::MessageBoxes::Box& box) {
            boxes_.push_back(box.title.toStdString() + ": " + box.text.toStdString());
            return censhuo::MessageBoxes::Answer::Ok;
        });
        censhuo::ModuleRegistry::instance().reset();
        censhuo::register_builtin_modules();
    }

    void TearDown() override
    {
        censhuo::MessageBoxes::set_test_handler({});
        censhuo::WindowA::actions() = {};
        censhuo::set_logged_out();
        censhuo::ModuleRegistry::instance().reset();
        collection_workers().wait_idle(30s);
        // Whatever the run left running in the test's folder goes with it.
        fx_.reset();
    }

    // What the operator saw in the window, taken before it goes away.
    struct Operated {
        int listed = 0;
        bool started = false;
        std::string button_text;
        bool finished = false;
        std::vector<std::string> pane;
        QString details;
    };

    // Types the shop account, saves it, picks it and presses "采集上传"; waits
    // until the pane's last entry reports the account done and the button is back.
    static Operated collect(PlatformWindow& w)
    {
        Operated o;
        type_text(w.account_entry, QString::fromStdString(kShop));
        type_text(w.password_entry, QString::fromStdString(kShopPassword));
        QTest::mouseClick(w.save_button, Qt::LeftButton);
        o.listed = w.account_list->count();
        if (o.listed == 1) {
            const QRect item = w.account_list->visualItemRect(w.account_list->item(0));
            QTest::mouseClick(w.account_list->viewport(), Qt::LeftButton, {}, item.center());
            QTest::mouseClick(w.collect_button, Qt::LeftButton);
            o.started = !w.collect_button->isEnabled() && w.collect_button->text() == QStringLiteral("采集中...");
        }
        o.button_text = w.collect_button->text().toStdString();
        const std::string done = "账号 " + kShop + " 采集完成";
        o.finished = o.started && wait_until(
                                      [&] {
                                          const auto e = entries(w);
                                          return !e.empty() && e.back().ends_with(done) &&
                                                 w.collect_button->isEnabled();
                                      },
                                      240s);
        o.pane = entries(w);
        o.details = w.details_label->text();
        return o;
    }

    // The run's outcome in the window and at the back office, then the scan of
    // everything it left behind for both passwords.
    void check_run_and_scan(const Operated& o, const std::string& out, const std::string& err,
                            const std::vector<long>& left_running)
    {
        std::string pane_joined;
        for (const auto& e : o.pane)
            pane_joined += e + "\n";
        SCOPED_TRACE("--- log pane ---\n" + pane_joined + "--- stdout (tail) ---\n" + tail(out) +
                     "\n--- stderr (tail) ---\n" + tail(err));
        ASSERT_EQ(o.listed, 1);
        EXPECT_TRUE(boxes_.empty()) << boxes_.front();
        ASSERT_TRUE(o.started) << "button: " << o.button_text;
        ASSERT_TRUE(o.finished) << "the run did not end with its account done and the button back";
        EXPECT_TRUE(left_running.empty()) << left_running.size() << " browser processes left under " << tmp_path();

        // The window's own entries around the run, and the run's lines teed into the pane.
        const auto& pane = o.pane;
        EXPECT_GE(index_of(pane, "已使用vorn账号: " + kVornUser), 0);
        EXPECT_GE(index_of(pane, "账号 " + kShop + " 保存成功"), 0);
        const long start = index_of(pane, "开始处理账号: " + kShop);
        ASSERT_GE(start, 0);
        ASSERT_LT(static_cast<std::size_t>(start + 2), pane.size());
        EXPECT_EQ(pane[start + 1], "传递的vorn账号: " + kVornUser);
        EXPECT_EQ(pane[start + 2], "采集进程已启动，等待输出...");
        EXPECT_EQ(pane.back(), "账号 " + kShop + " 采集完成");
        EXPECT_EQ(o.details,
                  QString::fromStdString("账号: " + kShop + "\n密码: " + std::string(kShopPassword.size(), '*')));

        // The back office recorded exactly as many lines as the run reported, all of
        // this shop and under the test's vorn account.
        const long total = count_in(pane, "总计: ", " 条数据");
        ASSERT_GT(total, 0) << "no \"总计: N 条数据\" entry";
        EXPECT_EQ(count_in(pane, "✅ 导入完成 - 成功: ", "条, 失败: 0条"), total);
        const json lines = sim_->received("vorn", "import_line");
        EXPECT_EQ(static_cast<long>(lines.size()), total);
        const std::string shop_name = "pdd" + pdd_["accounts"][0]["shop_name"].get<std::string>();
        for (const auto& l : lines)
            EXPECT_TRUE(l["item"]["line"].get<std::string>().ends_with(";;" + shop_name)) << l.dump();
        const json imports = sim_->received("vorn", "import");
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0]["item"]["account"], kVornUser);
        // The console saw the same run: the tee writes through unchanged.
        EXPECT_NE(out.find("总计: " + std::to_string(total) + " 条数据\n"), std::string::npos);

        // No password in clear text anywhere the run wrote.
        std::vector<Finding> leaks;
        for (auto& f : scan_text("standard output", out))
            leaks.push_back(f);
        for (auto& f : scan_text("error output", err))
            leaks.push_back(f);
        for (std::size_t i = 0; i < pane.size(); ++i)
            for (auto& f : scan_text("log pane entry " + std::to_string(i) + " \"" + pane[i] + "\"", pane[i]))
                leaks.push_back(f);
        for (auto& f : scan_text("details label", o.details.toStdString()))
            leaks.push_back(f);
        int files = 0;
        for (const fs::path& root : {home_path(), tmp_path(), store_path()})
            for (auto& f : scan_tree(root, &files))
                leaks.push_back(f);
        EXPECT_TRUE(fs::is_regular_file(store_path() / pinduoduo_config().store_file));
        EXPECT_GT(files, 10) << "the browsers' profiles should be among the scanned files";
        for (const auto& f : leaks)
            ADD_FAILURE() << f.which << " in clear text: " << f.where;
    }

    // Both browsers quit with the run; their helpers take a moment.
    std::vector<long> browsers_left()
    {
        wait_until([&] { return browsers().empty(); }, 15s);
        return browsers();
    }

    fs::path tmp_path() const { return fx_->tmp(); }
    fs::path home_path() const { return fx_->home(); }
    // The run's browsers: the service browser's profile is in the temporary
    // folder, the shop account's in the per-user folder under HOME (inside it).
    std::vector<long> browsers() const { return processes_under(tmp_path()); }
    fs::path store_path() const { return fs::path(store_dir_.path().toStdString()); }

    QTemporaryDir store_dir_, capture_dir_;
    std::unique_ptr<censhuo::testing::SimFixture> fx_;
    censhuo::sim::Simulator* sim_ = nullptr;
    json pdd_;
    std::vector<std::string> boxes_;
};

} // namespace

// The scan below must be able to see a password in either form; otherwise a
// clean result would prove nothing.
TEST(PasswordScan, FindsBothFormsInFilesAndText)
{
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "utf16.bin", std::ios::binary) << std::string("x\0", 2) << byte_forms(kShopPassword)[1];
    std::ofstream(root / "plain.txt") << "clean";
    std::ofstream(root / "vorn.log") << "pass=" << kVornPassword << "\n";
    int files = 0;
    const auto found = scan_tree(root, &files);
    EXPECT_EQ(files, 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(scan_text("pane", "[12:00:00] 账号 x 采集完成").empty());
    EXPECT_EQ(scan_text("pane", "密码 " + kShopPassword).size(), 1u);
}

TEST_F(PddWindowCollection, FullRunFromTheWindowLeavesNoPasswordInClearText)
{
    auto capture = std::make_unique<censhuo::testing::DescriptorCapture>(fs::path(capture_dir_.path().toStdString()));
    auto window = std::make_unique<PlatformWindow>(pinduoduo_config(), store_path() / pinduoduo_config().store_file,
                                                   kVornUser, kVornPassword);
    window->show();
    const bool exposed = QTest::qWaitForWindowExposed(window.get());
    const Operated o = collect(*window);
    EXPECT_TRUE(collection_workers().wait_idle(30s));
    QCoreApplication::processEvents();
    const auto left = browsers_left();
    window.reset();
    QCoreApplication::processEvents();
    capture->restore();
    ASSERT_TRUE(exposed);
    check_run_and_scan(o, capture->out(), capture->err(), left);
}

// The desktop road: the main window, the login dialog filled in and sent, the
// Pinduoduo button, the account window on its platform thread, the collection,
// the window closed and the main window's buttons back. The saved login lands in
// the home, so the scan covers it too.
TEST_F(PddWindowCollection, DesktopRoadFromLoginToCollectionLeavesNoPasswordInClearText)
{
    using censhuo::WindowA;
    using censhuo::WindowB;
    // The one thing not taken from the build: the account window's store sits in
    // the test's folder instead of beside the module in the build tree.
    const fs::path store_file = store_path() / pinduoduo_config().store_file;
    auto module = std::make_shared<censhuo::Module>("pdd_caiji01");
    module->add<void(std::string, std::string)>(
        "pddopen", std::function<void(std::string, std::string)>([store_file](std::string vu, std::string vp) {
            run_window_until_closed([&]() -> QWidget* {
                return new PlatformWindow(pinduoduo_config(), store_file, vu, vp);
            });
        }));
    censhuo::ModuleRegistry::instance().set_handle("pdd_caiji01", module);
    censhuo::install_login_actions();
    censhuo::set_logged_out();

    auto capture = std::make_unique<censhuo::testing::DescriptorCapture>(fs::path(capture_dir_.path().toStdString()));
    auto main_window = std::make_unique<WindowA>();
    main_window->show();
    const bool exposed = QTest::qWaitForWindowExposed(main_window.get());

    // The login button's handler waits for the dialog; the operator fills it in
    // meanwhile. Should the login never succeed, the dialog is closed after a while
    // so that the handler returns.
    bool dialog_seen = false;
    QTimer::singleShot(0, [&] {
        const bool found = QTest::qWaitFor([&] { return main_window->findChild<WindowB*>() != nullptr; }, 10000);
        QPointer<WindowB> dialog = main_window->findChild<WindowB*>();
        if (!found || !dialog)
            return;
        dialog_seen = true;
        dialog->entry_account->clear();
        type_text(dialog->entry_account, QString::fromStdString(kVornUser));
        dialog->entry_password->clear();
        type_text(dialog->entry_password, QString::fromStdString(kVornPassword));
        QTest::mouseClick(dialog->login_button, Qt::LeftButton);
        QTimer::singleShot(60000, [dialog] {
            if (dialog)
                dialog->close();
        });
    });
    QTest::mouseClick(main_window->login_button, Qt::LeftButton); // returns once the dialog is gone
    WindowB::wait_for_workers();
    const bool logged_in = censhuo::is_logged_in() && main_window->open_pdd_button->isEnabled();

    // The Pinduoduo button opens the account window on a thread of its own; the
    // window itself lives on the GUI thread.
    PlatformWindow* window = nullptr;
    Operated o;
    bool closed = false;
    if (logged_in) {
        QTest::mouseClick(main_window->open_pdd_button, Qt::LeftButton);
        wait_until(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* p = dynamic_cast<PlatformWindow*>(w); p && p->isVisible())
                        window = p;
                return window != nullptr;
            },
            20s);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            o = collect(*window);
            window->close();
            closed = wait_until([&] { return !main_window->window_running; }, 20s);
        }
    }
    EXPECT_TRUE(collection_workers().wait_idle(30s));
    const bool buttons_back = main_window->open_pdd_button->isEnabled();
    QCoreApplication::processEvents();
    const auto left = browsers_left();
    main_window.reset();
    QCoreApplication::processEvents();
    capture->restore();
    const std::string out = capture->out();
    const std::string err = capture->err();

    SCOPED_TRACE("--- stdout (tail) ---\n" + tail(out) + "\n--- stderr (tail) ---\n" + tail(err));
    ASSERT_TRUE(exposed);
    ASSERT_TRUE(dialog_seen) << "no login dialog";
    ASSERT_TRUE(logged_in) << "the login dialog did not log in";
    ASSERT_NE(window, nullptr) << "no Pinduoduo account window";
    EXPECT_TRUE(closed) << "the main window did not hear that the account window closed";
    EXPECT_TRUE(buttons_back);
    // The saved login is in the home, with its password protected.
    EXPECT_TRUE(fs::is_regular_file(home_path() / ".censhuo_software" / "saved_login.json"));
    check_run_and_scan(o, out, err, left);
}
