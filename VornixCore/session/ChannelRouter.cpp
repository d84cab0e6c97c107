/*
 * Sorts the messages arriving on the peers' control and latency channels and hands each to the
 * object that acts on it. Each channel has two steps: a handler on the channel's own thread takes
 * what cannot wait (input events, ticks, pings, pongs) and returns true, while false leaves the
 * message to the main-thread handler. That one decodes it and visits the result, passing many
 * kinds through the running call's pace so that a burst from one peer cannot flood the handlers.
 * Peers are looked up by client in the session store, and input is numbered by the running call.
 */
#include "VornixCore/session/ChannelRouter.h"

#include "Platform/Log.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/FrameTrace.h"

namespace vornix::session {

namespace kinds = events::kinds;
namespace collab = collaboration;

namespace {

const char* flag(bool value)
{
    return value ? "true" : "false";
}

// Joins several lambdas into one object with an overload for each message type. std::visit needs
// an overload for every alternative of the variant, so a new message type without one fails to
// compile instead of being ignored.
template <class... Fs>
struct Visit : Fs... {
    using Fs::operator()...;
};
// Lets Visit{...} work out its base types from the lambdas, whose types cannot be written by name.
template <class... Fs>
Visit(Fs...) -> Visit<Fs...>;

} // namespace

ChannelRouter::ChannelRouter(callflow::PeerSessionStore& peerStore, collaboration::HostInputPath& inputPath,
                             CallLatency& latency, const ShareState& share, InjectionGate& injection,
                             std::shared_ptr<events::SessionEventSink> eventSink, InputDiagnostics& diagnostics,
                             const Handlers& handlers, const RunningCallChannels& calls)
    : m_peerStore(peerStore)
    , m_inputPath(inputPath)
    , m_latency(latency)
    , m_share(share)
    , m_injection(injection)
    , m_eventSink(std::move(eventSink))
    , m_diagnostics(diagnostics)
    , m_handlers(handlers)
    , m_calls(calls)
{
}

void ChannelRouter::diag(const QString& line) const
{
    m_diagnostics.log(line);
}

// Offers an action to the running call's pace under the peer's id and the message's kind. A
// message from an unknown peer, or one outside a call, is dropped here without a log line.
// Callbacks passed in can therefore dereference an optional peer id they captured, as they run
// only when it was set.
template <typename Apply>
void ChannelRouter::paced(const std::optional<QString>& peerId, PeerMessagePace::Kind kind, Apply apply)
{
    auto* call = m_calls.current();
    if (!peerId || !call) {
        return;
    }
    // A held message runs later: it finds the peer's client then, not the one it came on.
    call->pace().offer(*peerId, kind, [this, id = *peerId, apply = std::move(apply)] {
        // The peer may have left while its message was held; with no session or client to be
        // found, the action is skipped.
        if (const auto session = m_peerStore.session(id); session && session->client()) {
            apply(*session->client());
        }
    });
}

bool ChannelRouter::isStaleSharingStatus(const QString& peerId, const collab::SharingStatus& status) const
{
    // The host sends each status on two channels; the copy of one already acted on must not take
    // the pace's turn, or it would hold back the status that follows it.
    const auto session = m_peerStore.session(peerId);
    // With 7 as the last number recorded, a status numbered 7 or 6 is stale and 8 is new. A status
    // without a number, or the first one of a session, has nothing to be compared with and counts
    // as new.
    return session && status.seq && session->lastSharingStatusSeq && *session->lastSharingStatusSeq >= *status.seq;
}

// A message that paced() would drop silently goes straight to the clipboard handler instead, so
// that the refusal is made there. The paced branch copies the message, since the action may run
// after this call has returned.
void ChannelRouter::handleClipboardContent(media::WebRTCClientProtocol& client,
                                           const collaboration::ClipboardMessage& message)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId || !m_calls.current()) {
        m_handlers.clipboard.handleContent(client, message); // refused there when no peer of a call sent it
        return;
    }
    // Each write takes the system clipboard: a burst writes its last content at the pace.
    paced(peerId, PeerMessagePace::Kind::clipboardContent, [this, message](media::WebRTCClientProtocol& current) {
        m_handlers.clipboard.handleContent(current, message);
    });
}

