// Boxes raised from a background thread: shown on the GUI thread, and the raising
// thread waits for the answer.
#include "gui/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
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

class MessageBoxesTest : public ::testing::Test {
protected:
    // The handlers installed by the tests refer to locals of the test body, so they must be gone
    // before another box is raised.
    void TearDown() override { MessageBoxes::set_test_handler({}); }
};

TEST_F(MessageBoxesTest, QuestionsFromAThreadGetTheGuiThreadsAnswer)
{
    // Pairs a kind of question with the button pressed and the bool the asking function must
    // return: Yes and Ok become true, No and Cancel false.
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
        {Kind::InformationYesNo, Answer::Yes, true},
        {Kind::InformationYesNo, Answer::No, false},
    };
    QWidget owner;
    for (const Case& c : cases) {
        // Packs both enum values into one number for the failure trace: a kind of value 2 with an
        // answer of value 1 shows as 21.
        SCOPED_TRACE(int(c.kind) * 10 + int(c.given));
        std::optional<MessageBoxes::Box> seen;
        bool handler_on_gui_thread = false;
        MessageBoxes::set_test_handler([&](const MessageBoxes::Box& box) {
            seen = box;
            // A widget belongs to the thread that created it, here the GUI thread running the
            // test, so this tells whether the handler was called there and not on t.
            handler_on_gui_thread = QThread::currentThread() == owner.thread();
            return c.given;
        });
        // -1 means no answer yet, 0 is no and 1 is yes. It is atomic because t writes it while the
        // GUI thread polls it.
        std::atomic<int> result{-1};
        std::thread t([&] {
            const QString title = QStringLiteral("确认"), text = QStringLiteral("问题");
            bool yes = c.kind == Kind::YesNo             ? MessageBoxes::ask_yes_no(&owner, title, text)
                       : c.kind == Kind::InformationYesNo ? MessageBoxes::ask_yes_no_information(&owner, title, text)
                                                          : MessageBoxes::ask_ok_cancel(&owner, title, text);
            result = yes ? 1 : 0;
        });
        // The thread waits until the GUI thread has handled the box.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
        // Joined after the wait, not instead of it: a GUI thread blocked in join() could not
        // handle the box that t is waiting for.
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

// The offer-style question is a real dialog with the information icon and Yes/No,
// owned by the given window; closing it counts as No.
TEST_F(MessageBoxesTest, InformationQuestionIsARealYesNoDialogWithTheInformationIcon)
{
    QWidget owner;
    // Holds copies of what the dialog showed, since the dialog may no longer exist when the
    // expectations run.
    struct Seen {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget* parent = nullptr;
        QString text;
    };
    for (const bool press_yes : {true, false}) {
        SCOPED_TRACE(press_yes);
        std::optional<Seen> seen;
        // The dialog needs someone to answer it while the test is waiting. The timer runs from the
        // event loop, finds the visible box, records it and closes it.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                seen = Seen{box->icon(), box->standardButtons(), box->parentWidget(), box->text()};
                // Stopped before the dialog is closed, so that one tick answers one dialog.
                poll.stop();
                if (press_yes)
                    box->button(QMessageBox::Yes)->click();
                else
                    box->reject(); // the window's close button
                // Leaves the loop because closing the dialog can make the remaining widget list
                // out of date.
                return;
            }
        });
        poll.start();
        std::atomic<int> result{-1};
        std::thread t([&] {
            result = MessageBoxes::ask_yes_no_information(&owner, QStringLiteral("发现新版本"), QStringLiteral("一\n二")) ? 1 : 0;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
        t.join();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->icon, QMessageBox::Information);
        EXPECT_EQ(seen->buttons, QMessageBox::Yes | QMessageBox::No);
        // Shows that the owner passed from the other thread really became the dialog's parent.
        EXPECT_EQ(seen->parent, &owner);
        EXPECT_EQ(seen->text, QStringLiteral("一\n二"));
        EXPECT_EQ(result.load(), press_yes ? 1 : 0);
    }
}

} // namespace
