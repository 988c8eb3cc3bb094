#pragma once
// Where a Chrome installation is looked for when the user has named none.

#include <filesystem>
#include <vector>

namespace censhuo::platform {

// Chrome where its installer puts it, in the order they are tried (the login
// of the back office and the browser settings window offer these).
// Windows: %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA%, each followed
// by Google\Chrome\Application\chrome.exe; a variable that is unset or empty
// is left out. macOS: the Chrome and Chromium application bundles. Elsewhere
// none: a browser there is a program found through PATH (browser_candidates).
std::vector<std::filesystem::path> default_chrome_paths();

// Every browser the browser-control facility may start when none is named:
// default_chrome_paths(); outside Windows then chromium, chromium-browser,
// google-chrome, google-chrome-stable and chrome as found in PATH (only those
// found); on Windows Microsoft Edge
// (%ProgramFiles(x86)%\Microsoft\Edge\Application\msedge.exe) last.
std::vector<std::filesystem::path> browser_candidates();

// The first candidate that is a file; empty when there is none.
std::filesystem::path find_default_browser();

} // namespace censhuo::platform
