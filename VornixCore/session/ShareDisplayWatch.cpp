#include "VornixCore/session/ShareDisplayWatch.h"

#include "Platform/Log.h"
#include "Platform/RequiredParts.h"

namespace vornix::session {

ShareDisplayWatch::ShareDisplayWatch(const ShareState& share, CallEnder& ender,
                                     std::shared_ptr<events::SessionEventSink> eventSink, Parts parts,
                                     platform::Clock& clock)
    : m_share(share)
    , m_ender(ender)
    , m_eventSink(std::move(eventSink))
    , m_coordinator(clock)
{
    platform::RequiredParts("ShareDisplayWatch")
        .need("capture", parts.capture)
        .need("displayChanged", parts.displayChanged)
        .need("screenCount", parts.screenCount)
        .need("showViewerToast", parts.showViewerToast);
    m_parts = std::move(parts);

    m_coordinator.onDisplayConfigChanged = [this] { handleDisplayConfigChange(); };
}

void ShareDisplayWatch::handleDisplayConfigChange()
{
    CaptureControl* capture = m_parts.capture();
    if (!m_share.isSharing() || !capture) {
        return;
    }
    const auto info = capture->refreshDisplayInfo();
    if (!info) {
        displayGone();
        return;
    }
    const QRect frame = info->rootFrame;
    m_parts.displayChanged(*info);
    platform::Log::print(QStringLiteral("[Session] Display config updated: %1x%2pt origin=(%3,%4)")
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(frame.x())
                             .arg(frame.y()));
    if (m_eventSink) {
        m_eventSink->log(events::kinds::DisplayConfigChanged{
            m_parts.screenCount(), info->displayID, QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())});
    }
}

bool ShareDisplayWatch::captureStoppedByItself()
{
    CaptureControl* capture = m_parts.capture();
    if (!m_share.isSharing() || !capture || capture->refreshDisplayInfo()) {
        return false;
    }
    displayGone();
    return true;
}

void ShareDisplayWatch::displayGone()
{
    platform::Log::print(QStringLiteral("[Session] Captured display disconnected mid-call, ending session"));
    m_parts.showViewerToast(disconnectedToast, 3.0);
    m_ender.endSession(disconnectedReason, std::nullopt);
}

} // namespace vornix::session
