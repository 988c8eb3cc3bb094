/*
 * Gives the window tests a controlled world: PlatformWindowTest registers collector modules that
 * record their arguments and forward to fake_run, answers message boxes from answer_, and keeps
 * the account stores in a temporary folder. A test usually opens a window, types and saves an
 * account, then calls collect() or clicks the button itself and holds the run with a Gate. The
 * free functions turn the list and log pane into plain strings for comparison. TearDown waits for
 * the workers before it takes any of this apart.
 */
#pragma once
// What the platform window tests share: a fake collector registered under the
// collectors' module names, boxes answered by the test, a home folder of the
// test's own, and small readers of a window's list and log pane.

#include "gui/accounts/platform_window.h"

#include "base/modules/module_registry.h"
#include "base/backoffice/return_batch.h"
#include "base/accounts/account_store.h"
#include "gui/message_boxes.h"
#include "base/run/collection_run.h"
#include "gui/accounts/taobao_window.h"
#include "base/run/tee_logger.h"
#include "tests/support/home_fixture.h"
#include "tests/support/wait.h"

#include <QApplication>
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

namespace window_tests {

struct Box {
    MessageBoxes::Kind kind;
    QString title;
    QString text;
};

// A collection run the tests control: the module "pdd_caiji02" / "dy_caiji02"
// registered here calls whatever fake_run holds.
using FakeRun = std::function<RunResult(const std::string&, const std::string&, const std::string&, const std::string&)>;
// Looked up at each call, so a test can replace it after the modules are registered. Set it before
// the click, because the worker thread reads it without a lock.
inline FakeRun fake_run;
struct RunCall {
    std::string account, password, vorn_username, vorn_password;
};
// Has no lock: the worker appends to it during a run, and tests read it once that run is over.
inline std::vector<RunCall> run_calls;

inline void register_fake_collector(Module& module, const std::string& entry)
{
    module.add<RunResult(const std::string&, const std::string&, const std::string&, const std::string&)>(
        entry, [](const std::string& a, const std::string& p, const std::string& vu, const std::string& vp) {
            // Recorded before the fake runs, so a run that throws is still counted.
            run_calls.push_back({a, p, vu, vp});
            return fake_run(a, p, vu, vp);
        });
}
inline void register_fake_pdd(Module& m) { register_fake_collector(m, "pddopen"); }
inline void register_fake_dy(Module& m) { register_fake_collector(m, "dyopen"); }
// The module itself loads but offers only "main", so a lookup of "pddopen" in it fails.
inline void register_module_without_entry(Module& m) { m.add<int()>("main", [] { return 0; }); }

// A gate the fake run waits at until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard l(m_);
        // Changed under the lock, otherwise a waiter between its check and its sleep could miss
        // the notification.
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock l(m_);
        // The condition is tested before sleeping and after each wake-up, so a gate opened early
        // does not block and a spurious wake-up does not let the run through.
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Never goes back to false, so each pause in a run needs a Gate of its own.
    bool open_ = false;
};

using censhuo::testing::wait_until;

// The log pane's entries without their "[HH:MM:SS] " stamps (an entry may span lines).
inline std::vector<std::string> log_entries(const PlatformWindow& w)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> out;
    for (const QString& line : w.log_pane->toPlainText().split(QLatin1Char('\n'))) {
        // A stamped line starts an entry and an unstamped one extends the entry before it:
        // "[10:00:00] x" followed by "y" gives the single entry "x\ny". Unstamped lines ahead of
        // the first stamp are skipped.
        const auto match = stamp.match(line);
        if (match.hasMatch())
            out.push_back(line.mid(match.capturedLength()).toStdString());
        else if (!out.empty())
            out.back() += "\n" + line.toStdString();
    }
    // Text that ends in a newline splits into a last empty piece, which the loop adds as "\n";
    // this takes it off again.
    if (!out.empty() && out.back().ends_with("\n"))
        out.back().pop_back();
    return out;
}

