/*
 * Builds an ordered list of places where a browser may be and picks the first that exists.
 * default_chrome_paths gives fixed locations without checking them, browser_candidates appends
 * platform-specific extras, and find_default_browser tests the files. The order of the list is
 * therefore the order of preference.
 */
#include "base/platform/browser_paths.h"
#include "base/platform/files.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace censhuo::platform {

namespace {

#if defined(_WIN32)
// The folder an environment variable names; empty when it is unset or empty.
fs::path folder_of(const char* variable)
{
    const auto value = environment_variable(variable);
    return value && !value->empty() ? path_from_utf8(*value) : fs::path();
}

const fs::path kChrome = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
#else
fs::path find_in_path(const std::string& name)
{
    const auto path = environment_variable("PATH");
    if (!path)
        return {};
    std::size_t start = 0;
    // "<=" lets a trailing empty entry through: for "/a:" the first pass takes /a and sets start
    // to 3, the string's size, and the second yields the current folder.
    while (start <= path->size()) {
        std::size_t end = path->find(':', start);
        if (end == std::string::npos)
            end = path->size();
        // An empty entry is the current folder, as the shell has it.
        const fs::path folder = end > start ? fs::path(path->substr(start, end - start)) : fs::path(".");
        const fs::path candidate = folder / name;
        std::error_code ec;
        // Both tests are needed, since a directory can pass the X_OK check too.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return fs::absolute(candidate, ec);
        start = end + 1;
    }
    return {};
}
#endif

} // namespace

std::vector<fs::path> default_chrome_paths()
{
    std::vector<fs::path> paths;
#if defined(_WIN32)
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"})
        if (const fs::path folder = folder_of(variable); !folder.empty())
            paths.push_back(folder / kChrome);
#elif defined(__APPLE__)
    paths.emplace_back("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
    paths.emplace_back("/Applications/Chromium.app/Contents/MacOS/Chromium");
#endif
    return paths;
}

std::vector<fs::path> browser_candidates()
{
    std::vector<fs::path> paths = default_chrome_paths();
#if defined(_WIN32)
    if (const fs::path folder = folder_of("ProgramFiles(x86)"); !folder.empty())
        paths.push_back(folder / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe");
#else
    // The order of names outranks the order of PATH: chromium in the last folder still comes
    // before google-chrome in the first.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"})
        if (fs::path found = find_in_path(name); !found.empty())
            paths.push_back(std::move(found));
#endif
    return paths;
}

fs::path find_default_browser()
{
    for (const auto& candidate : browser_candidates()) {
        std::error_code ec;
        // The fixed locations were added unchecked, so existence is tested here.
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return {};
}

} // namespace censhuo::platform
