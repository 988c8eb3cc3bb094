/*
 * Converts between paths and UTF-8 text through char8_t strings, which std::filesystem treats as
 * UTF-8 whatever the locale.
 */
#include "base/platform/files.h"

namespace fs = std::filesystem;

namespace censhuo::platform {

std::string path_text(const fs::path& p)
{
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_utf8(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

} // namespace censhuo::platform
