/*
 * Keeps one optional set of options per thread. Each scope saves the previous set and puts it
 * back, so nested scopes must end in reverse order; with none, the environment is read afresh per
 * call.
 */
#include "collectors/run_options.h"

#include <cstdlib>
#include <string>

namespace censhuo::collection {

namespace {
thread_local std::optional<RunOptions> scoped_options;
} // namespace

ScopedRunOptions::ScopedRunOptions(RunOptions options) : previous_(scoped_options) { scoped_options = options; }

ScopedRunOptions::~ScopedRunOptions() { scoped_options = previous_; }

RunOptions current_run_options()
{
    if (scoped_options)
        return *scoped_options;
    RunOptions options;
    const char* skip = std::getenv(kSkipUploadedVariable);
    options.skip_uploaded = skip && std::string(skip) == "1";
    return options;
}

} // namespace censhuo::collection
