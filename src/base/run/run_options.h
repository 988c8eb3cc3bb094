#pragma once
// What the caller of a collection run chooses beyond the accounts. The run entries
// take only the accounts, so a caller hands its choices over in the run's context
// (base/run/run_context.h) and the run reads them when it starts.

namespace censhuo::collection {

struct RunOptions {
    // Leave out the records whose upload line the back office already took in an
    // earlier run (the account window's "跳过已上传记录").
    bool skip_uploaded = false;
};

// The environment variable with which a command-line run opts in to skipping ("1").
inline constexpr const char* kSkipUploadedVariable = "CENSHUO_SKIP_UPLOADED";

// The options of a run whose caller chose nothing: kSkipUploadedVariable set to
// "1" skips; nothing is skipped otherwise.
RunOptions options_from_environment();

} // namespace censhuo::collection
