#pragma once
// Every message box of the desktop program goes through here.
//
// A box may be raised from any thread. Off the GUI thread the box is shown on the
// GUI thread (blocking queued call) and the calling thread waits until the user
// has dismissed it, so a worker's next step happens only after that. The owner
// window is held by QPointer: a box whose owner has gone is shown without one.
//
// Tests install a handler (as KeePassXC's MessageBox::setNextAnswer does) that
// receives each box on the GUI thread instead of a real dialog; while the handler
// runs, the box counts as open and a raising thread is still waiting.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace censhuo {

class MessageBoxes {
public:
    // YesNo shows the question icon; InformationYesNo the same buttons with the
    // information icon (an offer rather than a question).
    enum class Kind { Information, Warning, Error, YesNo, OkCancel, InformationYesNo };
    enum class Answer { Ok, Cancel, Yes, No };

    struct Box {
        Kind kind;
        QString title;
        QString text;
        QPointer<QWidget> owner;
        bool raised_off_gui_thread = false; // true when a background thread raised it
    };

    // Shows the box and returns the button the user chose (Ok for a plain box;
    // closing a question box counts as No / Cancel).
    static Answer show(Kind kind, QPointer<QWidget> owner, const QString& title, const QString& text);

    static void information(QPointer<QWidget> owner, const QString& title, const QString& text);
    static void warning(QPointer<QWidget> owner, const QString& title, const QString& text);
    static void error(QPointer<QWidget> owner, const QString& title, const QString& text);
    static bool ask_yes_no(QPointer<QWidget> owner, const QString& title, const QString& text);
    static bool ask_yes_no_information(QPointer<QWidget> owner, const QString& title, const QString& text);
    static bool ask_ok_cancel(QPointer<QWidget> owner, const QString& title, const QString& text);

    // Test only: every box goes to the handler (on the GUI thread) instead of a
    // dialog; the handler's answer is the user's. An empty handler restores dialogs.
    using TestHandler = std::function<Answer(const Box&)>;
    static void set_test_handler(TestHandler handler);
};

} // namespace censhuo
