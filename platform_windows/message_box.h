#pragma once
// Message boxes of the platform windows, with a hook so that tests answer them
// instead of a person (a box never blocks a test).

#include <QString>

#include <functional>

class QWidget;

namespace censhuo::platform_windows {

enum class BoxKind { Information, Warning, Error, OkCancel };

// Receives every box instead of showing it; returns the answer (true = OK).
using BoxHook = std::function<bool(BoxKind kind, const QString& title, const QString& text)>;

// Installs the hook (an empty one shows real boxes again). Returns the old hook.
BoxHook set_box_hook(BoxHook hook);

// Shows the box owned by parent on the calling (GUI) thread; true for OK.
bool show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

} // namespace censhuo::platform_windows
