#pragma once
// UTF-8 <-> UTF-16 at the Windows API boundary. Internal to the platform layer.

#include <string>
#include <string_view>

namespace censhuo::platform::detail {

// Invalid UTF-8 / UTF-16 is replaced by U+FFFD rather than dropped silently.
std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// The system's text for an error code (GetLastError), as UTF-8 without the
// trailing line break; "错误代码 N" when the system has none.
std::string system_error_text(unsigned long code);

} // namespace censhuo::platform::detail
