/*
 * Keeps a running share in step with its display by looking the captured display up again, either
 * after a settled arrangement change or when the capture stops by itself. Both paths need a share
 * and a capture, and both end in displayGone() when the lookup finds nothing. Once the call's
 * teardown has ended the share, a later change fails the isSharing() test, so the viewers are not
 * told twice.
 */
#include "VornixCore/session/ShareDisplayWatch.h"

#include "Platform/Log.h"

namespace vornix::session {

ShareDisplayWatch::ShareDisplayWatch(const ShareState& share, CallEnder& ender,
                                     std::shared_ptr<events::SessionEventSink> eventSink,
                                     const ShareCaptureSource& captures, DisplayWatchFollowUps& followUps,
                                     platform::Clock& clock)
    : m_share(share)
    , m_ender(ender)
    , m_eventSink(std::move(eventSink))
    , m_coordinator(clock)
    , m_captures(captures)
    , m_followUps(followUps)
{
    m_coordinator.onDisplayConfigChanged = [this] { handleDisplayConfigChange(); };
}

void ShareDisplayWatch::handleDisplayConfigChange()
{
    CaptureControl* capture = m_captures.capture();
    // The settled change arrives with a delay, so the share it was scheduled for may have ended by
    // now.
    if (!m_share.isSharing() || !capture) {
        return;
    }
    const auto info = capture->refreshDisplayInfo();
    if (!info) {
        displayGone();
        return;
    }
    const QRect frame = info->rootFrame;
    m_followUps.capturedDisplayChanged(*info);
    platform::Log::print(QStringLiteral("[Session] Display config updated: %1x%2pt origin=(%3,%4)")
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(frame.x())
                             .arg(frame.y()));
    if (m_eventSink) {
        m_eventSink->log(
            events::kinds::DisplayConfigChanged{m_followUps.screenCount(), info->displayID,
                                                QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())});
    }
}

bool ShareDisplayWatch::captureStoppedByItself()
{
    CaptureControl* capture = m_captures.capture();
    // The lookup comes last, so it runs only for a live share. A display that is still there gives
    // false: the capture stopped for another reason, which is left to the caller.
    if (!m_share.isSharing() || !capture || capture->refreshDisplayInfo()) {
        return false;
    }
    displayGone();
    return true;
}

void ShareDisplayWatch::displayGone()
{
    platform::Log::print(QStringLiteral("[Session] Captured display disconnected mid-call, ending session"));
    m_followUps.showViewerToast(disconnectedToast, 3.0);
    m_ender.endSession(disconnectedReason, std::nullopt);
}

} // namespace vornix::session
