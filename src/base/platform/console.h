#pragma once
// The console: UTF-8 text out, typed text not shown, and Ctrl+C / termination
// as a stop request instead of an abrupt end.

#include <functional>
#include <string_view>

namespace censhuo::platform {

// Makes the console show and read UTF-8 (the Windows code pages); a no-op elsewhere.
void init_console_utf8();

enum class ConsoleStream { output, error };

// Writes UTF-8 text as it is to standard output or error. On a Windows console
// it goes through the wide API, so Chinese text shows whatever the code page;
// a character split between two calls is held back until its rest arrives.
// Elsewhere, and when the stream is a file or pipe, the bytes are written unchanged.
void write_console(ConsoleStream stream, std::string_view utf8);

// While it lives, characters typed on the console are not shown (reading a
// password). Nothing changes when standard input is not a console or terminal.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
    // True when echo was switched off (standard input is a console).
    bool active() const { return active_; }

private:
    bool active_ = false;
    unsigned long saved_ = 0; // console mode / termios local flags
};

// While a ConsoleStop lives, SIGINT and SIGTERM (Windows: Ctrl+C, Ctrl+Break
// and the console window being closed) no longer end the process at once but
// call on_stop, on a thread of the layer's own (never inside a signal handler),
// so the tool can quit the browsers it started before it ends. on_stop may be
// called more than once. One per process; a second one while the first lives is
// refused with std::logic_error.
//
// Closing the console window on Windows ends the process once the handler
// returns: the handler waits (at most 4.5 s, the system allows 5) until the
// ConsoleStop is destroyed, which is the tool's sign that it has cleaned up.
class ConsoleStop {
public:
    explicit ConsoleStop(std::function<void()> on_stop);
    ~ConsoleStop();
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    // The first signal received: SIGINT (2) for Ctrl+C, SIGTERM (15) for
    // SIGTERM, Ctrl+Break and a closed console; 0 while none came.
    int signal() const;
    // 128 + signal() once a signal came (130, 143); `otherwise` before.
    int exit_status(int otherwise) const;
};

namespace detail {
// Windows only: the control handler the ConsoleStop registers, as
// SetConsoleCtrlHandler calls it (on a new thread, with CTRL_C_EVENT and so
// on). For tests on systems that deliver no console event.
int console_control_handler(unsigned long control_type);
} // namespace detail

} // namespace censhuo::platform
