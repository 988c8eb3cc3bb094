/*
 * Shows a message box and returns its answer, or passes it to a hook kept in one process-wide slot
 * behind a mutex.
 */
#include "platform_windows/message_box.h"

#include <QMessageBox>

#include <mutex>

namespace censhuo::platform_windows {

namespace {
std::mutex hook_mutex;
BoxHook& hook_slot()
{
    static BoxHook hook;
    return hook;
}
} // namespace

BoxHook set_box_hook(BoxHook hook)
{
    std::lock_guard lock(hook_mutex);
    // After the swap the parameter holds the previous hook, ready to be returned.
    std::swap(hook_slot(), hook);
    return hook;
}

bool show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    BoxHook hook;
    {
        // Only the copy is made under the lock, so a hook may itself call show_box or set_box_hook
        // without locking the mutex twice.
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    if (hook)
        return hook(kind, title, text);
    switch (kind) {
    case BoxKind::Information:
        QMessageBox::information(parent, title, text);
        return true;
    case BoxKind::Warning:
        QMessageBox::warning(parent, title, text);
        return true;
    case BoxKind::Error:
        QMessageBox::critical(parent, title, text);
        return true;
    case BoxKind::OkCancel:
        return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok;
    }
    return false;
}

} // namespace censhuo::platform_windows
