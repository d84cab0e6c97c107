/*
 * Connects the panel to the running session. The source half reads: readCall() gathers the session
 * controller, call flow, peer store and account into one CallReading, and the smaller getters
 * forward single values. The actions half passes the controls' requests to the controller, adding
 * decisions of its own where a missed call is cleared, a display is chosen or control is taken
 * back. Neither half caches anything, so each read asks the live objects again.
 */
#include "VornixAppCore/panel/SessionPopoverSource.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::panel {

bool isCallMuted(session::SessionController& controller)
{
    return controller.isMuted();
}

// Both services are kept by reference and must outlive this object.
SessionPopoverSource::SessionPopoverSource(session::SessionController& controller, api::VornixAPI& account)
    : m_controller(controller)
    , m_account(account)
{
}

std::vector<Friend> SessionPopoverSource::allFriends() const
{
    return m_controller.presence().allFriends();
}

bool SessionPopoverSource::hasFetchedFriends() const
{
    return m_controller.presence().hasFetchedFriends();
}

std::optional<MissedCall> SessionPopoverSource::missedCall() const
{
    return m_controller.missedCallTracker().current();
}

bool SessionPopoverSource::isAuthenticated() const
{
    return m_account.isAuthenticated();
}

std::optional<QString> SessionPopoverSource::currentUserName() const
{
    return m_account.currentUserName();
}

session::ServerConnectionStatus SessionPopoverSource::connectionStatus() const
{
    const signaling::SignalingProtocol* signaling = m_controller.signaling();
    // A missing signalling object is passed on as nullopt, distinct from one that exists but is
    // not subscribed (false).
    return session::deriveServerConnectionStatus(m_account.isAuthenticated(),
                                                 signaling ? std::optional(signaling->isSubscribed()) : std::nullopt);
}

// The peer data is copied into plain values, so the reading does not follow later session changes;
// take a new one to see them.
CallReading SessionPopoverSource::readCall() const
{
    const callflow::CallFlowMachine& flow = m_controller.callFlow();
    CallReading reading;
    reading.state = flow.callState();
    // The share's start sets both flags together; the controller keeps one of them.
    reading.isHosting = m_controller.isSharing();
    reading.isSoloSharing = m_controller.isSoloSharing();
    reading.isSharing = m_controller.isSharing();
    reading.shareScope = m_controller.shareScope();
    reading.isMuted = isCallMuted(m_controller);
    // Each state other than off counts as on, not just a fully running camera.
    reading.isWebcamOn = m_controller.webcamState() != session::WebcamState::off;
    // The store's order must be kept, because the name lookup treats the last session with a
    // repeated id as the current one.
    for (const callflow::PeerSessionPtr& session : m_controller.peerStore().all())
        reading.peers.push_back({session->peerId().rawValue, session->identity, session->sharingName});
    for (const callflow::PeerSessionPtr& session : m_controller.peersControllingMe())
        reading.controllingPeerIds.push_back(session->peerId().rawValue);
    const auto user = m_account.currentUser();
    // Without a signed-in user this is false and the user is not dereferenced.
    reading.browserJoinEnabled = user && user->browserJoinEnabled;
    reading.primaryPeerId = flow.primaryPeerId();
    reading.currentCallPeerIds = m_controller.currentCallPeerIds();
    reading.canAddPeer = flow.canAddPeer();
    if (const auto& pending = flow.pendingAddTarget())
        reading.pendingAddPeerId = pending->id;
    reading.callConnectedAt = m_controller.callConnectedAt();
    reading.connectionQuality = connectionQuality();
    return reading;
}

std::optional<ConnectionQuality> SessionPopoverSource::connectionQuality() const
{
    // The primary peer's connection grades the call.
    const auto& primary = m_controller.callFlow().primaryPeerId();
    if (!primary)
        return std::nullopt;
    // A primary id does not guarantee a session, nor a session a client; a gap at either step
    // gives no quality, which the panel's state then shows as good.
    const callflow::PeerSessionPtr session = m_controller.peerStore().session(*primary);
    if (!session || !session->client())
        return std::nullopt;
    return session->client()->connectionQuality();
}

