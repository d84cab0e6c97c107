/*
 * Gives a non-empty monitor list a primary when it has none; a list that marks one stays
 * untouched.
 */
#include "Platform/ScreenGrabber.h"

#include <algorithm>

namespace vornix::platform {

void markPrimaryMonitor(std::vector<MonitorInfo>& monitors)
{
    const bool any = std::any_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
    if (!any && !monitors.empty()) {
        monitors.front().primary = true;
    }
}

} // namespace vornix::platform
