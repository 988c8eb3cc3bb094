// The platform windows on the offscreen platform: accounts kept in the store,
// the collection button, the console tee into the log pane, runs that cannot be
// loaded or fail, a window closed during its run, the entries' threading, and a
// picture of each window.

#include "platform_windows/platform_window.h"

#include "collectors/run_options.h"
#include "common/module_registry.h"
#include "common/return_batch.h"
#include "platform_windows/account_store.h"
#include "gui/message_boxes.h"
#include "platform_windows/collection_run.h"
#include "platform_windows/skip_uploaded_option.h"
#include "platform_windows/taobao_window.h"
#include "platform_windows/tee_logger.h"
#include "tests/common/home_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace censhuo;
using namespace censhuo::platform_windows;
using namespace std::chrono_literals;

namespace {

// A copy of what one message box asked for, taken by the handler in SetUp. Tests read it after the
// click has returned, when the box the window passed in need not exist any more.
struct Box {
    MessageBoxes::Kind kind;
    QString title;
    QString text;
};

// A collection run the tests control: the module "pdd_caiji02" / "dy_caiji02"
// registered here calls whatever fake_run holds.
using FakeRun = std::function<RunResult(const std::string&, const std::string&, const std::string&, const std::string&)>;
// Called on the run's worker thread but assigned on the test's thread without a lock, so a test
// sets it before it presses the collection button and leaves it alone until that run has ended.
FakeRun fake_run;
// The four strings in the order in which the collection entry takes them; a swapped pair, such as
// the shop password and the vorn name, shows up as a wrong field.
struct RunCall {
    std::string account, password, vorn_username, vorn_password;
};
// Grows on the worker thread without a lock. Tests read it only when no run was started or after
// the button has come back.
std::vector<RunCall> run_calls;

// The lambda captures nothing and looks up fake_run at each call, so a test can change the
// behaviour after the module has been registered. The signature has to be spelled out, as an entry
// is added and asked for by its full function type.
void register_fake_collector(Module& module, const std::string& entry)
{
    module.add<RunResult(const std::string&, const std::string&, const std::string&, const std::string&)>(
        entry, [](const std::string& a, const std::string& p, const std::string& vu, const std::string& vp) {
            // Recorded before the call, so a run that throws is counted as well.
            run_calls.push_back({a, p, vu, vp});
            return fake_run(a, p, vu, vp);
        });
}
// The registry is given a function that takes the Module alone, so each entry name is fixed in a
// small wrapper of its own.
void register_fake_pdd(Module& m) { register_fake_collector(m, "pddopen"); }
void register_fake_dy(Module& m) { register_fake_collector(m, "dyopen"); }
// This module can be found but has no "pddopen", which separates a missing entry from a missing
// module.
void register_module_without_entry(Module& m) { m.add<int()>("main", [] { return 0; }); }

// A gate the fake run waits at until the test opens it.
class Gate {
public:
    // The flag is set under the mutex, so a waiter cannot check it, miss the notification and then
    // sleep for good. The gate is never shut again: a wait that comes after open() returns at
    // once.
    void open()
    {
        std::lock_guard l(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Blocks the calling thread without handling Qt events. On the GUI thread it may only wait for
    // something the run reaches without help from that thread. The predicate covers both an early
    // open() and a spurious wakeup.
    void wait()
    {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls on the GUI thread and runs the event loop between checks, because log entries and the
// restored button arrive there as events; a plain sleep would never see them. A predicate that
// holds already returns true before any event is handled.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = 10s)
{
    // The steady clock keeps the limit right when the system time is changed during a test.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The 20 caps the milliseconds spent on events per round, so a steady stream of them
        // cannot keep the loop from checking the predicate and the time limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The log pane's entries without their "[HH:MM:SS] " stamps (an entry may span lines).
std::vector<std::string> log_entries(const PlatformWindow& w)
{
    // Anchored to the start of a line, so a time in the middle of a message is left alone.
    // "[12:34:56] a" loses its first 11 characters and becomes "a".
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> out;
    // A line with a stamp begins an entry; one without is joined to the entry before it. This is
    // how a diagnostic of several lines stays one entry. Unstamped text before the first stamp is
    // dropped.
    for (const QString& line : w.log_pane->toPlainText().split(QLatin1Char('\n'))) {
        const auto match = stamp.match(line);
        if (match.hasMatch())
            out.push_back(line.mid(match.capturedLength()).toStdString());
        else if (!out.empty())
            out.back() += "\n" + line.toStdString();
    }
    // When the pane's text ends in a newline, the split gives an empty last piece, which the loop
    // has added as "\n". "[12:34:56] a\n" therefore becomes "a\n" and here "a" again. One newline
    // at most is removed.
    if (!out.empty() && out.back().ends_with("\n"))
        out.back().pop_back();
    return out;
}

// Compares whole entries, leading spaces included: "c" is not found inside a longer message, and "
// b" is not the same as "b".
bool has_entry(const PlatformWindow& w, const std::string& e)
{
    const auto all = log_entries(w);
    return std::find(all.begin(), all.end(), e) != all.end();
}

// Keeps the row order, so comparing the result checks the order of the accounts as well as their
// names.
std::vector<std::string> list_names(const PlatformWindow& w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.account_list->count(); ++i)
        out.push_back(w.account_list->item(i)->text().toStdString());
    return out;
}

// The match has to be exact because "shopB" and "shopB " can stand in the list together. A failed
// assertion leaves only this helper; the calling test goes on.
void select(PlatformWindow& w, const std::string& name)
{
    const auto items = w.account_list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    w.account_list->setCurrentItem(items.first());
}

// Fills both fields and saves nothing. It is used on the Pinduoduo window; the Douyin password
// field holds a hint as its text, so tests fill that one by way of the focus handlers.
void type_account(PlatformWindow& w, const QString& name, const QString& password)
{
    w.account_entry->setText(name);
    w.password_entry->setText(password);
}

// Binary mode keeps each byte as it is on disk, which the comparisons of stores before and after a
// window need. A file that cannot be opened gives an empty string.
std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path screen_folder()
{
    // An unset variable and an empty one both lead to "screens", which is relative to the current
    // folder. Tests that change that folder therefore have to put it back.
    const char* env = std::getenv("CENSHUO_SCREENSHOT_DIR");
    std::filesystem::path dir = env && *env ? env : "screens";
    std::filesystem::create_directories(dir);
    return dir;
}

// Each test gets its own home, store folder and registry contents, and its boxes are answered by a
// handler, so no modal dialog waits for a user. The tests' own thread is the GUI thread.
class PlatformWindowTest : public TempHome {
protected:
    void SetUp() override
    {
        // The temporary home comes first, since the windows keep their options below it.
        TempHome::SetUp();
        boxes_.clear();
        answer_ = true;
        // The handler holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture goes away. The answer is looked up at the time of each box, which lets a test
        // change answer_ between two closes.
        MessageBoxes::set_test_handler([this](const MessageBoxes::Box& box) {
            boxes_.push_back({box.kind, box.title, box.text});
            return answer_ ? MessageBoxes::Answer::Ok : MessageBoxes::Answer::Cancel;
        });
        // The registry is shared by the whole process and would still hold what the previous test
        // registered. With an empty search path the names added below are the ones that can be
        // found.
        ModuleRegistry::instance().reset();
        ModuleRegistry::instance().set_search_path({});
        ModuleRegistry::instance().add_builtin("pdd_caiji02", &register_fake_pdd);
        ModuleRegistry::instance().add_builtin("dy_caiji02", &register_fake_dy);
        // An empty batch counts as a finished run that found nothing; a failed login is
        // std::nullopt.
        fake_run = [](auto&&...) -> RunResult { return ReturnBatch{}; };
        run_calls.clear();
    }
    void TearDown() override
    {
        // Runs have to end first: one still going would use fake_run and the registry while the
        // next test replaces them. The event pass after it delivers what the workers posted last,
        // with the box handler still in place.
        ASSERT_TRUE(collection_workers().wait_idle(20s));
        QCoreApplication::processEvents();
        MessageBoxes::set_test_handler({});
        TempHome::TearDown();
    }

    // The folder belongs to this fixture, so two windows opened in one test share a file, and no
    // test sees another's accounts.
    std::filesystem::path store(const std::string& name = "pddaccounts.pkl") const
    {
        return std::filesystem::path(dir_.path().toStdString()) / name;
    }

    // Opens a further window on the same store file, which shows what has reached the disk. The
    // window is not shown; its buttons can be clicked all the same.
    std::unique_ptr<PlatformWindow> open_pdd(const std::string& vorn = "vorn-user")
    {
        return std::make_unique<PlatformWindow>(pinduoduo_config(), store(), vorn, "vorn-secret");
    }
    // Passes no vorn account and keeps its accounts in a file apart from the Pinduoduo one.
    std::unique_ptr<PlatformWindow> open_dy()
    {
        return std::make_unique<PlatformWindow>(douyin_config(), store("dyaccounts.pkl"), "", "");
    }

    // Presses "采集上传" on the selected account and waits for the button to come back.
    void collect(PlatformWindow& w, const std::string& name)
    {
        select(w, name);
        w.collect_button->click();
        // This holds even when the run ends at once: widgets change on the GUI thread, and that
        // thread handles no events between the click and this check. The button can come back only
        // inside wait_until.
        EXPECT_FALSE(w.collect_button->isEnabled());
        EXPECT_EQ(w.collect_button->text(), QStringLiteral("采集中..."));
        ASSERT_TRUE(wait_until([&] { return w.collect_button->isEnabled(); }));
        EXPECT_EQ(w.collect_button->text(), QStringLiteral("采集上传"));
    }

    QTemporaryDir dir_;
    std::vector<Box> boxes_;
    bool answer_ = true;
};

} // namespace

TEST_F(PlatformWindowTest, OpensWithStartEntriesAndAnEmptyList)
{
    auto w = open_pdd();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("pdd退货管理"));
    EXPECT_EQ(w->account_list->count(), 0);
    // The whole list is compared, so an additional start entry would fail here too.
    EXPECT_EQ(log_entries(*w), (std::vector<std::string>{"pdd退货管理窗口已启动，选择账号开始采集",
                                                      "已使用vorn账号: vorn-user"}));
    auto plain = open_pdd("");
    EXPECT_EQ(log_entries(*plain)[1], "提示：未传递vorn账号，将使用默认方式");
}

TEST_F(PlatformWindowTest, PinduoduoSavesReplacesAndDeletesAccounts)
{
    auto w = open_pdd();
    type_account(*w, QStringLiteral("店铺A"), QStringLiteral("pw-one"));
    w->save_button->click();
    type_account(*w, QStringLiteral("shopB"), QStringLiteral("pw-two"));
    w->save_button->click();
    // The trailing space makes this a third account and not a new password for "shopB".
    type_account(*w, QStringLiteral("shopB "), QStringLiteral("pw-three"));
    w->save_button->click();
    EXPECT_TRUE(w->account_entry->text().isEmpty());
    EXPECT_TRUE(w->password_entry->text().isEmpty());
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB", "shopB "})) << "names are not trimmed";
    EXPECT_TRUE(has_entry(*w, "账号 店铺A 保存成功"));

    // Replacing keeps the place.
    type_account(*w, QStringLiteral("店铺A"), QStringLiteral("新密码"));
    w->save_button->click();
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB", "shopB "}));
    // Read back from the file while the window is still open, so the saves must have been written
    // at each click and not on closing.
    const auto on_disk = account_store::load_accounts(store());
    EXPECT_EQ(on_disk.names(), (std::vector<std::string>{"店铺A", "shopB", "shopB "}));
    EXPECT_EQ(*on_disk.password("店铺A"), "新密码");
    // Searches the raw bytes, where a password kept as plain UTF-8 would be found as it was typed.
    const auto raw = read_all(store());
    for (const char* pw : {"pw-one", "pw-two", "pw-three", "新密码"})
        EXPECT_EQ(raw.find(pw), std::string::npos) << pw << " stored in clear";

    // The details show the password masked, one "*" per character.
    select(*w, "店铺A");
    // "新密码" has 3 characters but 9 bytes in UTF-8; three stars show that characters are counted.
    EXPECT_EQ(w->details_label->text(), QStringLiteral("账号: 店铺A\n密码: ***"));

    // Missing input: nothing changes.
    type_account(*w, QStringLiteral("x"), QString());
    w->save_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("输入错误"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("请填写账号和密码"));
    EXPECT_EQ(w->account_list->count(), 3);

    // Delete: none selected, then the selected one.
    w->account_list->clearSelection();
    w->delete_button->click();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, QStringLiteral("请先选择要删除的账号"));
    select(*w, "shopB");
    w->delete_button->click();
    EXPECT_EQ(list_names(*w), (std::vector<std::string>{"店铺A", "shopB "}));
    EXPECT_TRUE(w->details_label->text().isEmpty());
    EXPECT_TRUE(has_entry(*w, "账号 shopB 已删除"));
    EXPECT_EQ(account_store::load_accounts(store()).names(), (std::vector<std::string>{"店铺A", "shopB "}));

    // A new window reads the file once, in its order.
    auto again = open_pdd();
    EXPECT_EQ(list_names(*again), (std::vector<std::string>{"店铺A", "shopB "}));
}

TEST_F(PlatformWindowTest, StoreThatCannotBeWrittenShowsTheErrorAndKeepsTheChange)
{
    // store() names a file that does not exist, so neither of the folders in this path is there
    // and the write fails.
    auto w = std::make_unique<PlatformWindow>(pinduoduo_config(), store() / "missing-folder" / "pddaccounts.pkl",
                                              "", "");
    type_account(*w, QStringLiteral("a"), QStringLiteral("b"));
    w->save_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("保存失败"));
    // Only the beginning is fixed; what follows is the text of the error and depends on the
    // system.
    EXPECT_TRUE(boxes_[0].text.startsWith(QStringLiteral("无法保存账号信息: ")));
    // The account stays in the list although it is not on disk, but no success entry is logged for
    // it.
    EXPECT_EQ(list_names(*w), std::vector<std::string>{"a"});
    EXPECT_FALSE(has_entry(*w, "账号 a 保存成功"));
}

TEST_F(PlatformWindowTest, CutShortStoreOpensEmptyAndTheFileIsKept)
{
    account_store::Accounts a;
    a.set("kept", "pw");
    account_store::save_accounts(store(), a);
    // Half of a valid file looks like an interrupted write. With integer division, 101 bytes would
    // leave 50.
    const auto whole = read_all(store());
    const auto cut = whole.substr(0, whole.size() / 2);
    { std::ofstream(store(), std::ios::binary | std::ios::trunc) << cut; }

    auto w = open_pdd();
    EXPECT_EQ(w->account_list->count(), 0);
    // The two entries are the usual start entries. Together with the empty box list this pins that
    // the unreadable store is passed over in silence.
    EXPECT_EQ(log_entries(*w).size(), 2u);
    EXPECT_TRUE(boxes_.empty());
    // Destroying the window before the file is compared also catches a save made on closing, which
    // would replace the damaged store with an empty one.
    w.reset();
    EXPECT_EQ(read_all(store()), cut) << "opening and closing leave the file as it was";
}

TEST_F(PlatformWindowTest, DouyinHintEmptyPasswordsAndTrimmedNames)
{
    auto w = open_dy();
    w->show();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("dy退货管理"));
    // The hint is real text in the field and not a placeholder, hence the normal echo mode: in
    // password mode it would be shown as dots.
    EXPECT_EQ(w->password_entry->text(), kPasswordHint);
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(w->password_entry->styleSheet().contains(QStringLiteral("grey")));

