#pragma once
// The session roles the windows call back through, answered by the application's session
// controller, which this object makes and owns. The controller takes the interface's parts at
// birth and they take these roles at birth, so the parts are made through a maker while this is
// built: nothing outside can reach them, and so ask anything, before the controller exists.
//
// Main thread only. Goes before the interface's parts it was handed.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/SessionController.h"

#include <memory>

namespace vornix::media {
class WebcamManager;
}

namespace vornix::application {

class ControllerRoles;

// Makes the interface's parts the controller takes, handing them the roles they call back through
// (which outlive them), and gathers everything the controller is made from. The application's
// assembly answers it, and keeps the parts.
class InterfaceMaker {
public:
    virtual ~InterfaceMaker() = default;
    virtual session::SessionController::Dependencies makeInterface(ControllerRoles& roles) = 0;
};

class ControllerRoles final : public roles::CallStatus,
                              public roles::ViewerCalls,
                              public roles::WebcamCalls,
                              public roles::CallAnswering,
                              public roles::ShareProtection,
                              public roles::LiveStatsSource,
                              public roles::SettingsSession {
public:
    // Makes the controller from what `interface` makes; throws std::invalid_argument naming a part
    // left out. The signed-in user comes from `account`, which outlives the roles.
    ControllerRoles(InterfaceMaker& interface, const session::AccountService& account);
    ~ControllerRoles() override;
    ControllerRoles(const ControllerRoles&) = delete;
    ControllerRoles& operator=(const ControllerRoles&) = delete;

    session::SessionController& controller() const { return *m_controller; }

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

    const session::AccountService& m_account;
    const std::unique_ptr<session::SessionController> m_controller;
};

} // namespace vornix::application
