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

// Someone a webcam tile names.
struct CallPerson {
    QString name;
    std::optional<QUrl> avatarURL;
    QString userId;
    bool operator==(const CallPerson&) const = default;
};

// The cameras the webcam panel's settings menu offers.
struct CameraChoices {
    struct Camera {
        QString uniqueID;
        QString name; // the driver's
    };
    std::vector<Camera> cameras;
    std::optional<QString> currentID; // the camera in use
    bool blurred = false;             // whether the background is blurred
};

// The webcam panel's buttons and the people it shows.
class WebcamCalls {
public:
    virtual ~WebcamCalls() = default;
    virtual bool isMuted() const = 0;
    virtual void toggleMute() = 0;
    virtual void toggleWebcam() = 0;
    virtual void endSession(const QString& reason) = 0;
    // The signed-in user; none when signed out.
    virtual std::optional<CallPerson> signedInUser() const = 0;
    // The call's primary peer, with the name and picture the webcam desk knows; none outside a call.
    virtual std::optional<CallPerson> primaryPeer() const = 0;
    // The preview's camera button: nothing is sent yet, so the camera stops (its track off) or
    // starts (its track on) here. True when it runs now.
    virtual bool switchPreviewCamera() = 0;
    virtual CameraChoices cameraChoices() const = 0;
    // A camera of the last choices, by its id; one gone since does nothing.
    virtual void chooseCamera(const QString& uniqueID) = 0;
    // Switches the background blur; the change goes to the call's log.
    virtual void toggleBackgroundBlur() = 0;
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

// What the incoming-call alert asks of the ringing call.
class IncomingCalls {
public:
    virtual ~IncomingCalls() = default;
    virtual callflow::CallState callState() const = 0;
    virtual std::vector<callflow::Friend> friends() const = 0;
    virtual QStringList pendingCallParticipants() const = 0;
    virtual void recordMissedCall(const QString& id, const QString& name) = 0;
    virtual void acceptIncomingCall() = 0;
    virtual void rejectIncomingCall(const std::optional<QString>& message) = 0;
};

// The incoming-call card, the knock queue, the call results and joining a meeting from a link.
class CallAnswering : public KnockAnswering, public IncomingCalls {
public:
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
    // The running share's capture leaves notification banners out (or not) from its next filter;
    // nothing without a share (the next one reads the stored choice).
    virtual void setNotificationsHidden(bool hide) = 0;
};

} // namespace vornix::roles
