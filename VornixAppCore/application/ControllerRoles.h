#pragma once
// The session roles the windows call back through, answered by the application's session
// controller. The interface's parts are made before the controller (it takes them at birth), so
// they are handed this object, and the assembly binds it to the controller once that is built.
//
// Main thread only. Lives for the process, like the controller.
#include "VornixAppCore/session/SessionRoles.h"

namespace vornix::media {
class WebcamManager;
}
namespace vornix::session {
class SessionController;
}

namespace vornix::application {

class ControllerRoles final : public roles::CallStatus,
                              public roles::ViewerCalls,
                              public roles::WebcamCalls,
                              public roles::CallAnswering,
                              public roles::ShareProtection,
                              public roles::LiveStatsSource,
                              public roles::SettingsSession {
public:
    ControllerRoles() = default;
    ControllerRoles(const ControllerRoles&) = delete;
    ControllerRoles& operator=(const ControllerRoles&) = delete;

    // Before this, no window can have asked anything: none opens before the controller exists.
    void bind(session::SessionController& controller) { m_controller = &controller; }
    bool isBound() const { return m_controller != nullptr; }

    // Shared by several roles.
    callflow::CallState callState() const override;
    bool isMuted() const override;
    void toggleMute() override;
    void toggleWebcam() override;
    void endSession(const QString& reason) override;

    // roles::ViewerCalls
    std::optional<callflow::ViewerControlPhase> controlPhase(const QString& peerId) const override;
    void applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId) override;
    media::WebRTCClientPtr sessionClient(const QString& peerId) const override;
    void sendClick(const collaboration::ClickMessage& click, const QString& peerId) override;
    void sendViewerClipboardToHost(const QString& peerId) override;
    void requestHostClipboard(const QString& peerId) override;
    std::optional<QString> contactName(const QString& peerId) const override;
    void markFeature(int bit) override;
    bool isCallConnected() const override;
    std::optional<QString> currentUserName() const override;
    std::optional<bool> toggleBlur() override;
    std::shared_ptr<stats::LatencyMeasurement> latencyMeasurement() const override;

    // roles::WebcamCalls
    std::optional<roles::CallPerson> signedInUser() const override;
    std::optional<roles::CallPerson> primaryPeer() const override;
    bool switchPreviewCamera() override;
    roles::CameraChoices cameraChoices() const override;
    void chooseCamera(const QString& uniqueID) override;
    void toggleBackgroundBlur() override;

    // roles::CallAnswering
    std::vector<callflow::Friend> friends() const override;
    QStringList pendingCallParticipants() const override;
    void recordMissedCall(const QString& id, const QString& name) override;
    void acceptIncomingCall() override;
    void rejectIncomingCall(const std::optional<QString>& message) override;
    bool enterMeetingRoom(const api::MeetingRoom& room) override;
    bool sendAnswerKnock(const QString& joinRequestId, bool admit) override;
    qint64 signalingConnectionGeneration() const override;

    // roles::ShareProtection
    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override;
    void stopScreenShareForPrivacy(const QString& reason) override;

    // roles::LiveStatsSource
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) override;

    // roles::SettingsSession
    QCoro::Task<void> refreshFriendsList() override;
    bool hasPeer() const override;
    std::optional<events::AudioSnapshotData> firstPeerAudio() const override;
    bool isSharing() const override;
    void reloadMask() override;
    void setNotificationsHidden(bool hide) override;

private:
    media::WebcamManager& camera() const;
    // The bound controller; asked before bind() the process stops with a line saying so.
    session::SessionController& controller() const;

    session::SessionController* m_controller = nullptr;
};

} // namespace vornix::application