    // Focus in clears the hint and masks; focus out while empty brings it back.
    w->on_password_focus_in();
    // The handlers are called directly, so the check does not depend on the offscreen platform
    // delivering focus events.
    EXPECT_TRUE(w->password_entry->text().isEmpty());
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(w->password_entry->styleSheet().contains(QStringLiteral("black")));
    w->on_password_focus_out();
    EXPECT_EQ(w->password_entry->text(), kPasswordHint);
    EXPECT_EQ(w->password_entry->echoMode(), QLineEdit::Normal);

    // Saving with the hint stores an empty password; the name is trimmed.
    w->account_entry->setText(QStringLiteral("  抖店一  "));
    // The password field still contains the hint here. The save has to recognise it, or the hint
    // itself would be stored as the password.
    w->save_button->click();
    EXPECT_EQ(list_names(*w), std::vector<std::string>{"抖店一"});
    EXPECT_EQ(*account_store::load_accounts(store("dyaccounts.pkl")).password("抖店一"), "");
    EXPECT_EQ(w->password_entry->text(), kPasswordHint) << "the hint comes back after a save";
    EXPECT_TRUE(has_entry(*w, "账号 抖店一 保存成功"));
    select(*w, "抖店一");
    EXPECT_EQ(w->details_label->text(), QStringLiteral("账号: 抖店一\n密码: (未设置)"));

