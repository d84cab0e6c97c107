/*
 * Moves clipboard content between the two sides of a control session. A controlling viewer pushes
 * its clipboard or asks for the host's; incoming requests and content are checked against the
 * sharing and control state before the pasteboard is read or written. Outgoing content passes
 * through fitFor(), which keeps it within the peer's message limit, and is then recorded, sent and
 * marked as a used feature. ClipboardSync does the pasteboard work and holds the permission rules,
 * while the session store supplies the peer's current state.
 */
#include "VornixCore/collaboration/ClipboardExchange.h"

#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/peer/PeerIdentity.h"

#include "Platform/Log.h"

namespace vornix::collaboration {

using platform::Log;

ClipboardExchange::ClipboardExchange(std::shared_ptr<ClipboardSync> sync, callflow::PeerSessionStore& peers,
                                     std::shared_ptr<events::SessionEventSink> eventSink, const SharingSide& share,
                                     CallFeatureMarks& features, NotControllingLogPace& notControllingPace,
                                     platform::Clock& clock)
    : m_sync(std::move(sync))
    , m_peers(peers)
    , m_eventSink(std::move(eventSink))
    , m_clock(clock)
    , m_share(share)
    , m_features(features)
    , m_notControllingPace(notControllingPace)
{
}

callflow::PeerSessionPtr ClipboardExchange::sessionOf(const media::WebRTCClientProtocol& client) const
{
    return m_peers.session(client);
}

bool ClipboardExchange::isControlling(const QString& peerId)
{
    // An unknown peer counts as not controlled, the same as a known one without control.
    if (const auto session = m_peers.session(peerId); session && session->controllingPeer()) {
        return true;
    }
    // Only the log line is paced; the answer is false either way.
    if (m_notControllingPace.mayLogNotControlling(peerId)) {
        Log::text(QStringLiteral("[Session] clipboard not sent — not controlling ") + peerId);
    }
    return false;
}

bool ClipboardExchange::clipboardRequestAllowed(const media::WebRTCClientProtocol& client) const
{
    const auto session = sessionOf(client);
    if (!session) {
        return false;
    }
    const bool sharing = m_share.isSharing();
    // Asks about incoming control only, as a request is answered by the side that shares. A client
    // without a session was refused above.
    return ClipboardSync::hostMayAnswerRequest(sharing, session->incomingControl);
}

bool ClipboardExchange::clipboardWriteAllowed(const media::WebRTCClientProtocol& client) const
{
    const auto session = sessionOf(client);
    if (!session) {
        return false;
    }
    const bool sharing = m_share.isSharing();
    // Takes controllingPeer() as well, because content also flows from the host to the viewer that
    // controls it, as sendHostClipboardToViewer() shows.
    return ClipboardSync::shouldAcceptRemoteWrite(sharing, session->incomingControl, session->controllingPeer());
}

std::optional<ClipboardMessage> ClipboardExchange::fitFor(const media::ChannelsRole& client, const QString& peerId,
                                                          const ClipboardMessage& message) const
{
    // The limit is the peer's own, so the same clipboard may go whole to one peer and without its
    // image to another.
    const int64_t limit = client.remoteMaxMessageSize();
    auto fitted = ClipboardSync::fit(message, limit);
    if (!fitted) {
        Log::text(QStringLiteral("[E2E] clipboardTooLarge peer=%1 bytes=%2 limit=%3")
                      .arg(peerId)
                      .arg(message.estimatedSize())
                      .arg(limit));
        return std::nullopt;
    }
    // The message still goes out, without its picture; the line explains why the peer sees no
    // image.
    if (message.imageBase64 && !fitted->imageBase64) {
        Log::text(QStringLiteral("[Session] clipboard image left out to fit %1 bytes for %2").arg(limit).arg(peerId));
    }
    return fitted;
}

void ClipboardExchange::recordSent(const QByteArray& bytes)
{
    if (m_eventSink) {
        // The size is that of the encoded envelope, while handleContent() logs the message's
        // estimated size, so the two figures need not agree for the same content.
        m_eventSink->log(events::kinds::ClipboardSync{events::Direction::sent, QStringLiteral("text"), bytes.size()});
    }
}

void ClipboardExchange::markSent()
{
    // Called after content is sent; a mere request for the host's clipboard does not count as use
    // of the feature.
    m_features.markFeature(clipboardFeatureBit);
    if (m_eventSink) {
        m_eventSink->log(events::kinds::FeatureUsed{QStringLiteral("clipboard")});
    }
}

void ClipboardExchange::sendViewerClipboardToHost(const QString& peerId)
{
    // Control is checked first, so the local clipboard is not read for a peer that this side does
    // not control.
    if (!isControlling(peerId)) {
        return;
    }
    if (!m_sync->localPasteboardHasUserContent()) {
        return;
    }
    const auto read = m_sync->readLocal();
    if (!read) {
        return;
    }
    const auto session = m_peers.session(peerId);
    // The session may exist without a client, so both are tested before the client is
    // dereferenced.
    if (!session || !session->client()) {
        return;
    }
    const auto message = fitFor(*session->client(), peerId, *read);
    if (!message) {
        return;
    }
    const QByteArray bytes = ClipboardEnvelope(*message).toJSON();
    recordSent(bytes);
    session->client()->sendClipboardData(bytes);
    Log::print(QStringLiteral("[Session] Sent clipboard to host (%1 bytes)").arg(message->estimatedSize()));
    markSent();
}

void ClipboardExchange::requestHostClipboard(const QString& peerId)
{
    m_clock.post(
        platform::fromSeconds(requestDelay),
        [this, peerId] {
            // Control and session are looked up when the delay has passed, not when the call was
            // made, so a peer that left or lost control meanwhile gets no request. That is why the
            // lambda captures the id and not a session.
            if (!isControlling(peerId)) {
                return;
            }
            const auto session = m_peers.session(peerId);
            if (!session || !session->client()) {
                return;
            }
            const QByteArray bytes = ClipboardEnvelope(ClipboardRequest{}).toJSON();
            recordSent(bytes);
            session->client()->sendClipboardData(bytes);
            Log::print(QStringLiteral("[Session] Requested host clipboard"));
        },
        &m_context);
}

void ClipboardExchange::sendHostClipboardToViewer(media::WebRTCClientProtocol& client)
{
    // No permission check happens here; the caller must have made it, as handleRequest() does.
    const auto read = m_sync->readLocal();
    if (!read) {
        return;
    }
    const QString peerId = client.peerId().rawValue;
    const auto message = fitFor(client, peerId, *read);
    if (!message) {
        return;
    }
    const QByteArray bytes = ClipboardEnvelope(*message).toJSON();
    recordSent(bytes);
    Log::text(QStringLiteral("[E2E] clipboardSent peerId=") + peerId);
    client.sendClipboardData(bytes);
    Log::print(QStringLiteral("[Session] Sent clipboard to viewer (%1 bytes)").arg(message->estimatedSize()));
    markSent();
}

void ClipboardExchange::handleRequest(media::WebRTCClientProtocol& client)
{
    if (!clipboardRequestAllowed(client)) {
        // Looked up again only to name the peer in the log; a client without a session is also
        // refused and appears as "unknown".
        const auto session = sessionOf(client);
        Log::text(QStringLiteral("[E2E] clipboardRequestRefused peer=")
                  + (session ? session->peerId().rawValue : QStringLiteral("unknown")));
        return;
    }
    sendHostClipboardToViewer(client);
}

void ClipboardExchange::handleContent(media::WebRTCClientProtocol& client, const ClipboardMessage& message)
{
    // Must precede the write: refused content neither reaches the pasteboard nor is logged as
    // received.
    if (!clipboardWriteAllowed(client)) {
        const auto session = sessionOf(client);
        Log::text(QStringLiteral("[E2E] clipboardDroppedNoControl peer=")
                  + (session ? session->peerId().rawValue : QStringLiteral("unknown")));
        return;
    }
    Log::text(QStringLiteral("[E2E] clipboardReceived"));
    if (m_eventSink) {
        m_eventSink->log(
            events::kinds::ClipboardSync{events::Direction::received, QStringLiteral("text"), message.estimatedSize()});
    }
    const bool written = m_sync->writeRemote(message);
    // The acknowledgement confirms a completed write, so a failed one stays unanswered. It also
    // needs an id to refer to, and goes only to web clients.
    if (written && message.id && client.remoteClient() == peer::PeerClientKind::web) {
        sendClipboardApplied(*message.id, client);
    }
}

void ClipboardExchange::sendClipboardApplied(const QString& id, media::ChannelsRole& client)
{
    client.sendClipboardData(ClipboardEnvelope(ClipboardApplied{id}).toJSON());
    Log::text(QStringLiteral("[E2E] clipboardApplied id=") + clipboardIdForLog(id));
}

} // namespace vornix::collaboration
