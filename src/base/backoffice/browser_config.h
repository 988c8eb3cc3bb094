#pragma once
// The operator's browser choice (browser_config.json in the per-user folder) and
// the launch profile with which the shell starts its headless browsers.

#include "base/browser/browser_page.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <mutex>
#include <string>

namespace censhuo {

// The file's whole object, or {"chrome_path": ""} when the file is missing,
// unreadable, malformed or not an object. Never throws, prints nothing.
nlohmann::json load_browser_config();

// "chrome_path" of a loaded configuration; "" when missing or not text.
std::string configured_chrome_path(const nlohmann::json& config);

// Writes {"chrome_path": chrome_path} (earlier members are dropped), replacing
// the file atomically. False on any failure; prints nothing.
bool save_browser_config(const std::string& chrome_path);

// The text the file holds for a given path: four-blank indent, ": ", non-ASCII
// as itself, no line break after the closing brace.
std::string browser_config_text(const std::string& chrome_path);

// chrome_headless_data in the temporary folder, shared by every headless browser
// of the shell so that they share one login.
std::filesystem::path headless_profile_dir();

// Chromium runs one browser per profile folder, so a second launch on the shared
// headless folder would take over the first one's browser and the first one's
// quit would end the second one's tab. Whoever starts a browser with the headless
// launch profile holds this from the launch until the browser is quit; a second
// login dialog, or a logout during a login, waits for the first in this process.
// (Another process that drives the folder's browser makes the launch fail with
// ProfileInUseError.)
std::unique_lock<std::mutex> hold_headless_profile();

// The launch profile: free port chosen at launch, the fixed argument list and,
// when the configured path exists, that browser. With headless on, the headless
// arguments and the profile folder (created when missing; a failure to create it
// reaches the caller as std::filesystem::filesystem_error).
LaunchOptions get_chrome_options(bool headless = true);

} // namespace censhuo
