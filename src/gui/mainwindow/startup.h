#pragma once
// Start-up of the desktop program.

#include <QApplication>

#include <filesystem>

namespace censhuo {

// Path of browser_config.json in the per-user folder, set once during start-up
// (before any other thread runs) and read by the browser configuration.
extern std::filesystem::path CONFIG_FILE;

// Start-up before the main window: loads the twelve feature modules by name (a
// missing one prints its failure line and start-up goes on), sets the login state
// to logged out, computes CONFIG_FILE (which creates ~/.censhuo_software; a failure
// there is not caught), and when packaged puts the executable's folder at the front
// of the module search path for modules loaded by name later.
void prepare_startup();

// The whole start-up: prepare_startup(), then the main window and its event loop
// on this (the main) thread. When the main window has been closed the process ends
// at once with the loop's exit code (every background thread ends with it), so this
// returns only when start-up stops early: 1, with a line on the error stream.
//
// Test only: with CENSHUO_TEST_QUIT_AFTER_MS set, the main window closes itself that
// many milliseconds after it has been shown, and the lines "main window shown: {title}"
// and "module search path: {folders separated by ;}" go to the error stream, so a test
// can run the program to its end unattended. Just before that close, every other
// visible top-level window (a message box left open, say) is named on the error
// stream as "window open at close: {title}".
int run_desktop(QApplication& app);

} // namespace censhuo
