#pragma once
// The update check in the desktop program: boxes owned by the main window and the
// download opened in the user's web browser. The check itself is update_check.h.

#include <QPointer>
#include <QWidget>

namespace censhuo {

class WindowA;

// One check on the calling thread (normally a background thread of its own). Every
// box goes through MessageBoxes, owned by parent_window, and this thread waits while
// one is open; the download is opened through desktop::open_url (tests install
// their opener there). True only when a newer version was offered, accepted and opened.
bool check_for_updates(bool silent = false, QPointer<QWidget> parent_window = nullptr);

// Starts one check on a detached thread (it ends with the program), boxes owned by
// the main window.
void start_update_check(WindowA& main_window, bool silent);

// How many checks started here have not ended yet (tests wait for 0).
int update_checks_running();

// The main window's "检查更新" action, its silent check, and the scheduling of that
// check 100 ms after the main window has been built.
void install_update_actions();

} // namespace censhuo
