/*
 * Turns a request for a message box into a Qt dialog, or a call to an installed handler, and gives
 * the choice back to the caller on whichever thread it runs. The helpers for the single kinds all
 * go through show, which packs a Box and either runs show_here directly or hands it to the GUI
 * thread and waits. The handler is the one piece of state shared between threads and is read and
 * replaced under a mutex.
 */
#include "gui/message_boxes.h"

#include "gui/gui_thread.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>

namespace censhuo {
namespace {
std::mutex handler_mutex;
MessageBoxes::TestHandler test_handler; // guarded by handler_mutex

// Returns a copy so the lock is released before the handler runs; a handler that called
// set_test_handler while the lock was held would block on its own thread.
MessageBoxes::TestHandler current_handler()
{
    std::lock_guard lock(handler_mutex);
    return test_handler;
}

MessageBoxes::Answer answer_of(QMessageBox::StandardButton b)
{
    switch (b) {
    case QMessageBox::Yes: return MessageBoxes::Answer::Yes;
    case QMessageBox::No: return MessageBoxes::Answer::No;
    case QMessageBox::Cancel: return MessageBoxes::Answer::Cancel;
    default: return MessageBoxes::Answer::Ok;
    }
}

// Runs on the GUI thread.
MessageBoxes::Answer show_here(const MessageBoxes::Box& box)
{
    using Kind = MessageBoxes::Kind;
    if (auto handler = current_handler())
        return handler(box);

    // Null once the owner has been destroyed; Qt then shows the box without a parent.
    QWidget* owner = box.owner.data();
    switch (box.kind) {
    case Kind::Information:
        QMessageBox::information(owner, box.title, box.text);
        return MessageBoxes::Answer::Ok;
    case Kind::Warning:
        QMessageBox::warning(owner, box.title, box.text);
        return MessageBoxes::Answer::Ok;
    case Kind::Error:
        QMessageBox::critical(owner, box.title, box.text);
        return MessageBoxes::Answer::Ok;
    case Kind::YesNo:
        return answer_of(QMessageBox::question(owner, box.title, box.text,
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes));
    case Kind::InformationYesNo: {
        QMessageBox question(QMessageBox::Information, box.title, box.text, QMessageBox::Yes | QMessageBox::No,
                             owner);
        question.setDefaultButton(QMessageBox::Yes);
        // Esc or the close button yields something other than Yes, so it counts as No.
        return question.exec() == QMessageBox::Yes ? MessageBoxes::Answer::Yes : MessageBoxes::Answer::No;
    }
    case Kind::OkCancel: {
        auto b = QMessageBox::question(owner, box.title, box.text, QMessageBox::Ok | QMessageBox::Cancel,
                                       QMessageBox::Ok);
        return b == QMessageBox::Ok ? MessageBoxes::Answer::Ok : MessageBoxes::Answer::Cancel;
    }
    }
    return MessageBoxes::Answer::Ok;
}

// Gives the answer a user would give by dismissing the box: a YesNo box gives No, an OkCancel box
// Cancel, a plain box Ok.
MessageBoxes::Answer closed_answer(MessageBoxes::Kind kind)
{
    switch (kind) {
    case MessageBoxes::Kind::YesNo:
    case MessageBoxes::Kind::InformationYesNo: return MessageBoxes::Answer::No;
    case MessageBoxes::Kind::OkCancel: return MessageBoxes::Answer::Cancel;
    default: return MessageBoxes::Answer::Ok;
    }
}
} // namespace

MessageBoxes::Answer MessageBoxes::show(Kind kind, QPointer<QWidget> owner, const QString& title,
                                       const QString& text)
{
    Box box{kind, title, text, std::move(owner), false};
    if (on_gui_thread())
        return show_here(box);

    // Without a running application nobody could answer; treat the box as closed.
    if (!QCoreApplication::instance())
        return closed_answer(kind);
    // Set before the hand-over, because a handler may read it as soon as the box arrives.
    box.raised_off_gui_thread = true;
    // Capturing the local box by reference works only because this call does not return before
    // show_here has finished with it.
    return call_on_gui_thread([&box] { return show_here(box); });
}

void MessageBoxes::information(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    show(Kind::Information, owner, title, text);
}

void MessageBoxes::warning(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    show(Kind::Warning, owner, title, text);
}

void MessageBoxes::error(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    show(Kind::Error, owner, title, text);
}

bool MessageBoxes::ask_yes_no(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    return show(Kind::YesNo, owner, title, text) == Answer::Yes;
}

bool MessageBoxes::ask_yes_no_information(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    return show(Kind::InformationYesNo, owner, title, text) == Answer::Yes;
}

bool MessageBoxes::ask_ok_cancel(QPointer<QWidget> owner, const QString& title, const QString& text)
{
    return show(Kind::OkCancel, owner, title, text) == Answer::Ok;
}

void MessageBoxes::set_test_handler(TestHandler handler)
{
    // A box already being handled keeps the copy it took; the new handler counts from the next box
    // on.
    std::lock_guard lock(handler_mutex);
    test_handler = std::move(handler);
}

} // namespace censhuo
