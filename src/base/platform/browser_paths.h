#pragma once
// Where a Chrome installation is looked for when the user has named none.

#include <filesystem>
#include <vector>

namespace censhuo::platform {

// The usual Chrome installations, in the order they are tried.
// Windows: %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA%, each followed
// by Google\Chrome\Application\chrome.exe; a variable that is unset or empty
// is left out. macOS: the Chrome and Chromium application bundles. Elsewhere:
// chromium, chromium-browser, google-chrome, google-chrome-stable and chrome,
// as found in PATH (only those found).
std::vector<std::filesystem::path> default_chrome_paths();

// default_chrome_paths() and, on Windows, Microsoft Edge
// (%ProgramFiles(x86)%\Microsoft\Edge\Application\msedge.exe) last.
std::vector<std::filesystem::path> browser_candidates();

// The first candidate that is a file; empty when there is none.
std::filesystem::path find_default_browser();

} // namespace censhuo::platform
