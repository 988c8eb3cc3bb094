// Boxes raised from a background thread: shown on the GUI thread, and the raising
// thread waits for the answer.
#include "app/message_boxes.h"

#include <QTest>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace censhuo;
using Kind = MessageBoxes::Kind;
using Answer = MessageBoxes::Answer;

namespace {

// Raises each kind of question box from a worker thread while the test body plays the GUI thread.
// A test handler stands in for the visible box: it records what it was given, notes its thread and
// returns the case's answer, which must come back to the worker as true or false. The handler
// refers to locals of the test, so TearDown removes it before another test can raise a box.
class MessageBoxesTest : public ::testing::Test {
protected:
    void TearDown() override { MessageBoxes::set_test_handler({}); }
};

TEST_F(MessageBoxesTest, QuestionsFromAThreadGetTheGuiThreadsAnswer)
{
    struct Case {
        Kind kind;
        Answer given;
        bool expected;
    };
    const Case cases[] = {
        {Kind::YesNo, Answer::Yes, true},
        {Kind::YesNo, Answer::No, false},
        {Kind::OkCancel, Answer::Ok, true},
        {Kind::OkCancel, Answer::Cancel, false},
    };
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind) * 10 + int(c.given));
        std::optional<MessageBoxes::Box> seen;
        bool handler_on_gui_thread = false;
        MessageBoxes::set_test_handler([&](const MessageBoxes::Box& box) {
            seen = box;
            handler_on_gui_thread = QThread::currentThread() == owner.thread();
            return c.given;
        });
        // -1 means no answer yet; the worker stores 1 or 0, so a "no" can be told from a thread
        // that is still waiting.
        std::atomic<int> result{-1};
        std::thread t([&] {
            bool yes = c.kind == Kind::YesNo ? MessageBoxes::ask_yes_no(&owner, QStringLiteral("确认"), QStringLiteral("问题"))
                                             : MessageBoxes::ask_ok_cancel(&owner, QStringLiteral("确认"), QStringLiteral("问题"));
            result = yes ? 1 : 0;
        });
        // The thread waits until the GUI thread has handled the box.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
        // Joined only after the wait above, which keeps the event loop running: joining first
        // would block the GUI thread that the worker needs for its answer.
        t.join();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->kind, c.kind);
        EXPECT_EQ(seen->title, QStringLiteral("确认"));
        EXPECT_EQ(seen->owner.data(), &owner);
        EXPECT_TRUE(seen->raised_off_gui_thread);
        EXPECT_TRUE(handler_on_gui_thread);
        EXPECT_EQ(result.load(), c.expected ? 1 : 0);
    }
}

} // namespace
