#pragma once

namespace censhuo {

// The program's version: shown in the main window's title and compared with the
// published version by the update check.
inline constexpr char APP_VERSION[] = "1.1.0";

} // namespace censhuo