// MARK: control channel

void ChannelRouter::handleControlMessage(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    // Empty when the client belongs to no session in the store. The branches that act for a peer
    // then drop the message or let their handler refuse it.
    const auto peerId = m_peerStore.peerIdOf(client);
    const QString shownId = peerId.value_or(QStringLiteral("unknown"));
    if (m_controlMessages.next()) {
        VUru::log(QStringLiteral("[Session] didReceiveData: %1 bytes from client %2 isHosting=%3 (#%4)")
                      .arg(data.size())
                      .arg(shownId, QLatin1String(flag(isHosting())))
                      .arg(m_controlMessages.count));
    }
    // The outer lambdas run before visit returns and may capture by reference. The ones given to
    // paced() may run later, so they copy what they need and use the client they are handed, not
    // the one the message came on.
    std::visit(
        Visit{
            [&](const collab::RenegotiationRequest& r) {
                // The peer's text goes through peerText once, and the log, the event and the
                // negotiation all use that result.
                const QString reason = events::peerText(r.reason);
                paced(peerId, PeerMessagePace::Kind::renegotiation,
                      [this, reason](media::WebRTCClientProtocol& current) {
                          VUru::log(QStringLiteral("[Session] Received request-renegotiation: reason=") + reason);
                          m_eventSink->log(kinds::Warning{QStringLiteral("session"),
                                                          QStringLiteral("Renegotiation requested: ") + reason});
                          m_handlers.negotiation.handleRenegotiationRequest(current, reason);
                      });
            },
            [&](const collab::SharingStatus& s) {
                // Checked before the pace is offered anything. An unknown sender also takes this
                // way, because paced() would drop its status without a trace.
                if (!peerId || isStaleSharingStatus(*peerId, s)) {
                    m_handlers.sharingStatus.applySharingStatus(s, client,
                                                                QStringLiteral("control")); // logged and dropped there
                    return;
                }
                paced(peerId, PeerMessagePace::Kind::sharingStatus, [this, s](media::WebRTCClientProtocol& current) {
                    m_handlers.sharingStatus.applySharingStatus(s, current, QStringLiteral("control"));
                });
            },
            [&](const collab::RemoteControlRequest& r) {
                paced(peerId, PeerMessagePace::Kind::controlRequest,
                      [this, enabled = r.enabled](media::WebRTCClientProtocol& current) {
                          m_handlers.controlRequests.handleRemoteControlRequest(current, enabled);
                      });
            },
            [&](const collab::RemoteControlStateNotice& n) {
                // An answer to this side's own request goes on at once, unpaced, with the client
                // it came on.
                m_handlers.controlAnswers.handleRemoteControlState(n.state, client);
            },
            [&](const collab::WebcamStopped&) { (void)m_handlers.media.handleWebcamDataMessage(data, client); },
            [&](const collab::WebcamPrompt&) { (void)m_handlers.media.handleWebcamDataMessage(data, client); },
            [&](const collab::LegacyReshareRequest&) {
                // A reshare makes sense only while this side shares. It takes the same pace kind
                // as a renegotiation request, as both end in handleRenegotiationRequest and one
                // peer's mix of the two must not double the rate.
                if (!m_share.isSharing() || !peerId) {
                    return;
                }
                paced(peerId, PeerMessagePace::Kind::renegotiation, [this](media::WebRTCClientProtocol& current) {
                    platform::Log::print(
                        QStringLiteral("[Session] Received reshare request — re-sending screen share offer"));
                    m_eventSink->log(
                        kinds::Warning{QStringLiteral("session"), QStringLiteral("Reshare requested by viewer")});
                    m_handlers.negotiation.handleRenegotiationRequest(current, QStringLiteral("reshare"));
                });
            },
            [&](const collab::RequestMediaState&) {
                VUru::log(QStringLiteral("[Session] request-media-state from ") + shownId);
                // The answer goes back over the asking client, with its own id for the log lines,
                // so it does not depend on the store knowing the peer.
                m_handlers.media.announceActiveMedia(client, client.peerId().rawValue, true);
            },
            [&](const collab::Unrecognized&) { routeHostInput(client, data); },
        },
        collab::DataChannelRouter::routeControl(data));
}

