#pragma once
// The call's cameras. The local camera goes off -> previewing (seen only here, in the panel's
// preview) -> live (its track on every peer's pre-negotiated webcam line, "webcam-prompt" to the
// peers) and back off ("webcam-stopped"; the track stays on the lines, disabled, so turning it on
// again is instant). The peers' camera tracks go to the one webcam panel: at once when it is open,
// into a panel opened for them when the peer's connection has no pre-negotiated webcam line, or
// held until the peer announces its camera. Each side also tells a newly reachable peer what it
// has live (its screen share, its camera) and asks the peer for the same.
//
// Main thread only. Panel updates after a peer's message run on a later turn.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamPanel.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::media {
class WebcamManager;
class FrameVideoTrack;
} // namespace vornix::media

namespace vornix::session {

enum class WebcamState { off, previewing, live };
QString webcamStateName(WebcamState state);

// The local camera as a sequence steers it (WebcamDesk owns it).
class WebcamSwitch {
public:
    virtual ~WebcamSwitch() = default;

    virtual WebcamState state() const = 0;
    virtual void toggleWebcam() = 0;
    virtual void activateWebcam() = 0;
};

// The process's local camera (the application's assembly makes it).
class LocalCamera {
public:
    virtual ~LocalCamera() = default;

    // Made on first use: it starts a capture thread of its own.
    virtual media::WebcamManager& camera() = 0;
};

class WebcamDesk final : public WebcamSwitch, public PeerMediaNotices, public PeerCamera, public ConnectedPeerMedia {
public:
    static constexpr int webcamFeature = 0x10;

    // The camera is asked for on first use. `panels` makes the webcam panel each time one opens.
    WebcamDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
               callflow::PresenceManager& presence, LocalCamera& camera, WebcamPanelFactory& panels,
               std::shared_ptr<events::SessionEventSink> eventSink, platform::NotificationCenter& center,
               platform::Clock& clock, ShareState& share, InCallState& inCall);
    ~WebcamDesk();
    WebcamDesk(const WebcamDesk&) = delete;
    WebcamDesk& operator=(const WebcamDesk&) = delete;

    // The user's camera switch (panel button, viewer shortcut).
    void toggleWebcam() override;
    // The camera live for every peer (the preview's pill; automated runs from any state).
    void activateWebcam() override;
    // A panel for remote cameras only (local placeholder), unless one is open.
    void openRemoteOnlyWebcamWindow();
    // "webcam-stopped" and "webcam-prompt"; false for anything else or undecodable data.
    bool handleWebcamDataMessage(const QByteArray& data, media::WebRTCClientProtocol& client) override;

    // A peer's camera track arrived (main thread).
    void remoteWebcamTrackReceived(media::WebRTCClientProtocol& client, const media::VideoTrackPtr& track);
    // Both of the peer's control and latency channels are open (the share re-sends its own status
    // then): the live camera is announced and the peer's media asked for.
    void dataChannelsOpened(media::WebRTCClientProtocol& client);
    // What is live here, to one peer over its channels: the share's status (unless `withSharing`
    // is false) and the camera's prompt. `peerId` names the peer in the log lines.
    void announceActiveMedia(media::ChannelsRole& channels, const QString& peerId, bool withSharing = true) override;
    static void requestActiveMedia(media::ChannelsRole& channels, const QString& peerId);
    // A newly connected peer: all that is live here, and the ask for its own.
    void announceActiveMedia(media::WebRTCClientProtocol& client) override;
    void requestActiveMedia(media::WebRTCClientProtocol& client) override;
    // The peer's connection came up: its tile in an open panel.
    void peerConnected(media::WebRTCClientProtocol& client) override;
    // A new peer connection while the camera is live gets the track.
    void attachToNewPeer(media::WebRTCClientProtocol& client, const QString& peerId) override;
    // The peer left the call: its held track and its tile go.
    void peerRemoved(const QString& peerId);
    // The primary peer's microphone report.
    void remoteMuteChanged(const QString& peerId, bool muted) override;
    // The call ended: camera torn down, panel closed, state off and never live.
    void teardown();
    // The camera is going away (quitting): asked for again on next use.
    void releaseCamera();

    WebcamState state() const override { return m_state; }
    WebcamPanel* window() const { return m_window.get(); }
    // A peer's name (its identity's label with the contact's name) and its contact's picture.
    QString label(const QString& peerId) const;
    std::optional<QUrl> avatarURL(const QString& peerId) const;

private:
    void disableWebcam();
    void reEnableWebcam();
    void startWebcamPreview();
    void sendWebcamPrompt();
    void sendToEveryPeer(const QByteArray& message);
    std::unique_ptr<WebcamPanel> makePanel();
    void reopenWebcamWindow();
    void applyPendingRemoteWebcam();
    void closeExistingWebcamWindow();
    // Closes the panel and lets it go on a later turn (it may be inside its own callback now).
    void dropWindow();
    void setCameraOn(bool on, const std::optional<QString>& peerId);
    void addTrackTo(media::WebRTCClientProtocol& client, const QString& peerId);
    void callStateChanged();
    media::WebcamManager& camera();

    bool peerCameraOn(const QString& peerId) const;
    bool isPrimary(const std::optional<QString>& peerId) const;

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    LocalCamera& m_cameraProvider;
    WebcamPanelFactory& m_panels;
    media::WebcamManager* m_camera = nullptr;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::NotificationCenter& m_center;
    platform::Clock& m_clock;
    ShareState& m_share;
    InCallState& m_inCall;

    WebcamState m_state = WebcamState::off;
    bool m_hasActivated = false;
    std::unique_ptr<WebcamPanel> m_window;
    std::map<QString, media::VideoTrackPtr> m_pending;
    // The clients the live track was put on, by peer: a client made later (a peer that joined
    // while the camera was off) gets it when the camera comes back. By serial number: a client
    // made later may sit where a gone one was.
    std::map<QString, std::uint64_t> m_trackedClients;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
