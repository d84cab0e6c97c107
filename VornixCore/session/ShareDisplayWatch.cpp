#include "VornixCore/session/ShareDisplayWatch.h"

#include "Platform/Log.h"

namespace vornix::session {

ShareDisplayWatch::ShareDisplayWatch(std::shared_ptr<events::SessionEventSink> eventSink, platform::Clock& clock)
    : m_eventSink(std::move(eventSink))
    , m_coordinator(clock)
{
    m_coordinator.onDisplayConfigChanged = [this] { handleDisplayConfigChange(); };
}

void ShareDisplayWatch::handleDisplayConfigChange()
{
    CaptureControl* capture = m_hooks.capture ? m_hooks.capture() : nullptr;
    if (!m_hooks.isHosting || !m_hooks.isHosting() || !capture) {
        return;
    }
    const auto info = capture->refreshDisplayInfo();
    if (!info) {
        platform::Log::print(QStringLiteral("[Session] Captured display disconnected mid-call, ending session"));
        if (m_hooks.showViewerToast) {
            m_hooks.showViewerToast(disconnectedToast, 3.0);
        }
        if (m_hooks.endSession) {
            m_hooks.endSession(disconnectedReason);
        }
        return;
    }
    const QRect frame = info->rootFrame;
    if (m_hooks.displayChanged) {
        m_hooks.displayChanged(*info);
    }
    platform::Log::print(QStringLiteral("[Session] Display config updated: %1x%2pt origin=(%3,%4)")
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(frame.x())
                             .arg(frame.y()));
    if (m_eventSink) {
        m_eventSink->log(
            events::kinds::DisplayConfigChanged{m_hooks.screenCount ? m_hooks.screenCount() : 0, info->displayID,
                                                QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())});
    }
}

} // namespace vornix::session
