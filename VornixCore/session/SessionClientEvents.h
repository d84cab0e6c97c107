#pragma once
// What every peer client of the session reports. Reports come on the main thread, except what a
// data channel's thread takes at once (a controller's input, ink, latency ticks), which is handled
// there or posted; work on the main thread finds the client again by its peer id and acts only if
// it is still the one that reported, since it may be gone or made anew by then.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/collaboration/InkInbox.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/ChannelRouter.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/session/InkDesk.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/RoomDesk.h"
#include "VornixCore/session/ServerConnection.h"
#include "VornixCore/session/TeardownExecutor.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "VornixCore/session/WebcamDesk.h"

#include <memory>

namespace vornix::session {

class SessionClientEvents final : public media::WebRTCClientDelegate {
public:
    // The collaborators the reports go to; all outlive this object's owner's clients.
    struct Collaborators {
        callflow::PeerSessionStore& peerStore;
        callflow::CallFlowMachine& callFlow;
        ServerConnection& server;
        TeardownExecutor& teardown;
        ConnectionEvents& connections;
        ChannelRouter& channels;
        ViewerShareStatus& viewerShare;
        HostShare& hostShare;
        WebcamDesk& webcam;
        collaboration::ClipboardExchange& clipboard;
        InkDesk& ink;
        InCallActions& actions;
        RoomDesk& room;
        std::shared_ptr<events::SessionEventSink> eventSink;
    };

    explicit SessionClientEvents(Collaborators collaborators) : m_c(std::move(collaborators)) {}

    void webRTCClientDidGenerateCandidate(media::WebRTCClientProtocol& client,
                                          const media::IceCandidate& candidate) override;
    void webRTCClientDidChangeConnectionState(media::WebRTCClientProtocol& client,
                                              media::IceConnectionState state) override;
    void webRTCClientDidChangeConnectionType(media::WebRTCClientProtocol& client,
                                             const stats::ConnectionTypeChange& change) override;
    void webRTCClientDidRequestRenegotiation(media::WebRTCClientProtocol& client, const QString& reason) override;
    void webRTCClientDidRequestICERestart(media::WebRTCClientProtocol& client) override;
    void webRTCClientDidDetectPoorConnection(media::WebRTCClientProtocol& client) override;
    void webRTCClientDidReduceQuality(media::WebRTCClientProtocol& client) override;
    void webRTCClientDidRequestCaptureFpsChange(media::WebRTCClientProtocol&, int fps) override;
    void webRTCClientDidReceiveVideoTrack(media::WebRTCClientProtocol& client,
                                          const media::VideoTrackPtr& track) override;
    void webRTCClientDidReceiveWebcamTrack(media::WebRTCClientProtocol& client,
                                           const media::VideoTrackPtr& track) override;
    void webRTCClientDidReceiveAudioTrack(media::WebRTCClientProtocol&, const media::AudioTrackPtr&) override;
    void webRTCClientDidReceiveData(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientDidReceiveClipboardMessage(media::WebRTCClientProtocol& client,
                                                const collaboration::ClipboardMessage& message) override;
    void webRTCClientDidReceiveClipboardRequest(media::WebRTCClientProtocol& client) override;
    void webRTCClientDidReceiveLatencyData(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    bool webRTCClientTakesDataOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientDidReceiveInkData(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    bool webRTCClientTakesInkOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientDidReceiveClickData(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientDidReceiveTossletControl(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientDidReceiveTossletBinary(media::WebRTCClientProtocol& client, const QByteArray& data) override;
    void webRTCClientTossletChannelDidClose(media::WebRTCClientProtocol& client) override;
    void webRTCClientPeerDidCloseConnection(media::WebRTCClientProtocol& client) override;
    void webRTCClientDataChannelsDidOpen(media::WebRTCClientProtocol& client) override;
    void webRTCClientTossletBufferAmountLow(media::WebRTCClientProtocol& client) override;

private:
    signaling::SignalingProtocol* signaling() const;
    template <typename Fn>
    void onMainWithClient(media::WebRTCClientProtocol& client, Fn fn);
    // Main thread: the ink decoded on the channel threads since the last turn, to the ink desk.
    void deliverInk();

    Collaborators m_c;
    collaboration::InkInbox m_inkInbox;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