inline bool has_entry(const PlatformWindow& w, const std::string& e)
{
    const auto all = log_entries(w);
    // Compares whole entries, indent included: "b" does not match "  b".
    return std::find(all.begin(), all.end(), e) != all.end();
}

inline std::vector<std::string> list_names(const PlatformWindow& w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.account_list->count(); ++i)
        out.push_back(w.account_list->item(i)->text().toStdString());
    return out;
}

inline void select(PlatformWindow& w, const std::string& name)
{
    const auto items = w.account_list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with the old
    // selection.
    ASSERT_EQ(items.size(), 1);
    w.account_list->setCurrentItem(items.first());
}

inline void type_account(PlatformWindow& w, const QString& name, const QString& password)
{
    w.account_entry->setText(name);
    w.password_entry->setText(password);
}

inline std::string read_all(const std::filesystem::path& p)
{
    // Binary mode, so that stores can be compared byte for byte without newline translation.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path screen_folder()
{
    const char* env = std::getenv("CENSHUO_SCREENSHOT_DIR");
    // An unset and an empty variable both fall back to "screens", relative to the working
    // directory.
    std::filesystem::path dir = env && *env ? env : "screens";
    std::filesystem::create_directories(dir);
    return dir;
}

class PlatformWindowTest : public TempHome {
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        boxes_.clear();
        answer_ = true;
        MessageBoxes::set_test_handler([this](const MessageBoxes::Box& box) {
            boxes_.push_back({box.kind, box.title, box.text});
            return answer_ ? MessageBoxes::Answer::Ok : MessageBoxes::Answer::Cancel;
        });
        // Clears what an earlier test registered, so that each test starts from exactly the two
        // fakes added below.
        ModuleRegistry::instance().reset();
        ModuleRegistry::instance().set_search_path({});
        ModuleRegistry::instance().add_builtin("pdd_caiji02", &register_fake_pdd);
        ModuleRegistry::instance().add_builtin("dy_caiji02", &register_fake_dy);
        fake_run = [](auto&&...) -> RunResult { return ReturnBatch{}; };
        run_calls.clear();
    }
    void TearDown() override
    {
        // Comes first because a run still going could call fake_run or post to the GUI thread
        // while the fixture is being taken apart.
        ASSERT_TRUE(collection_workers().wait_idle(20s));
        QCoreApplication::processEvents();
        // The handler captures this fixture, so it must not stay installed after the fixture is
        // gone.
        MessageBoxes::set_test_handler({});
        TempHome::TearDown();
    }

    std::filesystem::path store(const std::string& name = "pddaccounts.pkl") const
    {
        return std::filesystem::path(dir_.path().toStdString()) / name;
    }

    std::unique_ptr<PlatformWindow> open_pdd(const std::string& vorn = "vorn-user")
    {
        return std::make_unique<PlatformWindow>(pinduoduo_config(), store(), vorn, "vorn-secret");
    }
    std::unique_ptr<PlatformWindow> open_dy()
    {
        return std::make_unique<PlatformWindow>(douyin_config(), store("dyaccounts.pkl"), "", "");
    }

    // Presses "采集上传" on the selected account and waits for the button to come back.
    void collect(PlatformWindow& w, const std::string& name)
    {
        select(w, name);
        w.collect_button->click();
        // click() runs its handler before returning, so the busy state can be checked at once.
        EXPECT_FALSE(w.collect_button->isEnabled());
        EXPECT_EQ(w.collect_button->text(), QStringLiteral("采集中..."));
        ASSERT_TRUE(wait_until([&] { return w.collect_button->isEnabled(); }));
        EXPECT_EQ(w.collect_button->text(), QStringLiteral("采集上传"));
    }

    QTemporaryDir dir_;
    std::vector<Box> boxes_;
    // Read each time a box is shown, so a test can refuse one close and accept the next.
    bool answer_ = true;
};

} // namespace window_tests

using namespace window_tests;
