#include "VornixCore/session/ShareCapture.h"

#include "Platform/Log.h"
#include "Platform/RequiredParts.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/FrameTrace.h"

namespace vornix::session {

ShareCapture::ShareCapture(callflow::PeerSessionStore& peerStore, Parts parts) : m_peerStore(peerStore)
{
    platform::RequiredParts("ShareCapture")
        .need("isSharing", parts.isSharing)
        .need("stopScreenShare", parts.stopScreenShare)
        .need("protectsAnyWindow", parts.protectsAnyWindow)
        .need("captureEnded", parts.captureEnded)
        .need("captureStopped", parts.captureStopped)
        .need("showToast", parts.showToast);
    m_parts = std::move(parts);
}

ManagerCaptureControl::ManagerCaptureControl(std::unique_ptr<capture::ScreenCaptureManager> manager)
    : m_manager(std::move(manager))
{
}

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

void ManagerCaptureControl::applyProtectedWindows(const std::set<uint32_t>& ids,
                                                  std::function<void(const capture::CaptureFilterInstall&)> done)
{
    m_manager->setProtectedWindowIDs(ids);
    m_manager->applyFilter(std::move(done));
}

void ShareCapture::applyProtectedWindows(const std::set<uint32_t>& ids,
                                         std::function<void(const capture::CaptureFilterInstall&)> done)
{
    m_protectedWindowIDs = ids;
    if (m_capture) {
        m_capture->applyProtectedWindows(ids, std::move(done));
    } else if (done) {
        done(capture::CaptureFilterInstall::noCapture());
    }
}

bool ShareCapture::isBelievableViewerScreen(const collaboration::ViewerScreenInfo& info)
{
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
    const auto display = m_capture ? m_capture->capturedDisplay() : std::nullopt;
    if (!display) {
        return;
    }
    if (info.width >= display->pixelWidth && info.height >= display->pixelHeight) {
        platform::Log::print(QStringLiteral("[Session] Viewer screen %1x%2 >= host %3x%4 — no resize needed")
                                 .arg(info.width)
                                 .arg(info.height)
                                 .arg(display->pixelWidth)
                                 .arg(display->pixelHeight));
        return;
    }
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

void ShareCapture::stopScreenShareForPrivacy(const QString& reason)
{
    const bool sharing = m_parts.isSharing();
    if (!sharing && !m_capture) {
        return;
    }
    VUru::log(QStringLiteral("[Session] stopping the share so nothing private is captured (%1)").arg(reason));
    // Read before anything stops: stopping the capture releases the panels that waited.
    const bool protectedPanel = m_parts.protectsAnyWindow();
    if (sharing) {
        m_parts.stopScreenShare();
    }
    if (auto dropped = std::move(m_capture)) {
        dropped->detachDelegate();
        m_parts.captureStopped();
        if (dropped->hasDelegate()) {
            VUru::log(QStringLiteral(
                "[Session] capture dropped with its delegate attached — waiting panels keep their deadline"));
        } else {
            m_parts.captureEnded();
        }
        dropped->stopCapture();
    }
    m_parts.showToast(protectedPanel ? QStringLiteral("Stopped sharing your screen to keep this request private")
                                     : QStringLiteral("Stopped sharing your screen to keep it private"),
                      5.0);
}

} // namespace vornix::session
