#pragma once
// What the windows and panels ask of the running session, one small role per kind of window. The
// application's assembly implements them over its session controller and hands each window
// registry or panel the role it calls back through, in its constructor; a test hands its own. No
// window reaches the controller itself.
//
// Main thread only.
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/callflow/CallState.h"
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"
#include "VornixCore/events/SnapshotData.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/stats/LiveStats.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::capture {
class ScreenCaptureManager;
}
namespace vornix::media {
class WebcamManager;
}
namespace vornix::stats {
class LatencyMeasurement;
}

namespace vornix::roles {

// Where the call stands: the tray, the onboarding, the updater (which waits for the call to end).
class CallStatus {
public:
    virtual ~CallStatus() = default;
    virtual callflow::CallState callState() const = 0;
};

// The buttons and reads of a viewer window toward the call and the host it shows.
class ViewerCalls {
public:
    virtual ~ViewerCalls() = default;
    // The viewer's control phase toward the host `peerId`; none without a session for it.
    virtual std::optional<callflow::ViewerControlPhase> controlPhase(const QString& peerId) const = 0;
    virtual void applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId) = 0;
    // The client of the peer's session now (a restart makes a new one); none without a session.
    virtual media::WebRTCClientPtr sessionClient(const QString& peerId) const = 0;
    virtual bool isMuted() const = 0;
    virtual void toggleMute() = 0;
    virtual void endSession(const QString& reason) = 0;
    virtual void sendClick(const collaboration::ClickMessage& click, const QString& peerId) = 0;
    virtual void sendViewerClipboardToHost(const QString& peerId) = 0;
    virtual void requestHostClipboard(const QString& peerId) = 0;
    virtual std::optional<QString> contactName(const QString& peerId) const = 0;
    virtual void markFeature(int bit) = 0;
    virtual bool isCallConnected() const = 0;
    virtual std::optional<QString> currentUserName() const = 0;
    virtual void toggleWebcam() = 0;
    // Switches the local camera's background blur; none while the camera is off, else blur's new state.
    virtual std::optional<bool> toggleBlur() = 0;
    // The running call's latency measurement; none between calls.
    virtual std::shared_ptr<stats::LatencyMeasurement> latencyMeasurement() const = 0;
};

// The webcam panel's buttons and the people it shows.
class WebcamCalls {
public:
    virtual ~WebcamCalls() = default;
    virtual bool isMuted() const = 0;
    virtual void toggleMute() = 0;
    virtual void toggleWebcam() = 0;
    virtual void endSession(const QString& reason) = 0;
    virtual media::WebcamManager& camera() = 0;
    // The call's primary peer, with the name and picture the webcam desk knows; none outside a call.
    virtual std::optional<QString> primaryPeerId() const = 0;
    virtual QString peerLabel(const QString& peerId) const = 0;
    virtual std::optional<QUrl> peerAvatarURL(const QString& peerId) const = 0;
    // Goes to the call's log.
    virtual void logWebcamChange(bool enabled, bool blur) = 0;
};

// Where the host's answers to join requests go.
class KnockAnswering {
public:
    virtual ~KnockAnswering() = default;
    // False when there is no signalling client or it is not subscribed.
    virtual bool sendAnswerKnock(const QString& joinRequestId, bool admit) = 0;
    // Tells a knock replayed after a reconnection from a duplicate.
    virtual qint64 signalingConnectionGeneration() const = 0;
};

// The incoming-call card, the knock queue, the call results and joining a meeting from a link.
class CallAnswering : public KnockAnswering {
public:
    virtual callflow::CallState callState() const = 0;
    virtual std::vector<callflow::Friend> friends() const = 0;
    virtual QStringList pendingCallParticipants() const = 0;
    virtual void recordMissedCall(const QString& id, const QString& name) = 0;
    virtual void acceptIncomingCall() = 0;
    virtual void rejectIncomingCall(const std::optional<QString>& message) = 0;
    // False when the call flow does not take the room.
    virtual bool enterMeetingRoom(const api::MeetingRoom& room) = 0;
};

// What keeps the app's own panels out of the host's share: the share's capture owns it.
using ShareProtection = session::ShareProtection;

// The statistics popover.
class LiveStatsSource {
public:
    virtual ~LiveStatsSource() = default;
    virtual void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) = 0;
    virtual callflow::CallState callState() const = 0;
};

// The dashboard and its settings pages.
class SettingsSession {
public:
    virtual ~SettingsSession() = default;
    virtual callflow::CallState callState() const = 0;
    virtual QCoro::Task<void> refreshFriendsList() = 0;
    virtual bool hasPeer() const = 0;
    // The first peer's audio figures now; none without a peer or figures.
    virtual std::optional<events::AudioSnapshotData> firstPeerAudio() const = 0;
    virtual bool isSharing() const = 0;
    // The hidden applications were edited: the share's mask reads them again.
    virtual void reloadMask() = 0;
    // The running share's capture; none without a share.
    virtual capture::ScreenCaptureManager* runningCaptureManager() = 0;
};

} // namespace vornix::roles
