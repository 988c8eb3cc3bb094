#pragma once
// What the caller of a collection run chooses beyond the accounts. The run entries
// take only the accounts, so a caller sets its choices on its own thread around the
// call (ScopedRunOptions) and the run reads them when it starts.
//
// No browser, no Qt: the account windows' collection worker and every platform's
// run share it.

#include <optional>

namespace censhuo::collection {

struct RunOptions {
    // Leave out the records whose upload line the back office already took in an
    // earlier run (the account window's "跳过已上传记录").
    bool skip_uploaded = false;
};

// The options of every run this thread starts while the scope lives.
class ScopedRunOptions {
public:
    explicit ScopedRunOptions(RunOptions options);
    ~ScopedRunOptions();
    ScopedRunOptions(const ScopedRunOptions&) = delete;
    ScopedRunOptions& operator=(const ScopedRunOptions&) = delete;

private:
    std::optional<RunOptions> previous_;
};

// The environment variable with which a command-line run opts in to skipping ("1").
inline constexpr const char* kSkipUploadedVariable = "CENSHUO_SKIP_UPLOADED";

// The options of a run that starts now on this thread: the innermost scope's,
// else the environment's (kSkipUploadedVariable set to "1"; nothing is skipped otherwise).
RunOptions current_run_options();

} // namespace censhuo::collection
