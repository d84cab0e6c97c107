#pragma once
// The panel's roles over the application's own services: the session controller, its presence
// list, missed-call tracker and peer store, and the account client. Main thread only.
#include "VornixAppCore/panel/PopoverSource.h"

namespace vornix::api {
class VornixAPI;
}
namespace vornix::session {
class SessionController;
}

namespace vornix::panel {

// Whether the call is muted, as the session controller keeps it.
bool isCallMuted(session::SessionController& controller);

class SessionPopoverSource final : public PopoverSource {
public:
    SessionPopoverSource(session::SessionController& controller, api::VornixAPI& account);

    std::vector<Friend> allFriends() const override;
    bool hasFetchedFriends() const override;
    std::optional<MissedCall> missedCall() const override;
    bool isAuthenticated() const override;
    std::optional<QString> currentUserName() const override;
    session::ServerConnectionStatus connectionStatus() const override;
    CallReading readCall() const override;
    std::optional<ConnectionQuality> connectionQuality() const override;

private:
    session::SessionController& m_controller;
    api::VornixAPI& m_account;
};

class SessionPanelActions final : public PanelActions {
public:
    explicit SessionPanelActions(session::SessionController& controller);

    void startCall(const QString& contactId) override;
    void endSession(const QString& reason) override;
    void acceptIncomingCall() override;
    void rejectIncomingCall() override;
    void addPeerToRoom(const QString& contactId) override;
    bool clearMissedCall() override;
    void toggleMute() override;
    void toggleWebcam() override;
    QCoro::Task<std::optional<std::vector<DisplayChoice>>> startScreenShareOrPickDisplay() override;
    void startScreenShare(std::optional<std::uint32_t> displayId) override;
    void stopScreenShare() override;
    QCoro::Task<bool> copyInviteLink() override;
    void openSoloPreview() override;
    void stopControl(const QString& peerId) override;

private:
    session::SessionController& m_controller;
};

} // namespace vornix::panel
