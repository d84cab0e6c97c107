#include "VornixCore/capture/DisplayCoordinator.h"

#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/events/VUru.h"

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

void DisplayCoordinator::handleViewerScreenInfo(int width, int height)
{
    if (!isUsableViewerBox(width, height)) {
        VUru::log(QStringLiteral("[Capture] Ignoring viewer screen size %1x%2").arg(width).arg(height));
        return;
    }
    if (onResolutionChangeNeeded) {
        onResolutionChangeNeeded(width, height);
    }
}

} // namespace vornix::capture