    // A name of spaces is refused.
    w->account_entry->setText(QStringLiteral("   "));
    // Takes the hint out before a password is typed, so the name alone is at fault: three spaces
    // trimmed leave nothing.
    w->on_password_focus_in();
    w->password_entry->setText(QStringLiteral("x"));
    w->save_button->click();
    // One box in the whole test: the earlier save with an empty password was accepted without a
    // warning, unlike in the Pinduoduo window.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("输入错误"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("账号不能为空"));
    EXPECT_EQ(w->account_list->count(), 1);
}

TEST_F(PlatformWindowTest, CollectWithoutSelectionWarnsAndLeavesTheButton)
{
    auto w = open_pdd();
    type_account(*w, QStringLiteral("a"), QStringLiteral("b"));
    // Saving adds the account but does not select it, so the list is not empty and the warning
    // below comes from the missing selection.
    w->save_button->click();
    w->collect_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes_[0].text, QStringLiteral("请先选择要采集的账号"));
    EXPECT_TRUE(w->collect_button->isEnabled());
    EXPECT_EQ(w->collect_button->text(), QStringLiteral("采集上传"));
    EXPECT_TRUE(run_calls.empty());
}

TEST_F(PlatformWindowTest, TeeShowsCompleteLinesWhileTheRunGoesAndTheRestAfterIt)
{
    std::ostringstream console;
    // The stream buffer is swapped before the click, so the tee of the run wraps this one. It must
    // be put back before console goes out of scope, or std::cout would point at a dead buffer.
    auto* real = std::cout.rdbuf(console.rdbuf());
    // The first gate tells the test that the text is written; the second holds the run open so
    // that the pane can be checked in the middle of it.
    Gate written, finish;
    fake_run = [&](auto&&...) -> RunResult {
        // Gives two complete lines with text, an empty line between them that the pane drops, and
        // "c", which has no newline yet.
        std::cout << "a\n\n  b\nc" << std::flush;
        written.open();
        finish.wait();
        return ReturnBatch{};
    };
    auto w = open_pdd();
    type_account(*w, QStringLiteral("shop"), QStringLiteral("shop-pw"));
    w->save_button->click();
    select(*w, "shop");
    w->collect_button->click();
    written.wait();
    // Waiting on the gate handled no events, so the lines are delivered only here. "  b" is the
    // last complete one; once it is there, "a" is too.
    ASSERT_TRUE(wait_until([&] { return has_entry(*w, "  b"); }));
    auto seen = log_entries(*w);
    EXPECT_FALSE(has_entry(*w, "c")) << "a partial line waits for the end of the run";
    finish.open();
    ASSERT_TRUE(wait_until([&] { return w->collect_button->isEnabled(); }));
    QCoreApplication::processEvents();
    std::cout.rdbuf(real);

    seen = log_entries(*w);
    // The entries for the start and the save come earlier. These seven belong to the run: three
    // before its output, three lines of output with "c" passed on at the end, and the result.
    const std::vector<std::string> tail(seen.end() - 7, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"开始处理账号: shop", "传递的vorn账号: vorn-user",
                                              "采集进程已启动，等待输出...", "a", "  b", "c", "账号 shop 采集完成"}));
    EXPECT_EQ(console.str(), "a\n\n  b\nc") << "the console gets the text unchanged";
    EXPECT_EQ(std::cout.rdbuf(), real);
    ASSERT_EQ(run_calls.size(), 1u);
    EXPECT_EQ(run_calls[0].account, "shop");
    EXPECT_EQ(run_calls[0].password, "shop-pw");
    EXPECT_EQ(run_calls[0].vorn_username, "vorn-user");
    EXPECT_EQ(run_calls[0].vorn_password, "vorn-secret");
    // The shop password goes to the run as an argument and must not turn up in any entry.
    for (const auto& e : seen)
        EXPECT_EQ(e.find("shop-pw"), std::string::npos) << e;
}

