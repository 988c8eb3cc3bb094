#pragma once
// Whether there is a display to show a window on: the merchant logins, the
// service browser and the visible test browsers open real windows, so their
// tests skip without one. A display is an X server (DISPLAY) or a Wayland
// compositor (WAYLAND_DISPLAY), as scripts/demo decides; the test scripts run
// the tests under xvfb-run.

#include <cstdlib>

namespace censhuo::testing {

inline bool has_display()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace censhuo::testing
