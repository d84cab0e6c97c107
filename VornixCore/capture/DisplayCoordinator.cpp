#include "VornixCore/capture/DisplayCoordinator.h"

#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/events/VUru.h"

#include <QTimer>

namespace vornix::capture {

DisplayCoordinator::DisplayCoordinator() = default;

DisplayCoordinator::~DisplayCoordinator() { cancel(); }

void DisplayCoordinator::scheduleRefresh()
{
    cancel();
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kDebounceMs);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] {
        // The timer belongs to this coordinator, so it cannot fire after the coordinator is gone.
        m_debounceTimer.release()->deleteLater();
        if (onDisplayConfigChanged) {
            onDisplayConfigChanged();
        }
    });
    timer->start();
    m_debounceTimer = std::move(timer);
}

void DisplayCoordinator::cancel()
{
    if (m_debounceTimer) {
        m_debounceTimer->stop();
        m_debounceTimer.release()->deleteLater();
    }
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
