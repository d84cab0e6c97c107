// The session controller's camera: its webcam desk, and the camera it runs on.
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::session {

namespace {
// Automated runs on a machine without a camera (CI, Xvfb) film a test pattern instead.
std::shared_ptr<media::CameraBackend> processCameraBackend()
{
    // Outside automated runs no backend is chosen here, and the manager is constructed with null.
    if (!events::TestModeConfig::shared().isAutomated()) {
        return nullptr;
    }
    auto cameras = std::make_shared<media::V4L2CameraBackend>();
    // A real camera wins even in an automated run; the test pattern is used only when the list is
    // empty.
    if (!cameras->availableCameras().empty()) {
        return cameras;
    }
    return std::make_shared<media::TestPatternCameraBackend>(1);
}
} // namespace

media::WebcamManager& SessionController::webcamManager()
{
    // A supplied camera takes precedence, so the controller's own manager is never made beside it.
    // Otherwise the first call creates one and later calls return the same object until
    // releaseWebcam().
    if (m_deps.webcam) {
        return *m_deps.webcam;
    }
    if (!m_ownWebcam) {
        m_ownWebcam = std::make_unique<media::WebcamManager>(processCameraBackend());
    }
    return *m_ownWebcam;
}

void SessionController::releaseWebcam()
{
    // The desk is null until wireWebcam() has run. It is torn down before the owned manager is
    // destroyed, because it reaches that manager through webcamManager().
    if (m_webcam) {
        m_webcam->teardown();
        m_webcam->releaseCamera();
    }
    m_ownWebcam.reset();
}

void SessionController::wireWebcam(std::optional<double> autoWebcamDelay)
{
    WebcamDesk::Parts parts;
    // These callbacks capture the controller, which must outlive the desk, and read its members
    // when called rather than now.
    parts.contactName = [this](const QString& id) { return m_router->contactName(id); };
    parts.peerIdForClient = [this](const media::WebRTCClientProtocol& client) { return peerIdForClient(client); };
    parts.isSharing = [this] { return isSharing(); };
    parts.sendSharingStatus = [this](media::WebRTCClientProtocol& client) {
        m_hostShare->sendSharingStatus(true, client);
    };
    parts.markFeature = [this](int bit) { markFeature(bit); };
    // The camera is passed as a function, so wiring alone does not create a manager. `m_peerStore`
    // is dereferenced here and must already exist.
    m_webcam = std::make_unique<WebcamDesk>(
        m_callFlow, *m_peerStore, m_presence, [this]() -> media::WebcamManager& { return webcamManager(); },
        m_deps.eventSink, m_center, m_clock, std::move(parts));
    m_webcam->setPanelFactory(m_deps.webcamPanels);

    AutoWebcamRun::Parts autoParts;
    autoParts.isConnected = [this] { return m_callFlow.callState().kind() == callflow::CallState::Kind::connected; };
    autoParts.webcamState = [this] { return m_webcam->state(); };
    autoParts.toggleWebcam = [this] { m_webcam->toggleWebcam(); };
    autoParts.activateWebcam = [this] { m_webcam->activateWebcam(); };
    // No departing peer is named, since the automated run itself ends the call.
    autoParts.endSession = [this](const QString& reason) { endSession(reason, std::nullopt); };
    m_autoWebcam = std::make_unique<AutoWebcamRun>(autoWebcamDelay, std::move(autoParts), m_clock);
}

} // namespace vornix::session
