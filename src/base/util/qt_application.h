#pragma once

namespace censhuo {

// Qt delivers socket and timer events only when an application object exists:
// creates a QCoreApplication on the calling thread when the process has none (a
// command-line tool), and does nothing in the desktop program.
void ensure_qt_application();

} // namespace censhuo
