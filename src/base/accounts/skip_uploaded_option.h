#pragma once
// Where the account windows remember "跳过已上传记录": per user, in
// ~/.censhuo_software/window_options.ini, one group per window ("pdd_caiji01",
// "dy_caiji01"), key "skip_uploaded". Off until the operator turns it on. The check
// box itself is gui/accounts/skip_uploaded_option.h.

#include <filesystem>
#include <optional>
#include <string>

namespace censhuo {

// ~/.censhuo_software/window_options.ini (the folder is created when missing).
std::filesystem::path window_options_path();

// The remembered choice of a window; false when none was saved or the file
// cannot be read.
bool load_skip_uploaded(const std::string& window);

// Remembers the choice; the reason when it could not be saved.
std::optional<std::string> save_skip_uploaded(const std::string& window, bool on);

} // namespace censhuo