// Tries to inject an input event without waiting for the main thread. True means the event is used
// up; false means the main thread must handle the message, be it another control message,
// unreadable data or an event the input path refused.
bool ChannelRouter::handleControlOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    // Any message the router recognizes is left alone here, since its handlers belong to the main
    // thread. Input events are what it does not recognize, so those go on to be parsed.
    if (!std::holds_alternative<collab::Unrecognized>(collab::DataChannelRouter::routeControl(data))) {
        return false;
    }
    const auto event = collab::InputEvent::fromJSON(data);
    if (!event) {
        return false;
    }
    // Marked before the input path gets the press, so the trace shows its arrival and not the end
    // of its injection.
    if (std::holds_alternative<collab::InputEvent::MouseDown>(event->value)) {
        media::frametrace::inputMark("hostPressReceived");
    }
    const QString peerId = client.peerId().rawValue;
    // Injection comes before counting and logging, so neither delays the input. A refused event
    // has not been counted at this point, which leaves routeHostInput free to number it.
    if (!m_inputPath.receiveOnChannelThread(*event, peerId, client.serial())) {
        return false; // the main thread checks it afresh, and says why it is dropped
    }
    const auto inputEvents = m_calls.inputEvents();
    // The event has already gone in, so the answer stays true; false would pass it to the main
    // thread as if nobody had taken it.
    if (!inputEvents) {
        return true; // taken, but no call runs to number it
    }
    const std::uint64_t count = inputEvents->next();
    if (count == 1) {
        VUru::log(QStringLiteral("[E2E] inputReceived"));
    }
    // exchange sets the flag and returns its old value in one step, so just one caller sees false
    // and writes the line, even when several channel threads get here together.
    if (!m_saidInjectedOnChannelThread.exchange(true)) {
        VUru::log(QStringLiteral("[Session] Input is injected on the control channel's thread"));
    }
    // Logs events 1 to 5, then 200, 400 and so on, as pointer moves would otherwise fill the log.
    // The AX and simulator values are fixed text here, while routeHostInput reads them.
    if (count < 6 || count % 200 == 0) {
        diag(QStringLiteral("[Session] HOST received input event #%1: %2 | AX=true | simulator=true (channel thread)")
                 .arg(count)
                 .arg(QLatin1String(event->caseName())));
    }
    return true;
}

