#include "VornixCore/session/SessionClientEvents.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"

namespace vornix::session {

// Runs `fn` on the main thread (at once when already there, as most reports are; posted from a
// channel's thread), and only if the peer still has a session and it is still the same client that
// reported: the client may be gone or made anew by then, so it is found again by its peer id and
// compared by its serial.
template <typename Fn>
void SessionClientEvents::onMainWithClient(media::WebRTCClientProtocol& client, Fn fn)
{
    const QString peerId = client.peerId().rawValue;
    const std::uint64_t serial = client.serial();
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::runOrPost([this, alive, peerId, serial, fn = std::move(fn)] {
        if (alive.expired()) {
            return;
        }
        const auto session = m_c.peerStore.session(peerId);
        if (!session || session->client()->serial() != serial) {
            return;
        }
        fn(session->client());
    });
}

signaling::SignalingProtocol* SessionClientEvents::signaling() const
{
    auto* client = m_c.server.signaling();
    return client ? &client->protocol() : nullptr;
}

void SessionClientEvents::webRTCClientDidGenerateCandidate(media::WebRTCClientProtocol& client,
                                                           const media::IceCandidate& candidate)
{
    const auto peerId = m_c.peerStore.peerIdOf(client);
    auto* link = signaling();
    if (peerId && link) {
        link->sendICECandidate(*peerId, candidate.sdp, candidate.sdpMLineIndex, candidate.sdpMid);
    }
}
// Connection reports come on the main thread.
void SessionClientEvents::webRTCClientDidChangeConnectionState(media::WebRTCClientProtocol& client,
                                                               media::IceConnectionState state)
{
    m_c.connections.handleConnectionStateChange(client, state);
}
void SessionClientEvents::webRTCClientDidChangeConnectionType(media::WebRTCClientProtocol& client,
                                                              const stats::ConnectionTypeChange& change)
{
    m_c.connections.handleConnectionTypeChange(client, change);
}
void SessionClientEvents::webRTCClientDidRequestRenegotiation(media::WebRTCClientProtocol& client,
                                                              const QString& reason)
{
    m_c.connections.scheduleRenegotiation(client, reason);
}
void SessionClientEvents::webRTCClientDidRequestICERestart(media::WebRTCClientProtocol& client)
{
    m_c.connections.performICERestart(client);
}
void SessionClientEvents::webRTCClientDidDetectPoorConnection(media::WebRTCClientProtocol& client)
{
    m_c.connections.handlePoorConnection(client);
}
void SessionClientEvents::webRTCClientDidReduceQuality(media::WebRTCClientProtocol& client)
{
    m_c.connections.handleReducedQuality(client);
}
void SessionClientEvents::webRTCClientDidRequestCaptureFpsChange(media::WebRTCClientProtocol&, int fps)
{
    m_c.connections.handleCaptureFpsRequest(fps);
}
void SessionClientEvents::webRTCClientDidReceiveVideoTrack(media::WebRTCClientProtocol& client,
                                                           const media::VideoTrackPtr& track)
{
    const QString id = track ? track->trackId() : QString();
    platform::Log::print(QStringLiteral("[Session] Received video track: ") + id);
    onMainWithClient(client, [this, id](const media::WebRTCClientPtr& sender) {
        m_c.eventSink->log(events::kinds::Warning{
            QStringLiteral("session"),
            QStringLiteral("didReceiveVideoTrack: %1 from peer %2").arg(id, sender->peerId().rawValue)});
    });
}
void SessionClientEvents::webRTCClientDidReceiveWebcamTrack(media::WebRTCClientProtocol& client,
                                                            const media::VideoTrackPtr& track)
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
        m_c.webcam.remoteWebcamTrackReceived(*sender, track);
    });
}
// Both the control and latency channels are open: what this side has live, and the peer's.
// The remote audio plays inside the peer connection; nothing here touches it.
void SessionClientEvents::webRTCClientDidReceiveAudioTrack(media::WebRTCClientProtocol&, const media::AudioTrackPtr&)
{
    platform::Log::print(QStringLiteral("[Session] Received audio track"));
}

void SessionClientEvents::webRTCClientDidReceiveData(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
        m_c.channels.handleControlMessage(*sender, data);
    });
}

bool SessionClientEvents::webRTCClientTakesDataOnChannelThread(media::WebRTCClientProtocol& client,
                                                               const QByteArray& data)
{
    // Granted input is injected here, without waiting for the main thread.
    return m_c.channels.handleControlOnChannelThread(client, data);
}