TEST_F(PlatformWindowTest, RunOutcomesReachTheLogPane)
{
    // A run and the entry it should end with; `what` names the case in a failure message.
    struct Case {
        const char* what;
        FakeRun run;
        std::vector<std::string> last;
    };
    const std::vector<Case> cases = {
        {"login failed", [](auto&&...) -> RunResult { return std::nullopt; }, {"账号 s 采集失败"}},
        {"found nothing", [](auto&&...) -> RunResult { return ReturnBatch{}; }, {"账号 s 采集完成"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_run = c.run;
        // The store is shared by the rounds, so a later save replaces the password of "s" and the
        // name stays unique in the list, which select() needs.
        auto w = open_pdd();
        type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
        w->save_button->click();
        collect(*w, "s");
        QCoreApplication::processEvents();
        EXPECT_EQ(log_entries(*w).back(), c.last.back());
    }

    // A failing run: its text, then a diagnostic entry of several lines; the
    // partial line it left is not shown.
    fake_run = [](auto&&...) -> RunResult {
        // Without a newline this text stays in the tee's buffer. A run that ends normally has such
        // a rest passed on; one that throws does not.
        std::cout << "partial" << std::flush;
        throw std::runtime_error("页面崩溃");
    };
    auto w = open_pdd();
    type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
    w->save_button->click();
    collect(*w, "s");
    QCoreApplication::processEvents();
    const auto seen = log_entries(*w);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "采集异常: 页面崩溃");
    EXPECT_NE(seen.back().find("std::runtime_error"), std::string::npos) << seen.back();
    EXPECT_NE(seen.back().find('\n'), std::string::npos) << "the diagnostic spans lines";
    EXPECT_FALSE(has_entry(*w, "partial"));
}

TEST_F(PlatformWindowTest, CollectionModuleThatCannotBeLoaded)
{
    struct Case {
        const char* what;
        bool douyin;
        ModuleInit init; // null: no such module at all
        std::string last;
    };
    const std::vector<Case> cases = {
        {"pdd missing", false, nullptr, "请确保 pdd_caiji02 文件存在"},
        {"dy missing", true, nullptr, "请确保 dy_caiji02 文件存在"},
        {"pdd without its entry", false, &register_module_without_entry, "请确保 pdd_caiji02 文件存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the fakes that SetUp registered, so a module is found only where the case
        // supplies one.
        ModuleRegistry::instance().reset();
        ModuleRegistry::instance().set_search_path({});
        if (c.init)
            ModuleRegistry::instance().add_builtin("pdd_caiji02", c.init);
        auto w = c.douyin ? open_dy() : open_pdd();
        w->account_entry->setText(QStringLiteral("s"));
        if (c.douyin)
            w->on_password_focus_in();
        w->password_entry->setText(QStringLiteral("p"));
        w->save_button->click();
        // The helper also checks that the button comes back when the module cannot be loaded.
        collect(*w, "s");
        QCoreApplication::processEvents();
        const auto seen = log_entries(*w);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_TRUE(seen[seen.size() - 2].starts_with("导入模块失败: ")) << seen[seen.size() - 2];
        // The third case finds its module but not the entry in it, and the user gets the same
        // advice as for a missing file.
        EXPECT_EQ(seen.back(), c.last);
        // Only those two lines: the registry's own failure line stays out of the pane.
        EXPECT_EQ(seen[seen.size() - 3], "采集进程已启动，等待输出...");
        EXPECT_TRUE(run_calls.empty());
    }
}

TEST_F(PlatformWindowTest, WindowClosedDuringARunDropsItsEntriesAndStdoutComesBack)
{
    // Compared again at the end, to show that the run removes its tee even though its window no
    // longer exists.
    std::streambuf* before = std::cout.rdbuf();
    Gate started, finish;
    fake_run = [&](auto&&...) -> RunResult {
        started.open();
        finish.wait();
        std::cout << "after the window closed\n" << std::flush;
        return ReturnBatch{};
    };
    auto w = open_pdd();
    type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
    w->save_button->click();
    select(*w, "s");
    w->collect_button->click();
    // Without this wait the checks on the tee and on the running count could come before the
    // worker has got that far.
    started.wait();
    EXPECT_NE(std::cout.rdbuf(), before) << "the tee is installed while the run goes";
    EXPECT_EQ(collection_workers().running(), 1);

    // A new window meanwhile refuses a second run while the first still goes.
    auto second = open_pdd();
    // The account is listed here because the first window has already written it to the shared
    // store.
    select(*second, "s");
    second->collect_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(second->collect_button->isEnabled());
    second.reset();

    // The window goes while the run is held at the gate, so the line it prints afterwards surely
    // finds no pane to go to.
    w.reset(); // the operator closes the window
    finish.open();
    ASSERT_TRUE(collection_workers().wait_idle(10s));
    QCoreApplication::processEvents(); // the dropped entries and the button restore
    EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST_F(PlatformWindowTest, WithoutStandardOutputEveryLineStillReachesThePane)
{
    std::streambuf* before = std::cout.rdbuf();
    // A null buffer puts std::cout into a failed state, in which it drops what is written. The
    // lines below can reach the pane only if the run installs a working buffer.
    std::cout.rdbuf(nullptr);
    fake_run = [](auto&&...) -> RunResult {
        std::cout << "line one\nline two\n";
        return ReturnBatch{};
    };
    auto w = open_pdd();
    type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
    w->save_button->click();
    collect(*w, "s");
    QCoreApplication::processEvents();
    EXPECT_TRUE(has_entry(*w, "line one"));
    EXPECT_TRUE(has_entry(*w, "line two"));
    EXPECT_EQ(std::cout.rdbuf(), discarding_buffer()) << "a discarding sink stays installed";
    // Puts the original buffer back for the tests that follow, since the sink is left installed on
    // purpose.
    std::cout.rdbuf(before);
    std::cout.clear();
}

// "跳过已上传记录": off at first, handed to the run it starts, remembered for the
// next window of the same kind and the same user only.
TEST_F(PlatformWindowTest, SkipUploadedIsRememberedPerWindowAndUserAndReachesTheRun)
{
    std::vector<bool> seen;
    fake_run = [&seen](auto&&...) -> RunResult {
        // Asked from inside the run, so it shows the choice that was handed over when this run
        // started.
        seen.push_back(collection::current_run_options().skip_uploaded);
        return ReturnBatch{};
    };
    {
        // The block closes the window before the next one opens, so a remembered choice has to
        // come from the file and not from a window still alive.
        auto w = open_pdd();
        ASSERT_NE(w->skip_uploaded_box, nullptr);
        EXPECT_EQ(w->skip_uploaded_box->text(), QStringLiteral("跳过已上传记录"));
        EXPECT_FALSE(w->skip_uploaded_box->isChecked());
        type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
        w->save_button->click();
        collect(*w, "s");
        w->skip_uploaded_box->click();
        EXPECT_TRUE(w->skip_uploaded_box->isChecked());
        collect(*w, "s");
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(std::filesystem::is_regular_file(home() / ".censhuo_software" / "window_options.ini"));

    EXPECT_TRUE(open_pdd()->skip_uploaded_box->isChecked());
    EXPECT_FALSE(open_dy()->skip_uploaded_box->isChecked()) << "each window has its own choice";
    {
        auto w = open_pdd();
        w->skip_uploaded_box->click();
    }
    EXPECT_FALSE(open_pdd()->skip_uploaded_box->isChecked());
    // On, off and on again: the first user is left with the box checked, which the last line of
    // the test relies on after the change of home.
    open_pdd()->skip_uploaded_box->click();

    // Another user (another home) starts without it.
    QTemporaryDir other;
    // The windows opened from here on look for their options under the new home, where no choice
    // has been saved. The 1 makes setenv replace the existing value.
    setenv("HOME", other.path().toLocal8Bit().constData(), 1);
    EXPECT_FALSE(open_pdd()->skip_uploaded_box->isChecked());
    // A choice that cannot be saved is said in the log pane; the box still holds it.
    std::filesystem::create_directories(std::filesystem::path(other.path().toStdString()) / ".censhuo_software" /
                                        "window_options.ini");
    {
        // A folder now stands where the options file would go, so the save fails whatever rights
        // the user has.
        auto w = open_pdd();
        w->skip_uploaded_box->click();
        EXPECT_TRUE(w->skip_uploaded_box->isChecked());
        const auto entries = log_entries(*w);
        ASSERT_FALSE(entries.empty());
        // rfind with position 0 tests the beginning only; the rest of the entry is the error text.
        EXPECT_EQ(entries.back().rfind("无法保存“跳过已上传记录”的设置: ", 0), 0u) << entries.back();
    }
    // Back in the first home the old choice is still there, untouched by what was done for the
    // other user.
    setenv("HOME", home().c_str(), 1);
    EXPECT_TRUE(open_pdd()->skip_uploaded_box->isChecked());
}

TEST(TeeLoggerTest, WriteAndFlushFollowLinesAndBlanks)
{
    std::vector<std::string> got;
    std::stringbuf console;
    TeeLogger tee([&](const std::string& s) { got.push_back(s); }, &console);
    // "one" is passed on at its newline; the second line is only a space and a tab and is dropped.
    tee.write("one\n \t\n");
    // A complete line keeps its outer spaces. "thr" has no newline and waits for the next write,
    // which makes it "three".
    tee.write("  two  \nthr");
    tee.write("ee\u3000\n\u3000\n"); // ideographic spaces: a blank line is dropped
    tee.write("  last  ");
    EXPECT_EQ(got, (std::vector<std::string>{"one", "  two  ", "three\u3000"}));
    EXPECT_EQ(tee.buffer(), "  last  ");
    // Unlike a complete line, the rest is trimmed when flushed: "  last  " is passed on as "last",
    // and the buffer is then empty.
    tee.flush();
    EXPECT_EQ(got.back(), "last");
    EXPECT_EQ(tee.buffer(), "");
    tee.write("   ");
    tee.flush();
    EXPECT_EQ(got.size(), 4u) << "a blank buffer is not passed on";
    EXPECT_EQ(tee.buffer(), "   ") << "and stays as it is";
    // The console gets all writes unaltered, blank lines included. The five spaces at the end are
    // two from "  last  " and three from the last write.
    EXPECT_EQ(console.str(), "one\n \t\n  two  \nthree\u3000\n\u3000\n  last     ");

    // Without an original output nothing is written through; lines still pass.
    std::vector<std::string> only;
    TeeLogger bare([&](const std::string& s) { only.push_back(s); }, nullptr);
    std::ostream out(&bare);
    // std::endl writes the newline and then flushes. "y" has been passed on by the newline
    // already, so the flush finds an empty buffer and does not repeat it.
    out << "x\ny" << std::endl;
    EXPECT_EQ(only, (std::vector<std::string>{"x", "y"}));
}

namespace censhuo::modules {
// The real registration functions, declared by hand; they have to match the definitions for the
// program to link. The entry tests use them in place of the fakes.
void register_pdd_caiji01(censhuo::Module&);
void register_dy_caiji01(censhuo::Module&);
void register_tb_caiji01(censhuo::Module&);
} // namespace censhuo::modules

namespace {
// Found by type among the top-level widgets, since the entries do not hand their window back.
// Hidden windows are skipped. Call it on the GUI thread only.
template <class W>
W* shown_window()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = dynamic_cast<W*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

// Runs an entry on a background thread as the main window does; records a failure.
struct EntryThread {
    // Atomic because the test polls it while the thread runs. `failure` is a plain string and may
    // be read only once this is true.
    std::atomic<bool> returned{false};
    std::string failure;
    // Declared last on purpose: members are initialised in this order, so the flag and the string
    // exist before the thread that writes to them starts.
    std::thread thread;
    template <class F>
    explicit EntryThread(F f)
        : thread([this, f] {
              try {
                  // An exception that left the thread's function would end the whole program, so
                  // its text is kept for the test to check.
                  f();
              } catch (const std::exception& e) {
                  failure = e.what();
              }
              // Set after `failure` has been written, so a test that sees true also sees the
              // complete text.
              returned = true;
          })
    {
    }
    // Joining handles no events, while an open entry needs the GUI thread to finish. Tests
    // therefore close the window and wait for `returned` before this runs.
    ~EntryThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

TEST_F(PlatformWindowTest, AccountEntriesRunOnABackgroundThreadAndReturnWhenTheWindowCloses)
{
    for (const char* module_name : {"pdd_caiji01", "dy_caiji01"}) {
        SCOPED_TRACE(module_name);
        const bool pdd = std::string(module_name) == "pdd_caiji01";
        // The names differ from those of the two fakes in SetUp, so both can be registered at
        // once.
        ModuleRegistry::instance().add_builtin(module_name, pdd ? &modules::register_pdd_caiji01
                                                                : &modules::register_dy_caiji01);
        auto module = ModuleRegistry::instance().import_module_safe(module_name);
        ASSERT_TRUE(module);
        auto open = module->entry<void(std::string, std::string)>(pdd ? "pddopen" : "dyopen");
        ASSERT_TRUE(open);
        EntryThread t([open] { open("vu", "vp"); });
        PlatformWindow* w = nullptr;
        // The event loop has to run here: the entry is on a background thread, but its window is
        // made and shown on this one.
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<PlatformWindow>()) != nullptr; }));
        EXPECT_EQ(w->thread(), QCoreApplication::instance()->thread()) << "widgets live on the GUI thread";
        EXPECT_EQ(w->windowTitle(), pdd ? QStringLiteral("pdd退货管理") : QStringLiteral("dy退货管理"));
        EXPECT_EQ(w->store_path().filename(), pdd ? "pddaccounts.pkl" : "dyaccounts.pkl");
        EXPECT_TRUE(has_entry(*w, "已使用vorn账号: vu"));
        // Gives an entry that wrongly returns at once the time to do so; without the pause the
        // next check could pass too early.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(t.returned) << "the entry waits while its window is open";
        w->close();
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_TRUE(t.failure.empty()) << t.failure;
    }
}

TEST_F(PlatformWindowTest, TaobaoEntryAsksBeforeClosingAndFailsOnADamagedStore)
{
    const QString old_cwd = QDir::currentPath();
    // "tbopen" takes no arguments and looks for "accounts.pkl" in the current folder, so the test
    // moves into its own temporary one.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    ModuleRegistry::instance().add_builtin("tb_caiji01", &modules::register_tb_caiji01);
    auto open = ModuleRegistry::instance().import_module_safe("tb_caiji01")->entry<void()>("tbopen");
    ASSERT_TRUE(open);
    {
        EntryThread t([open] { open(); }); // no accounts.pkl: opens all the same
        TaobaoWindow* w = nullptr;
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<TaobaoWindow>()) != nullptr; }));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("淘宝测试账号"));
        EXPECT_EQ(w->size(), QSize(300, 150));
        // Answering Cancel makes the window refuse to close: close() returns false and the entry
        // keeps waiting.
        answer_ = false;
        EXPECT_FALSE(w->close());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].kind, MessageBoxes::Kind::OkCancel);
        EXPECT_EQ(boxes_[0].title, QStringLiteral("退出"));
        EXPECT_EQ(boxes_[0].text, QStringLiteral("确定要退出吗？"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(t.returned);
        answer_ = true;
        EXPECT_TRUE(w->close());
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_TRUE(t.failure.empty()) << t.failure;
    }
    {
        // The store is read, never written: a readable one stays byte for byte.
        account_store::Accounts a;
        a.set("tb", "pw");
        account_store::save_accounts("accounts.pkl", a);
        const auto before = read_all("accounts.pkl");
        EntryThread t([open] { open(); });
        TaobaoWindow* w = nullptr;
        ASSERT_TRUE(wait_until([&] { return (w = shown_window<TaobaoWindow>()) != nullptr; }));
        // answer_ is still true from the block above, so the question is answered with Ok and the
        // window closes.
        w->close();
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_EQ(read_all("accounts.pkl"), before);
    }
    {
        { std::ofstream("accounts.pkl", std::ios::binary | std::ios::trunc) << "\x80\x04\x7D"; }
        EntryThread t([open] { open(); });
        // No window has to be closed here: the entry fails while reading the store and returns by
        // itself.
        ASSERT_TRUE(wait_until([&] { return t.returned.load(); }));
        EXPECT_FALSE(t.failure.empty()) << "a damaged store fails the entry";
        EXPECT_EQ(shown_window<TaobaoWindow>(), nullptr);
    }
    // The folder is shared by the whole process, and the default place for the pictures is
    // relative to it.
    QDir::setCurrent(old_cwd);
}

