/*
 * Lets a share drive its screen capture through a narrow role: ManagerCaptureControl forwards that
 * role to the ScreenCaptureManager it owns, and ShareCapture holds at most one such control at a
 * time. A viewer's size passes a peer check and a range check before it may restart the capture.
 * Protected window ids go down to the control, and each install's outcome comes back to the panels
 * under its request number. A privacy stop runs the share's own stop and then end(), which
 * detaches, releases and stops the capture in a fixed order.
 */
#include "VornixCore/session/ShareCapture.h"

#include "Platform/Log.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/FrameTrace.h"

namespace vornix::session {

ShareCapture::ShareCapture(callflow::PeerSessionStore& peerStore, PrivacyStopSteps& steps, PanelProtection& panels,
                           HostNotices& notices)
    : m_peerStore(peerStore)
    , m_steps(steps)
    , m_panels(panels)
    , m_notices(notices)
{
}

ManagerCaptureControl::ManagerCaptureControl(std::unique_ptr<capture::ScreenCaptureManager> manager)
    : m_manager(std::move(manager))
{
}

// Defined here because the header only forward-declares ScreenCaptureManager, and the unique_ptr
// needs the complete type to delete it.
ManagerCaptureControl::~ManagerCaptureControl() = default;

std::optional<capture::CapturedDisplayInfo> ManagerCaptureControl::capturedDisplay() const
{
    return m_manager->capturedDisplay();
}

std::optional<capture::CapturedDisplayInfo> ManagerCaptureControl::refreshDisplayInfo()
{
    return m_manager->refreshDisplayInfo();
}

bool ManagerCaptureControl::restartCapture(int width, int height, QString* error)
{
    const auto result = m_manager->restartCapture(width, height);
    // Every result kind other than failed counts as success, and `error` is then left as the
    // caller set it.
    if (result.kind == capture::CaptureResult::Kind::failed) {
        if (error) {
            *error = result.error.errorDescription();
        }
        return false;
    }
    return true;
}

void ManagerCaptureControl::detachDelegate()
{
    m_manager->detachDelegate();
}

bool ManagerCaptureControl::hasDelegate() const
{
    return m_manager->delegate() != nullptr;
}

void ManagerCaptureControl::stopCapture()
{
    m_manager->stopCapture();
}

void ManagerCaptureControl::updateCaptureFps(int fps)
{
    m_manager->updateCaptureFps(fps);
}

bool ManagerCaptureControl::leavesOutWindow(uint32_t windowId) const
{
    return m_manager->leavesOutWindow(windowId);
}

void ManagerCaptureControl::applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request,
                                                  PanelProtection& outcomes)
{
    m_manager->setProtectedWindowIDs(ids);
    // The callback holds `outcomes` by reference and not `this`, so it may run after this control
    // has gone, but `outcomes` must still exist then.
    m_manager->applyFilter(
        [&outcomes, request](const capture::CaptureFilterInstall& r) { outcomes.protectionApplied(request, r); });
}

void ShareCapture::applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request)
{
    // Stored before the capture is looked at, so the set is kept without one too;
    // stopScreenShareForPrivacy() later picks its notice by it.
    m_protectedWindowIDs = ids;
    if (m_capture) {
        m_capture->applyProtectedWindows(ids, request, m_panels);
    } else {
        m_panels.protectionApplied(request, capture::CaptureFilterInstall::noCapture());
    }
}

bool ShareCapture::isBelievableViewerScreen(const collaboration::ViewerScreenInfo& info)
{
    // The bounds are inclusive: 320x200 and 16384x16384 pass, 319x200 does not. Zero and negative
    // sizes fail the minimum.
    return info.width >= minViewerWidth && info.height >= minViewerHeight && info.width <= maxViewerDimension
           && info.height <= maxViewerDimension;
}

void ShareCapture::handleViewerScreenInfo(const QString& peerId, const collaboration::ViewerScreenInfo& info)
{
    if (!m_peerStore.session(peerId)) {
        VUru::log(QStringLiteral("[Session] viewer screen info from %1 dropped — no session").arg(peerId));
        return;
    }
    if (!isBelievableViewerScreen(info)) {
        VUru::log(QStringLiteral("[Session] viewer screen %1x%2 from %3 ignored — out of range")
                      .arg(info.width)
                      .arg(info.height)
                      .arg(peerId));
        return;
    }
    // No capture gives no display either, so past the next check m_capture is known to be set.
    const auto display = m_capture ? m_capture->capturedDisplay() : std::nullopt;
    if (!display) {
        return;
    }
    // A box at or above the display is sent on as well: it brings a capture a smaller box reduced
    // back to full size, and the capture leaves one that is at full size already as it is.
    platform::Log::print(QStringLiteral("[Session] Viewer screen: %1x%2px — restarting capture to match")
                             .arg(info.width)
                             .arg(info.height));
    media::frametrace::mark("viewerSizeRestartBegins");
    QString error;
    if (!m_capture->restartCapture(info.width, info.height, &error)) {
        platform::Log::print(QStringLiteral("[Session] Adaptive resolution restart failed: ") + error);
    }
    media::frametrace::mark("viewerSizeRestartEnds");
}

bool ShareCapture::end()
{
    // Moved out first, so capture() already gives none to whatever the steps below call, and a
    // nested end() returns false instead of stopping the capture twice.
    auto capture = std::move(m_capture);
    if (!capture) {
        return false;
    }
    capture->detachDelegate();
    // The masking watches the capture manager: it ends before the manager stops and goes.
    m_steps.captureStopped();
    // Asked again after the detach: a delegate still attached means the end of frames is not
    // certain, so the waiting panels are not released here.
    if (capture->hasDelegate()) {
        VUru::log(QStringLiteral(
            "[Session] capture dropped with its delegate attached — waiting panels keep their deadline"));
    } else {
        m_panels.captureEnded();
    }
    capture->stopCapture();
    return true;
}

void ShareCapture::stopScreenShareForPrivacy(const QString& reason)
{
    const bool sharing = m_steps.isSharing();
    if (!sharing && !m_capture) {
        return;
    }
    VUru::log(QStringLiteral("[Session] stopping the share so nothing private is captured (%1)").arg(reason));
    // Read before anything stops: stopping the capture releases the panels that waited.
    const bool protectedPanel = !m_protectedWindowIDs.empty();
    if (sharing) {
        m_steps.stopScreenShare();
    }
    // Catches a capture that stopScreenShare() left running or that ran without a share; if none
    // is left, this does nothing.
    end();
    m_notices.showNotice(protectedPanel ? QStringLiteral("Stopped sharing your screen to keep this request private")
                                        : QStringLiteral("Stopped sharing your screen to keep it private"));
}

} // namespace vornix::session
