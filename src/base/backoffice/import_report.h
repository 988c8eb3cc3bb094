#pragma once
// What the back office said about the last batch import of this process, for
// callers that reach the uploader by name (the account window's summary of a
// series of accounts). A caller compares `imports` before and after a run to
// know whether that run uploaded at all.

#include <cstdint>
#include <optional>
#include <string>

namespace censhuo {

struct ImportReport {
    std::uint64_t imports = 0;          // uploads started in this process
    std::optional<std::string> success; // the "成功：" count (digits); absent when not read
    std::optional<std::string> failure; // the "失败：" count
    bool confirmed = false;             // the counts show every record imported
    bool maybe_imported = false;        // submitted, but the result could not be read
};

} // namespace censhuo