// The main thread's way for input the channel thread did not take. The checks go from who may send
// to what was sent: hosting, a known session, granted control, a readable event, a running call, a
// simulator. Only an event that passes them all reaches the input path.
void ChannelRouter::routeHostInput(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    if (!isHosting()) {
        return;
    }
    const auto session = m_peerStore.session(client);
    if (!session) {
        return;
    }
    const QString peerId = session->peerId().rawValue;
    // Control must be granted before anything is injected. The flag is tested ahead of the parse,
    // so once one rejection is logged, that session's further input is dropped without being
    // decoded.
    if (session->incomingControl != callflow::IncomingControl::granted) {
        // Written once per peer session, and only for what really is an input event.
        if (!session->hasLoggedRejectedInput && collab::InputEvent::fromJSON(data)) {
            session->hasLoggedRejectedInput = true;
            VUru::log(QStringLiteral("[E2E] inputRejectedNoControl peer=") + peerId);
        }
        return;
    }
    const auto event = collab::InputEvent::fromJSON(data);
    // Reached only with control granted, so unreadable data from such a peer is logged each time,
    // by size and not by content.
    if (!event) {
        diag(QStringLiteral("[Session] Failed to parse input event from data (%1 bytes)").arg(data.size()));
        return;
    }
    auto* call = m_calls.current();
    if (!call) {
        return; // a message from a connection no longer in a call
    }
    // The number is taken before the simulator check, so an event dropped for want of a simulator
    // still counts.
    const std::uint64_t count = call->inputEvents().next();
    if (count == 1) {
        VUru::log(QStringLiteral("[E2E] inputReceived"));
    }
    const bool simulator = m_inputPath.hasSimulator();
    if (count < 6 || count % 200 == 0) {
        // Asked only when a line is due, for events 1 to 5 and each 200th, not for every event.
        const bool trusted = m_injection.canPostInput();
        diag(QStringLiteral("[Session] HOST received input event #%1: %2 | AX=%3 | simulator=%4")
                 .arg(count)
                 .arg(QLatin1String(event->caseName()), QLatin1String(flag(trusted)), QLatin1String(flag(simulator))));
    }
    if (!simulator) {
        diag(QStringLiteral("[Session] WARNING: inputSimulator is nil, dropping input event"));
        return;
    }
    // This only explains, once per call at most, why input has no effect. It does not return,
    // because the permission may be granted at any moment and the path makes its own check for
    // each event.
    if (count == 1 && !m_injection.canPostInput()) {
        diag(QStringLiteral("[Session] Accessibility NOT granted at event-receive time — ignoring input until it is"));
    }
    // The path checks sharing, the peer's standing and injection once more, as the event goes in.
    m_inputPath.receive(*event, peerId);
}

// MARK: latency channel

bool ChannelRouter::handleLatencyOnChannelThread(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    // The shared pointer is copied once and used throughout, so the measurement stays alive and
    // the same even if the call ends on another thread meanwhile.
    const auto latency = m_latency.current();
    if (const auto tick = stats::LatencyMeasurement::parseTick(data)) {
        // Painted into the next frame this side sends; the peer reads it back.
        if (latency) {
            // Ticks start at 1 for each call, so this logs the first three and shows that the
            // peer's ticks arrive.
            if (tick->tickId <= 3) {
                VUru::log(
                    QStringLiteral("[E2E] latencyTick id=%1 from=%2").arg(tick->tickId).arg(client.peerId().rawValue));
            }
            latency->setWatermarkTickId(tick->tickId);
        } else {
            platform::Log::print(QStringLiteral("[Session] latency tick outside a call — dropped"));
        }
        // A tick outside a call is used up too; returning false would have the main thread report
        // it as an unknown message.
        return true;
    }
    // Answering from this thread keeps the main thread's waiting time out of the round trip the
    // peer measures. No measurement of this side's is needed, so a ping is answered outside a call
    // as well.
    if (const auto pong = stats::LatencyMeasurement::handleControlPing(data)) {
        client.sendLatencyData(*pong);
        return true;
    }
    // A pong is read by the running call's measurement; with none, it is not taken here.
    if (const auto measurement = latency ? latency->handleControlPong(data) : std::nullopt) {
        // Logs the pongs with ids below 4, then 50, 100, 150 and so on.
        if (measurement->tickId < 4 || measurement->tickId % 50 == 0) {
            const auto average = latency->averageControlRTT();
            platform::Log::print(QStringLiteral("[Session] Control RTT: %1ms (avg %2ms)")
                                     .arg(measurement->roundTripMs, 0, 'f', 0)
                                     .arg(average ? QString::number(*average, 'f', 0) : QStringLiteral("?")));
        }
        return true;
    }
    return false;
}