void SessionClientEvents::webRTCClientDidReceiveClipboardMessage(media::WebRTCClientProtocol& client,
                                                                 const collaboration::ClipboardMessage& message)
{
    onMainWithClient(client, [this, message](const media::WebRTCClientPtr& sender) {
        m_c.channels.handleClipboardContent(*sender, message);
    });
}
void SessionClientEvents::webRTCClientDidReceiveClipboardRequest(media::WebRTCClientProtocol& client)
{
    onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) { m_c.clipboard.handleRequest(*sender); });
}

void SessionClientEvents::webRTCClientDidReceiveLatencyData(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    // Ticks, pings and pongs are answered here, without waiting for the main thread.
    if (m_c.channels.handleLatencyOnChannelThread(client, data)) {
        return;
    }
    onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
        m_c.channels.handleLatencyMessage(*sender, data);
    });
}

// The "tosslet" channel: a viewer window's transfers, else the peer's host-side manager.
// Ink is decoded on the channel's thread; the main thread is woken once for what waits.
bool SessionClientEvents::webRTCClientTakesInkOnChannelThread(media::WebRTCClientProtocol& client,
                                                              const QByteArray& data)
{
    if (m_inkInbox.receive(client.peerId().rawValue, reinterpret_cast<quintptr>(&client), data)) {
        std::weak_ptr<int> alive = m_alive;
        platform::MainQueue::async([this, alive] {
            if (!alive.expired()) {
                deliverInk();
            }
        });
    }
    return true;
}

// A frame the channel's thread did not take comes here, behind the ones it took.
void SessionClientEvents::webRTCClientDidReceiveInkData(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    m_inkInbox.receive(client.peerId().rawValue, reinterpret_cast<quintptr>(&client), data);
    deliverInk();
}

void SessionClientEvents::deliverInk()
{
    for (const auto& item : m_inkInbox.take()) {
        // Only from the connection the peer's session still holds, as for every channel.
        const auto session = m_c.peerStore.session(item.senderId);
        if (!session || reinterpret_cast<quintptr>(session->client().get()) != item.source) {
            continue;
        }
        m_c.ink.receiveInk(item.senderId, item.message, item.frame);
    }
}
void SessionClientEvents::webRTCClientDidReceiveClickData(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    onMainWithClient(client, [this, data](const media::WebRTCClientPtr&) { m_c.ink.receiveClick(data); });
}
void SessionClientEvents::webRTCClientDidReceiveTossletControl(media::WebRTCClientProtocol& client,
                                                               const QByteArray& data)
{
    platform::Log::print(QStringLiteral("[Tosslet] Received control message (%1 bytes)").arg(data.size()));
    onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
        // Once a call in the session's log: a peer's burst of offers would fill it otherwise.
        if ((m_c.actions.featureFlags() & InCallActions::tossletFeature) == 0) {
            m_c.eventSink->log(events::kinds::FeatureUsed{QStringLiteral("tosslet")});
        }
        m_c.actions.markFeature(InCallActions::tossletFeature);
        m_c.room.tosslets().controlMessage(sender, data);
    });
}
void SessionClientEvents::webRTCClientDidReceiveTossletBinary(media::WebRTCClientProtocol& client,
                                                              const QByteArray& data)
{
    onMainWithClient(client, [this, data](const media::WebRTCClientPtr& sender) {
        m_c.room.tosslets().binaryMessage(sender, data);
    });
}
void SessionClientEvents::webRTCClientTossletChannelDidClose(media::WebRTCClientProtocol& client)
{
    onMainWithClient(client,
                     [this](const media::WebRTCClientPtr& sender) { m_c.room.tosslets().channelClosed(sender); });
}
// Our own teardown closes every connection: a close seen while the call ends is that, not the peer.
void SessionClientEvents::webRTCClientPeerDidCloseConnection(media::WebRTCClientProtocol& client)
{
    onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
        if (m_c.teardown.isEndingSession() || !m_c.callFlow.callState().isActive()) {
            VUru::log(QStringLiteral("[Session] peer %1 closed its connection while this call ends — ignored")
                          .arg(sender->peerId().rawValue));
            return;
        }
        m_c.connections.handlePeerClosed(*sender);
    });
}
// A sharing status sent before now was dropped by the closed channels.
void SessionClientEvents::webRTCClientDataChannelsDidOpen(media::WebRTCClientProtocol& client)
{
    // The share sends its status again itself; the camera and the request for the peer's media follow.
    onMainWithClient(client, [this](const media::WebRTCClientPtr& sender) {
        m_c.hostShare.peerChannelsOpened(*sender);
        m_c.webcam.dataChannelsOpened(*sender);
    });
}
void SessionClientEvents::webRTCClientTossletBufferAmountLow(media::WebRTCClientProtocol& client)
{
    onMainWithClient(client,
                     [this](const media::WebRTCClientPtr& sender) { m_c.room.tosslets().bufferAmountChanged(sender); });
}

} // namespace vornix::session
