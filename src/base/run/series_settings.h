#pragma once
// The per-user settings of a series of accounts, in
// ~/.censhuo_software/series_settings.json:
//   "parallel"                  "同时采集店铺数", 1 to 6 (default 1: one after another)
//   "unattended_login_minutes"  how long a login in a series nobody watches (the
//                               schedule's, the command's) waits for a person
//                               (default 10)
// A missing file or key takes its default; a file that cannot be read, or a value
// out of range or of another kind, takes the default with one console line, so a
// broken file never runs more browsers at once than the operator chose.

#include <filesystem>
#include <string>

namespace censhuo::series {

inline constexpr int kDefaultParallel = 1;
inline constexpr double kDefaultLoginMinutes = 10;
// Beyond a day a series would never end; the bound keeps the setting sane.
inline constexpr double kMaxLoginMinutes = 24 * 60;

struct Settings {
    int parallel = kDefaultParallel;
    double unattended_login_minutes = kDefaultLoginMinutes;
};

std::filesystem::path settings_path();

// The settings as saved, each value checked on its own.
Settings load_settings();

// Writes both values (owner-only, atomically); false when the file cannot be
// written. Values out of range are refused (false) rather than saved.
bool save_settings(const Settings& settings);

} // namespace censhuo::series
