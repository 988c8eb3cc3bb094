#pragma once
// Ctrl+C and termination requests for the command-line tools: while a
// SignalStop lives, SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and a
// closed console window) no longer end the process at once but become a stop
// request of its source, so that the tool can quit the browsers it started
// before it ends. The tool then exits with the signal's status (128 + the
// signal: 130 for SIGINT, 143 for SIGTERM), as a shell expects of a process
// that was interrupted.
//
// One per process (signal handlers are process-wide); a second one while the
// first lives is refused with std::logic_error. Further signals after the first
// change nothing: the stop is already on its way, and ending the process then
// would leave the browsers running.

#include "base/platform/console.h"
#include "base/util/stop_request.h"

namespace censhuo::stop {

class SignalStop {
public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    StopToken token() const { return source_.token(); }
    // The first signal received (SIGINT or SIGTERM); 0 while none came.
    int signal() const;
    // 128 + signal() once a signal came; `otherwise` before.
    int exit_status(int otherwise) const;

private:
    StopSource source_;
    // Declared after the source: it goes first, and no request comes after that.
    platform::ConsoleStop console_;
};

} // namespace censhuo::stop