TEST_F(PlatformWindowTest, PicturesOfTheWindows)
{
    const auto dir = screen_folder();
    {
        auto w = open_pdd();
        for (auto [n, p] : {std::pair{"拼多多旗舰店", "password1"}, {"shop-two", "pw"}, {"第三个店铺", "abcdef"}}) {
            type_account(*w, QString::fromUtf8(n), QString::fromUtf8(p));
            w->save_button->click();
        }
        select(*w, "拼多多旗舰店");
        w->account_entry->setText(QStringLiteral("新店铺"));
        w->password_entry->setText(QStringLiteral("secret"));
        w->log_message("✅ 登录成功，开始采集售后数据");
        w->skip_uploaded_box->setChecked(true);
        w->show();
        // Layout and painting happen on events, so they are handled before the size is checked and
        // the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_EQ(w->size(), QSize(450, 500));
        EXPECT_TRUE(w->grab().save(QString::fromStdString((dir / "pdd_caiji01.png").string())));
    }
    {
        auto w = open_dy();
        w->account_entry->setText(QStringLiteral("抖音小店"));
        // The password field still shows the hint, so this account is saved without a password and
        // its details say so in the picture.
        w->save_button->click();
        select(*w, "抖音小店");
        w->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(QString::fromStdString((dir / "dy_caiji01.png").string())));
    }
    {
        TaobaoWindow w(store("accounts.pkl"));
        w.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.grab().save(QString::fromStdString((dir / "tb_caiji01.png").string())));
        // The window asks before it closes; the handler answers Ok.
        answer_ = true;
        w.close();
    }
}

int main(int argc, char** argv)
{
    // Has to come before QApplication, which chooses its platform plugin while it is constructed.
    // The tests then run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need this object, and the thread that makes it becomes the GUI thread. The tests run
    // on the same thread, so they may touch widgets directly.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
