/*
 * Wraps a program's body in the shared start-up sequence and turns its result, an exception or a
 * stop signal into one exit status.
 */
#include "app/tool_start.h"

#include "base/run/run_context.h"
#include "base/util/console.h"
#include "base/util/signal_stop.h"

#include <exception>
#include <optional>

namespace censhuo::app {

int run_tool(const ToolStart& start, const std::function<int()>& body)
{
    init_console();
    if (start.register_modules)
        start.register_modules();
    std::optional<stop::SignalStop> signals;
    // Declared after signals, so destroyed before it: the scope holding the token ends while its
    // source still exists.
    std::optional<run::Scope> scope;
    if (start.stop_on_signals) {
        signals.emplace();
        scope.emplace(run::RunContext{signals->token()});
    }
    int status = 0;
    if (!start.failure_line) {
        status = body();
    } else {
        try {
            status = body();
        } catch (const std::exception& e) {
            error_line(*start.failure_line + e.what());
            status = 1;
        }
    }
    // With signals on, exit_status has the last word, even over the 1 set by a caught exception.
    return signals ? signals->exit_status(status) : status;
}

} // namespace censhuo::app