void ChannelRouter::handleLatencyMessage(media::WebRTCClientProtocol& client, const QByteArray& data)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    std::visit(Visit{
                   [&](const collab::ViewerScreenInfo& info) {
                       // Hosting is tested on arrival, to spare the pace, and again when the
                       // action runs, because sharing may have ended while the size was held.
                       if (!isHosting()) {
                           return; // a viewer has no capture to fit
                       }
                       // A burst of sizes is acted on once a second, with the last one.
                       paced(peerId, PeerMessagePace::Kind::screenInfo, [this, id = peerId, info](auto&) {
                           if (!isHosting()) {
                               return;
                           }
                           m_eventSink->log(kinds::ViewerScreenInfo{info.width, info.height});
                           m_handlers.viewerScreens.handleViewerScreenInfo(*id, info);
                       });
                   },
                   [&](const collab::ViewerCursorPacket& packet) {
                       // Pointer packets skip the pace, since holding them back would make the
                       // drawn pointer lag. One from an unknown sender has no pointer to move and
                       // is dropped.
                       if (peerId) {
                           m_handlers.viewerCursors.viewerCursor(*peerId, packet);
                       }
                   },
                   [&](const collab::MuteStatus& mute) {
                       paced(peerId, PeerMessagePace::Kind::muteStatus, [this, id = peerId, muted = mute.muted](auto&) {
                           // Logged inside the paced action, so the event log holds the mute
                           // changes acted on and not each report of a burst.
                           m_eventSink->log(kinds::AudioMuteChange{muted, events::Actor::remote});
                           // The host's viewer window and the webcam panel both show the other side muted.
                           m_handlers.hostMute.showRemoteMuted(*id, muted);
                           m_handlers.media.remoteMuteChanged(*id, muted);
                       });
                   },
                   [&](const collab::SharingStatus& s) {
                       // The same check and pace kind as on the control channel, so the two copies
                       // of a status compete for one turn. Once the session has recorded number 8
                       // from either channel, the other channel's 8 is stale.
                       if (!peerId || isStaleSharingStatus(*peerId, s)) {
                           m_handlers.sharingStatus.applySharingStatus(
                               s, client, QStringLiteral("latency")); // logged and dropped there
                           return;
                       }
                       paced(peerId, PeerMessagePace::Kind::sharingStatus,
                             [this, s](media::WebRTCClientProtocol& current) {
                                 m_handlers.sharingStatus.applySharingStatus(s, current, QStringLiteral("latency"));
                             });
                   },
                   [&](const collab::RemoteControlPermission& p) {
                       paced(peerId, PeerMessagePace::Kind::controlPermission,
                             [this, id = peerId, allowed = p.allowed](auto&) {
                                 // The id is set whenever this runs, as paced() drops messages
                                 // from unknown peers.
                                 m_handlers.controlAnswers.handleRemoteControlPermission(*id, allowed);
                             });
                   },
                   // The host's pointer and its look, drawn by the window showing its screen.
                   [&](const collab::CursorPositionPacket& packet) {
                       // Logs packets whose number is a multiple of 240, such as 240 and 480, and
                       // does so before the peer check, so arrival shows even when the sender is
                       // unknown.
                       if (packet.seq % 240 == 0) {
                           VUru::log(QStringLiteral("[Cursor] viewer recv seq=%1 pos=(%2,%3)")
                                         .arg(packet.seq)
                                         .arg(double(packet.x), 0, 'f', 4)
                                         .arg(double(packet.y), 0, 'f', 4));
                       }
                       // Each position goes on unpaced, for the same reason as a viewer's pointer.
                       if (peerId) {
                           m_handlers.hostPointer.hostCursorMoved(*peerId, packet);
                       }
                   },
                   [&](const collab::CursorMessage& message) {
                       // A change of look is also passed on at once, so that it keeps its order
                       // with the positions around it.
                       if (peerId) {
                           m_handlers.hostPointer.hostCursorLook(*peerId, message);
                       }
                   },
                   [&](const collab::UnhandledMessage&) {},
                   [&](const collab::Unrecognized&) {
                       // Ticks, pings and pongs were taken on the channel's thread: this is no
                       // message of ours.
                       m_latencyDrops.drop(data, QStringLiteral("not a latency-channel message"));
                   },
               },
               collab::DataChannelRouter::routeLatency(data));
}

} // namespace vornix::session