SessionPanelActions::SessionPanelActions(session::SessionController& controller) : m_controller(controller) {}

void SessionPanelActions::startCall(const QString& contactId)
{
    m_controller.inviteUser(contactId);
}

void SessionPanelActions::endSession(const QString& reason)
{
    m_controller.endSession(reason);
}

void SessionPanelActions::acceptIncomingCall()
{
    m_controller.acceptIncomingCall();
}

void SessionPanelActions::rejectIncomingCall()
{
    m_controller.rejectIncomingCall(std::nullopt);
}

void SessionPanelActions::addPeerToRoom(const QString& contactId)
{
    m_controller.addPeerToRoom(contactId);
}

bool SessionPanelActions::clearMissedCall()
{
    // The notification goes out just when something was cleared, so a repeated call neither
    // notifies observers nor returns true.
    if (!m_controller.missedCallTracker().clear())
        return false;
    platform::NotificationCenter::defaultCenter().post(vornixMissedCall);
    return true;
}

void SessionPanelActions::toggleMute()
{
    m_controller.toggleMute();
}

void SessionPanelActions::toggleWebcam()
{
    m_controller.toggleWebcam();
}

// Nothing is awaited inside, so the displays are listed during the call itself. A result of none
// means there is nothing to pick; a list means the caller still has to start the share through
// startScreenShare() with the chosen id.
QCoro::Task<std::optional<std::vector<DisplayChoice>>> SessionPanelActions::startScreenShareOrPickDisplay()
{
    // Sharing from here needs a connected call and no share already running; otherwise the request
    // is dropped.
    if (m_controller.callFlow().callState().kind() != callflow::CallState::Kind::connected || m_controller.isSharing())
        co_return std::nullopt;
    // The separate error tells a failed listing, which is logged, from a list that is merely
    // empty.
    std::optional<capture::CaptureError> error;
    const std::vector<capture::DisplayInfo> displays = capture::ScreenCaptureManager::availableDisplays({}, &error);
    if (error) {
        VUru::log(QStringLiteral("[Session] Failed to enumerate displays: ")
                  + (error->detail.isEmpty() ? QStringLiteral("no display") : error->detail));
        // A failed listing does not stop the attempt: the share is started without a display id
        // and the controller takes it from there.
        startScreenShare(std::nullopt);
        co_return std::nullopt;
    }
    // With one display there is no choice to offer, and an empty list goes the same way.
    if (displays.size() <= 1) {
        startScreenShare(std::nullopt);
        co_return std::nullopt;
    }
    std::vector<DisplayChoice> choices;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const capture::DisplayInfo& d = displays[i];
        // Labels count from 1 in list order, so the second entry at 1920 by 1080 reads "Display 2
        // (1920×1080)". The number is for reading only; the id is what identifies the display.
        choices.push_back(
            {d.id, QStringLiteral("Display %1 (%2\u00D7%3)").arg(i + 1).arg(d.width).arg(d.height), d.frame, d.isMain});
    }
    co_return choices;
}

void SessionPanelActions::startScreenShare(std::optional<std::uint32_t> displayId)
{
    m_controller.startScreenShare(displayId);
}

void SessionPanelActions::stopScreenShare()
{
    m_controller.stopScreenShare();
}

QCoro::Task<bool> SessionPanelActions::copyInviteLink()
{
    // Hands back the controller's own task; this method is not a coroutine itself.
    return m_controller.copyInviteLink();
}

void SessionPanelActions::openSoloPreview()
{
    m_controller.openSoloPreview();
}

void SessionPanelActions::stopControl(const QString& peerId)
{
    // The session is looked up at the moment of the click, since the peer may have left after its
    // row was drawn; then there is no control to take back.
    const callflow::PeerSessionPtr session = m_controller.peerStore().session(peerId);
    if (!session)
        return;
    m_controller.controlDesk().applyHostControl(collaboration::hostcontrol::StoppedByHost{}, *session);
}

} // namespace vornix::panel
