/*
 * Each refresh request replaces the pending timer, so a burst ends in one call to whichever
 * callback is set when it fires.
 */
#include "VornixCore/capture/DisplayCoordinator.h"

namespace vornix::capture {

DisplayCoordinator::DisplayCoordinator(platform::Clock& clock) : m_clock(clock) {}

void DisplayCoordinator::scheduleRefresh()
{
    m_debounce = m_clock.singleShot(std::chrono::milliseconds(kDebounceMs), [this] {
        if (onDisplayConfigChanged) {
            onDisplayConfigChanged();
        }
    });
}

} // namespace vornix::capture
