#include "VornixCore/session/SessionController.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"

namespace vornix::session {

// What every peer client of this controller reports. The data callbacks come on the media
// engine's thread and hop here; the client is found again by its peer id and compared by address
// only, since it may be gone by then.
class SessionController::ClientEvents final : public media::WebRTCClientDelegate {
public:
    explicit ClientEvents(SessionController& owner) : m_owner(owner) {}

    void webRTCClientDidGenerateCandidate(media::WebRTCClientProtocol& client,
                                          const media::IceCandidate& candidate) override
    {
        const auto peerId = m_owner.peerIdForClient(client);
        auto* signaling = m_owner.signaling();
        if (peerId && signaling) {
            signaling->sendICECandidate(*peerId, candidate.sdp, candidate.sdpMLineIndex, candidate.sdpMid);
        }
    }
    // Connection reports come on the main thread.
    void webRTCClientDidChangeConnectionState(media::WebRTCClientProtocol& client,
                                              media::IceConnectionState state) override
    {
        m_owner.m_connections->handleConnectionStateChange(client, state);
    }
    void webRTCClientDidChangeConnectionType(media::WebRTCClientProtocol& client,
                                             const stats::ConnectionTypeChange& change) override
    {
        m_owner.m_connections->handleConnectionTypeChange(client, change);
    }
    void webRTCClientDidRequestRenegotiation(media::WebRTCClientProtocol& client, const QString& reason) override
    {
        m_owner.m_connections->scheduleRenegotiation(client, reason);
    }
    void webRTCClientDidRequestICERestart(media::WebRTCClientProtocol& client) override
    {
        m_owner.m_connections->performICERestart(client);
    }
    void webRTCClientDidDetectPoorConnection(media::WebRTCClientProtocol& client) override
    {
        m_owner.m_connections->handlePoorConnection(client);
    }
    void webRTCClientDidReduceQuality(media::WebRTCClientProtocol& client) override
    {
        m_owner.m_connections->handleReducedQuality(client);
    }
    void webRTCClientDidRequestCaptureFpsChange(media::WebRTCClientProtocol&, int fps) override
    {
        m_owner.m_connections->handleCaptureFpsRequest(fps);
    }
    void webRTCClientDidReceiveVideoTrack(media::WebRTCClientProtocol& client,
                                          const media::VideoTrackPtr& track) override
    {
        const QString id = track ? track->trackId() : QString();
        platform::Log::print(QStringLiteral("[Session] Received video track: ") + id);
        onMainWithClient(client, [this, id](const media::WebRTCClientPtr& sender) {
            m_owner.m_deps.eventSink->log(events::kinds::Warning{
                QStringLiteral("session"),
                QStringLiteral("didReceiveVideoTrack: %1 from peer %2").arg(id, sender->peerId().rawValue)});
        });
    }
    void webRTCClientDidRemoveVideoTrack(media::WebRTCClientProtocol& client,
                                         const media::VideoTrackPtr& track) override
    {
        VUru::log(QStringLiteral("[Session] ⚠️ didRemoveVideoTrack: id=%1 — SCREEN SHARE ENDING")
                      .arg(track ? track->trackId() : QString()));
        onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
            m_owner.m_viewerShare->remoteScreenTrackRemoved(*sender);
        });
    }
    void webRTCClientDidReceiveWebcamTrack(media::WebRTCClientProtocol& client,
                                           const media::VideoTrackPtr& track) override
    {
        if (!track) {
            return;
        }
        const auto frames = std::dynamic_pointer_cast<media::FrameVideoTrack>(track);
        VUru::log(QStringLiteral("[Session] didReceiveWebcamTrack: id=%1 enabled=%2 state=%3")
                      .arg(track->trackId(), track->isEnabled() ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(frames ? int(frames->readyState()) : 0));
        VUru::log(QStringLiteral("[E2E] webcamTrackReceived"));
        onMainWithClient(client, [this, track](const media::WebRTCClientPtr& sender) {
            m_owner.m_webcam->remoteWebcamTrackReceived(*sender, track);
        });
    }
    // Both the control and latency channels are open: what this side has live, and the peer's.
    // The remote audio plays inside the peer connection; nothing here touches it.
    void webRTCClientDidReceiveAudioTrack(media::WebRTCClientProtocol&, const media::AudioTrackPtr&) override
    {
        platform::Log::print(QStringLiteral("[Session] Received audio track"));
    }

    void webRTCClientDidReceiveData(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
            m_owner.m_channels->handleControlMessage(*sender, data);
        });
    }

    void webRTCClientDidReceiveClipboardMessage(media::WebRTCClientProtocol& client,
                                                const collaboration::ClipboardMessage& message) override
    {
        onMainWithClient(client, [this, message](const media::WebRTCClientPtr& sender) {
            m_owner.m_clipboard->handleContent(*sender, message);
        });
    }
    void webRTCClientDidReceiveClipboardRequest(media::WebRTCClientProtocol& client) override
    {
        onMainWithClient(client,
                         [this](const media::WebRTCClientPtr& sender) { m_owner.m_clipboard->handleRequest(*sender); });
    }

    void webRTCClientDidReceiveLatencyData(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        // Ticks, pings and pongs are answered here, without waiting for the main thread.
        if (m_owner.m_channels->handleLatencyOnChannelThread(client, data)) {
            return;
        }
        onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
            m_owner.m_channels->handleLatencyMessage(*sender, data);
        });
    }

    // The "tosslet" channel: a viewer window's transfers, else the peer's host-side manager.
    void webRTCClientDidReceiveInkData(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
            m_owner.m_inkDesk->receiveInk(sender->peerId().rawValue, data);
        });
    }
    void webRTCClientDidReceiveClickData(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        onMainWithClient(client,
                         [this, data](const media::WebRTCClientPtr&) { m_owner.m_inkDesk->receiveClick(data); });
    }
    void webRTCClientDidReceiveTossletControl(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        platform::Log::print(QStringLiteral("[Tosslet] Received control message (%1 bytes)").arg(data.size()));
        onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
            m_owner.m_actions->markFeature(InCallActions::tossletFeature);
            m_owner.m_deps.eventSink->log(events::kinds::FeatureUsed{QStringLiteral("tosslet")});
            m_owner.m_room->tosslets().controlMessage(sender, data);
        });
    }
    void webRTCClientDidReceiveTossletBinary(media::WebRTCClientProtocol& client, const QByteArray& data) override
    {
        onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
            m_owner.m_room->tosslets().binaryMessage(sender, data);
        });
    }
    void webRTCClientTossletChannelDidClose(media::WebRTCClientProtocol& client) override
    {
        onMainWithClient(
            client, [this](const media::WebRTCClientPtr& sender) { m_owner.m_room->tosslets().channelClosed(sender); });
    }
    // Our own teardown closes every connection: a close seen while the call ends is that, not the peer.
    void webRTCClientPeerDidCloseConnection(media::WebRTCClientProtocol& client) override
    {
        onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
            if (m_owner.isEndingSession() || !m_owner.callFlow().callState().isActive()) {
                VUru::log(QStringLiteral("[Session] peer %1 closed its connection while this call ends — ignored")
                              .arg(sender->peerId().rawValue));
                return;
            }
            m_owner.m_connections->handlePeerClosed(*sender);
        });
    }
    // A sharing status sent before now was dropped by the closed channels.
    void webRTCClientDataChannelsDidOpen(media::WebRTCClientProtocol& client) override
    {
        // The share sends its status again itself; the camera and the request for the peer's media follow.
        onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
            m_owner.m_hostShare->peerChannelsOpened(*sender);
            m_owner.m_webcam->dataChannelsOpened(*sender);
        });
    }
    void webRTCClientTossletBufferAmountLow(media::WebRTCClientProtocol& client) override
    {
        onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
            m_owner.m_room->tosslets().bufferAmountChanged(sender);
        });
    }

private:
    // Channel data arrives on the media thread: hop to the main thread, then act only if the peer
    // still has a session and it is still the same client that sent the data (the client may be
    // gone by then, so it is found again by its peer id and compared by address only).
    template <typename Fn>
    void onMainWithClient(media::WebRTCClientProtocol& client, Fn fn)
    {
        const QString peerId = client.peerId().rawValue;
        const auto* address = &client;
        std::weak_ptr<int> alive = m_alive;
        hopToMain([this, alive, peerId, address, fn = std::move(fn)] {
            if (alive.expired()) {
                return;
            }
            const auto session = m_owner.m_peerStore->session(peerId);
            if (!session || session->client().get() != address) {
                return;
            }
            fn(session->client());
        });
    }

    SessionController& m_owner;
    AliveToken m_alive = makeAliveToken();
};

std::shared_ptr<media::WebRTCClientDelegate> SessionController::makeClientEvents()
{
    return std::make_shared<ClientEvents>(*this);
}

} // namespace vornix::session
