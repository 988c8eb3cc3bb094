// A collection started from an account window: the console tee into the log pane,
// runs that finish, fail or cannot be loaded, and a window closed during its run.

#include "tests/gui/accounts/window_fixture.h"
#include "tests/support/console_capture.h"

using censhuo::testing::ConsoleCapture;

// Clicks through a platform account window while a fake run prints to std::cout on a worker
// thread, then checks which lines reach the log pane, when they do, and which buffer std::cout
// holds afterwards. A test sets fake_run before it presses the collect button, because the worker
// calls it from then on. Gates hold the run at a chosen point so that the GUI thread can look at
// the window in mid-run. The pane is read after another pass of the event loop, which delivers
// what is still queued. One test drives TeeLogger alone, with no window.
TEST_F(PlatformWindowTest, TeeShowsCompleteLinesWhileTheRunGoesAndTheRestAfterIt)
{
    ConsoleCapture console;
    // Read after the capture is set up, so the later comparison is against the very buffer that
    // the run found in place.
    std::streambuf* const real = std::cout.rdbuf();
    Gate written, finish;
    fake_run = [&](auto&&...) -> RunResult {
        // Three cases in one write: the empty line gives no entry, "  b" keeps its indent, and "c"
        // has no newline and so stays buffered in the tee.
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
    // The gate proves only that the text was written, so the pane is polled. "  b" is the last
    // complete line; once it shows, a missing "c" means that it was held back, not that it is
    // late.
    ASSERT_TRUE(wait_until([&] { return has_entry(*w, "  b"); }));
    auto seen = log_entries(*w);
    EXPECT_FALSE(has_entry(*w, "c")) << "a partial line waits for the end of the run";
    finish.open();
    ASSERT_TRUE(wait_until([&] { return w->collect_button->isEnabled(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(std::cout.rdbuf(), real) << "the tee is gone with its run";
    console.restore();

    seen = log_entries(*w);
    // Seven entries belong to the run: three from the window before any output, the three printed
    // lines, and the closing one. Whatever saving the account logged comes earlier and is cut off.
    const std::vector<std::string> tail(seen.end() - 7, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"开始处理账号: shop", "传递的vorn账号: vorn-user",
                                              "采集进程已启动，等待输出...", "a", "  b", "c", "账号 shop 采集完成"}));
    EXPECT_EQ(console.text(), "a\n\n  b\nc") << "the console gets the text unchanged";
    ASSERT_EQ(run_calls.size(), 1u);
    EXPECT_EQ(run_calls[0].account, "shop");
    EXPECT_EQ(run_calls[0].password, "shop-pw");
    EXPECT_EQ(run_calls[0].vorn_username, "vorn-user");
    EXPECT_EQ(run_calls[0].vorn_password, "vorn-secret");
    // Scans the whole pane, not just the tail, so a password logged while the account was being
    // saved would be caught too.
    for (const auto& e : seen)
        EXPECT_EQ(e.find("shop-pw"), std::string::npos) << e;
}

TEST_F(PlatformWindowTest, RunOutcomesReachTheLogPane)
{
    struct Case {
        const char* what;
        FakeRun run;
        std::vector<std::string> last;
    };
    // An empty optional counts as a failed run, while a batch with nothing in it counts as a
    // finished one.
    const std::vector<Case> cases = {
        {"login failed", [](auto&&...) -> RunResult { return std::nullopt; }, {"账号 s 采集失败"}},
        {"found nothing", [](auto&&...) -> RunResult { return ReturnBatch{}; }, {"账号 s 采集完成"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_run = c.run;
        auto w = open_pdd();
        type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
        w->save_button->click();
        collect(*w, "s");
        // collect() returns as soon as the button is enabled again; this pass lets entries still
        // queued arrive before the last one is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(log_entries(*w).back(), c.last.back());
    }

    // A failing run: its text, then a diagnostic entry of several lines; the
    // partial line it left is not shown.
    fake_run = [](auto&&...) -> RunResult {
        std::cout << "partial" << std::flush;
        throw std::runtime_error("页面崩溃");
    };
    auto w = open_pdd();
    type_account(*w, QStringLiteral("s"), QStringLiteral("p"));
    w->save_button->click();
    collect(*w, "s");
    QCoreApplication::processEvents();
    const auto seen = log_entries(*w);
    // Guards the size() - 2 index below, which would wrap around on a shorter list.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "采集异常: 页面崩溃");
    // log_entries() joins unstamped lines to the entry above them, so the whole diagnostic is one
    // element and the message before it is the second from the end.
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
        // Drops the fakes that SetUp registered; with the search path empty as well, only the
        // case's own init can supply a module.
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
        collect(*w, "s");
        QCoreApplication::processEvents();
        const auto seen = log_entries(*w);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_TRUE(seen[seen.size() - 2].starts_with("导入模块失败: ")) << seen[seen.size() - 2];
        EXPECT_EQ(seen.back(), c.last);
        // Only those two lines: the registry's own failure line stays out of the pane.
        EXPECT_EQ(seen[seen.size() - 3], "采集进程已启动，等待输出...");
        // The fakes record each call before doing anything else, so an empty list shows that no
        // collector was entered.
        EXPECT_TRUE(run_calls.empty());
    }
}

TEST_F(PlatformWindowTest, WindowClosedDuringARunDropsItsEntriesAndStdoutComesBack)
{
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
    started.wait();
    // The run itself opens the started gate, so by now the tee must already be in place.
    EXPECT_NE(std::cout.rdbuf(), before) << "the tee is installed while the run goes";
    EXPECT_EQ(collection_workers().running(), 1);

    // A new window meanwhile refuses a second run while the first still goes.
    auto second = open_pdd();
    // Both windows use the same store file, which is why the account saved in the first can be
    // selected in the second.
    select(*second, "s");
    second->collect_button->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(second->collect_button->isEnabled());
    second.reset();

    // The order matters: the window is destroyed while the run is still held at the gate, so its
    // last line is printed when there is no pane left to show it.
    w.reset(); // the operator closes the window
    finish.open();
    // With the window gone there is no button to poll, so the end of the run is taken from the
    // worker group.
    ASSERT_TRUE(collection_workers().wait_idle(10s));
    QCoreApplication::processEvents(); // the dropped entries and the button restore
    EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST_F(PlatformWindowTest, WithoutStandardOutputEveryLineStillReachesThePane)
{
    std::streambuf* before = std::cout.rdbuf();
    // A stream without a buffer has badbit set and drops what is written to it, so the two lines
    // can reach the pane only if the run gives std::cout a buffer.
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
    // The run does not put the null buffer back, so the test has to restore the real one itself.
    EXPECT_EQ(std::cout.rdbuf(), discarding_buffer()) << "a discarding sink stays installed";
    std::cout.rdbuf(before);
    std::cout.clear();
}

TEST(TeeLoggerTest, WriteAndFlushFollowLinesAndBlanks)
{
    std::vector<std::string> got;
    std::stringbuf console;
    TeeLogger tee([&](const std::string& s) { got.push_back(s); }, &console);
    tee.write("one\n \t\n");
    // "  two  " ends in a newline and passes with its blanks, while "thr" waits for the next write
    // to become "three".
    tee.write("  two  \nthr");
    tee.write("ee\u3000\n\u3000\n"); // ideographic spaces: a blank line is dropped
    tee.write("  last  ");
    EXPECT_EQ(got, (std::vector<std::string>{"one", "  two  ", "three\u3000"}));
    EXPECT_EQ(tee.buffer(), "  last  ");
    // flush() trims what it passes on, unlike a complete line: "  last  " arrives as "last".
    tee.flush();
    EXPECT_EQ(got.back(), "last");
    EXPECT_EQ(tee.buffer(), "");
    tee.write("   ");
    tee.flush();
    EXPECT_EQ(got.size(), 4u) << "a blank buffer is not passed on";
    EXPECT_EQ(tee.buffer(), "   ") << "and stays as it is";
    // The console side gets each write untouched, dropped blank lines included. The five spaces at
    // the end are two from "  last  " and three from the blank write.
    EXPECT_EQ(console.str(), "one\n \t\n  two  \nthree\u3000\n\u3000\n  last     ");

    // Without an original output nothing is written through; lines still pass.
    std::vector<std::string> only;
    TeeLogger bare([&](const std::string& s) { only.push_back(s); }, nullptr);
    std::ostream out(&bare);
    // std::endl supplies the newline that completes "y", and its flush then finds nothing
    // buffered, so no third entry appears.
    out << "x\ny" << std::endl;
    EXPECT_EQ(only, (std::vector<std::string>{"x", "y"}));
}
