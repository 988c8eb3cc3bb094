#pragma once
// The one start of every program of the product: the console first (UTF-8 lines),
// then what the tool asks for, then its body inside one top-level catch.
//
//   - register_modules: enters the program's linked-in feature modules into the
//     registry (censhuo::register_builtin_modules of the table it links), for
//     tools that reach another module by name (the runs find the service browser
//     and the uploader that way);
//   - stop_on_signals: Ctrl+C and SIGTERM become the stop request of the tool's
//     run (its run context) instead of ending the process at once, so that the
//     tool can quit the browsers it started; it then exits with the signal's
//     status (130, 143);
//   - failure_line: a failure that leaves the body is said on the error stream as
//     "{failure_line}{what}" and the tool exits 1; without one it is not caught
//     (the entries of those tools report their failures themselves).
//
// No Qt Widgets here: the windows' programs make their QApplication in the body.

#include <functional>
#include <optional>
#include <string>

namespace censhuo::app {

struct ToolStart {
    void (*register_modules)() = nullptr;
    bool stop_on_signals = false;
    std::optional<std::string> failure_line;
};

int run_tool(const ToolStart& start, const std::function<int()>& body);

} // namespace censhuo::app
