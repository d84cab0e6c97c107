#pragma once
// The "control" and "latency" data channels of every peer to their handlers, under their gates:
// renegotiation and reshare requests, sharing status, remote-control requests and answers, webcam
// notices, requests for the active media, and on the sharing side each granted peer's input events
// through the host's input path; on the latency channel the ticks, pings and pongs at once on the
// channel's own thread, everything else on the main thread.
//
// A message from a connection that is no longer in the call is logged as from "unknown" and every
// route that needs its peer drops it. What each message may cost is paced per peer and kind
// (PeerMessagePace): screen info, sharing status, mute, control requests and permissions coalesce
// to the last; renegotiation requests past a few in ten seconds are dropped. The pace and the
// numbering of received input events are the running call's (CallChannels): between calls a paced
// message is dropped and an input event goes uncounted.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/ClipboardExchange.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/DropLog.h"
#include "VornixCore/collaboration/HostInputPath.h"
#include "VornixCore/events/PeerText.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/CallChannels.h"
#include "VornixCore/session/CallLatency.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/HostPointerWindows.h"
#include "VornixCore/session/InputDiagLog.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vornix::signaling {
class SignalingProtocol;
}

namespace vornix::session {

class ChannelRouter {
public:
    // Who acts on what the channels carry, each the owner of what it is told.
    struct Handlers {
        PeerNegotiation& negotiation; // a peer's request to start its connection again
        RemoteControlRequests& controlRequests;
        ViewerScreenNotices& viewerScreens;
        ViewerCursorNotices& viewerCursors;
        SharingStatusNotices& sharingStatus;
        ControlAnswerNotices& controlAnswers;
        PeerMediaNotices& media;
        HostPointerWindows& hostPointer;
        HostMuteWindows& hostMute;
        collaboration::PeerClipboardContent& clipboard;
    };

    ChannelRouter(callflow::PeerSessionStore& peerStore, collaboration::HostInputPath& inputPath, CallLatency& latency,
                  const ShareState& share, InjectionGate& injection,
                  std::shared_ptr<events::SessionEventSink> eventSink, InputDiagnostics& diagnostics,
                  const Handlers& handlers, const RunningCallChannels& calls);

    // One "control" datagram; main thread.
    void handleControlMessage(media::WebRTCClientProtocol& client, const QByteArray& data);
    // One "control" datagram on the channel's thread: an input event the host's input path lets
    // through is injected here. False when the datagram must go to handleControlMessage.
    bool handleControlOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data);
    // One "latency" datagram on the channel's thread: ticks, pings and pongs are handled here.
    // False when the rest must be handled on the main thread (handleLatencyMessage).
    bool handleLatencyOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data);
    void handleLatencyMessage(media::WebRTCClientProtocol& client, const QByteArray& data);
    // A peer's clipboard content, handed to the clipboard (with the peer's connection of that
    // moment) at its kind's pace during a call: the first of a burst at once, then the last of
    // each half second. Main thread.
    void handleClipboardContent(media::WebRTCClientProtocol& client, const collaboration::ClipboardMessage& message);

private:
    void routeHostInput(media::WebRTCClientProtocol& client, const QByteArray& data);
    // Runs `apply` with the peer's current client under the pace of `kind`; a message from a
    // connection no longer in the call is dropped.
    template <typename Apply>
    void paced(const std::optional<QString>& peerId, PeerMessagePace::Kind kind, Apply apply);
    // A sharing status whose number the peer's session has acted on already: dropped where it is
    // handled, without a turn of the pace.
    bool isStaleSharingStatus(const QString& peerId, const collaboration::SharingStatus& status) const;
    bool isHosting() const { return m_share.isSharing(); }
    void diag(const QString& line) const;

    callflow::PeerSessionStore& m_peerStore;
    collaboration::HostInputPath& m_inputPath;
    CallLatency& m_latency; // the running call's; read from the channel threads too
    const ShareState& m_share;
    InjectionGate& m_injection;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    InputDiagnostics& m_diagnostics;
    const Handlers m_handlers;
    const RunningCallChannels& m_calls;
    std::atomic<bool> m_saidInjectedOnChannelThread{false};           // once for the app's life
    events::EveryNth m_controlMessages;                               // lines for received control messages
    collaboration::DropLog m_latencyDrops{QStringLiteral("latency")}; // frames nobody reads
};

} // namespace vornix::session
