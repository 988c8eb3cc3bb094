// What every window shares besides the boxes: one call made on the GUI thread from
// any thread, and the loop that runs a window until it closes.
#include "gui/gui_thread.h"
#include "gui/window_loop.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace censhuo;
using censhuo::testing::wait_until;

namespace {

// Tests call_on_gui_thread, which runs a function on the GUI thread for a caller on either side,
// and WindowLoop, whose exec() blocks until its window is destroyed or end() is called. The test
// bodies run on the GUI thread themselves, so a test with a worker waits in wait_until before it
// joins: a plain join would block the very thread the worker's call needs. Outcomes come back
// through captured locals, atomic where two threads touch them while both run. Failure is a type
// of its own, so catching it shows that the exception crossed threads with its type and text
// intact.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(CallOnGuiThread, RunsThereWaitsForTheResultAndCarriesAFailureBack)
{
    struct Case {
        const char* name;
        bool from_worker;
        bool fails;
    } cases[] = {
        {"worker, value", true, false},
        {"worker, failure", true, true},
        {"GUI thread, value", false, false},
        {"GUI thread, failure", false, true},
    };
    QThread* const gui = QApplication::instance()->thread();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ran_on_gui{false};
        std::optional<int> result;
        std::string failure;
        bool returned_after_fn = false;
        auto fn = [&] {
            ran_on_gui = QThread::currentThread() == gui;
            if (c.fails)
                throw Failure("坏了");
            return 42;
        };
        auto call = [&] {
            try {
                result = call_on_gui_thread(fn);
                // Read straight after the call comes back: a version that merely queued fn could
                // return before the flag was set, and this would then store false.
                returned_after_fn = ran_on_gui.load();
            } catch (const Failure& e) {
                failure = e.what();
                returned_after_fn = ran_on_gui.load();
            }
        };
        if (c.from_worker) {
            EXPECT_TRUE(on_gui_thread());
            std::atomic<bool> done{false};
            // Starts as true, so the EXPECT_FALSE below can pass only if the worker really ran and
            // stored its own answer.
            std::atomic<bool> worker_on_gui{true};
            std::thread t([&] {
                worker_on_gui = on_gui_thread();
                call();
                done = true;
            });
            EXPECT_TRUE(wait_until([&] { return done.load(); }));
            t.join();
            EXPECT_FALSE(worker_on_gui);
        } else {
            call();
        }
        EXPECT_TRUE(ran_on_gui);
        EXPECT_TRUE(returned_after_fn) << "the caller waits until fn has run";
        if (c.fails) {
            EXPECT_FALSE(result.has_value());
            EXPECT_EQ(failure, "坏了");
        } else {
            EXPECT_EQ(result, 42);
            EXPECT_TRUE(failure.empty());
        }
    }
}

TEST(CallOnGuiThread, VoidCallsRunToo)
{
    int calls = 0;
    std::thread t([&] { call_on_gui_thread([&] { ++calls; }); });
    std::atomic<bool> joined{false};
    // A second thread does the join, because joining t here would block the GUI thread while t
    // waits for it.
    std::thread joiner([&] {
        t.join();
        joined = true;
    });
    EXPECT_TRUE(wait_until([&] { return joined.load(); }));
    joiner.join();
    // A plain int is enough: t has ended before joiner ends, and joiner is joined before this
    // read.
    EXPECT_EQ(calls, 1);
}

TEST(WindowLoopTest, EndsWhenTheWindowIsDestroyedOrEndIsCalled)
{
    {
        SCOPED_TRACE("a window that deletes itself on close");
        // QPointer turns null when the widget is destroyed, which is what the last check of this
        // block reads.
        QPointer<QWidget> w = new QWidget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        WindowLoop loop(w);
        QTimer::singleShot(20, w, [w] { w->close(); });
        loop.exec();
        EXPECT_FALSE(w);
    }
    {
        SCOPED_TRACE("a window that only hides: end()");
        QWidget w;
        w.show();
        WindowLoop loop(&w);
        // Hiding leaves w alive, so without end() the loop would have no reason to return.
        QTimer::singleShot(20, &w, [&] {
            w.hide();
            loop.end();
        });
        loop.exec();
        EXPECT_FALSE(w.isVisible());
    }
}

TEST(WindowLoopTest, ReturnsAtOnceWhenTheWindowIsAlreadyGoneOrTheLoopEnded)
{
    // Were exec() to run a loop, nothing here would ever end it; the timer fails the
    // test instead of letting it hang.
    bool stuck = false;
    auto exec_guarded = [&](WindowLoop& loop) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            stuck = true;
            loop.end();
        });
        // The timer is local to the lambda, so it dies on return and a late timeout cannot touch a
        // loop that is gone.
        timer.start(5000);
        loop.exec();
        EXPECT_FALSE(stuck);
        // Cleared so that one stuck case is not reported again by the next.
        stuck = false;
    };
    {
        SCOPED_TRACE("no window");
        WindowLoop loop(nullptr);
        exec_guarded(loop);
    }
    {
        SCOPED_TRACE("destroyed before exec");
        auto* w = new QWidget;
        WindowLoop loop(w);
        delete w;
        exec_guarded(loop);
    }
    {
        SCOPED_TRACE("ended before exec");
        QWidget w;
        WindowLoop loop(&w);
        loop.end();
        exec_guarded(loop);
    }
}

} // namespace
