#pragma once
// The clipboard moves of a call, between this side and one peer's connection:
//   viewer paste   this side's clipboard to the host it controls
//   viewer copy    a request for the host's clipboard, sent 0.15 s after the copy so the host's
//                  application has put the copied content on its clipboard by then
//   host answer    the host's clipboard to a granted viewer that asked
//   receipt        content written here only from a peer allowed to write it, acknowledged to a
//                  browser peer that gave it an id
// Content is fitted to the largest message the peer's connection takes (the transport refuses a
// larger one): an image is left out when the text alone fits, else nothing is sent.
//
// Main thread only, like the clipboard itself. Senders are looked up by id in the peer store on
// every step, so a peer that left meanwhile gets nothing.
#include "Platform/Clock.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/CallRoles.h"
#include "VornixCore/collaboration/ClipboardSync.h"
#include "VornixCore/events/SessionEventSink.h"

#include <QObject>

#include <functional>
#include <memory>

namespace vornix::collaboration {

// Takes a peer's clipboard content, once the pace of what peers send lets it through.
class PeerClipboardContent {
public:
    virtual ~PeerClipboardContent() = default;

    virtual void handleContent(media::WebRTCClientProtocol& client, const ClipboardMessage& message) = 0;
};

class ClipboardExchange final : public PeerClipboardContent {
public:
    // Between the viewer's copy and its request to the host.
    static constexpr double requestDelay = 0.15;
    // The call's feature bit for clipboard content sent.
    static constexpr int clipboardFeatureBit = 2;

    // Content sent marks the call's feature bits with `clipboardFeatureBit`.
    ClipboardExchange(std::shared_ptr<ClipboardSync> sync, callflow::PeerSessionStore& peers,
                      std::shared_ptr<events::SessionEventSink> eventSink, const SharingSide& share,
                      CallFeatureMarks& features, NotControllingLogPace& notControllingPace,
                      platform::Clock& clock = platform::Clock::system());

    ClipboardSync& sync() { return *m_sync; }

    // ---- viewer ----
    // The viewer window's paste: this side's clipboard to the host `peerId`, while this side
    // controls it and the user put something there since remote content was last written.
    void sendViewerClipboardToHost(const QString& peerId);
    // The viewer window's copy or cut: asks the host for its clipboard a moment later.
    void requestHostClipboard(const QString& peerId);

    // ---- host ----
    void sendHostClipboardToViewer(media::WebRTCClientProtocol& client);

    // ---- received on the "clipboard" channel (main thread) ----
    void handleRequest(media::WebRTCClientProtocol& client);
    void handleContent(media::WebRTCClientProtocol& client, const ClipboardMessage& message) override;
    void sendClipboardApplied(const QString& id, media::ChannelsRole& client);

    // The rules of who may ask and who may write, for a peer's current client.
    bool clipboardRequestAllowed(const media::WebRTCClientProtocol& client) const;
    bool clipboardWriteAllowed(const media::WebRTCClientProtocol& client) const;

private:
    // The session whose current client is `client`; null for a stale or unknown client.
    callflow::PeerSessionPtr sessionOf(const media::WebRTCClientProtocol& client) const;
    bool isControlling(const QString& peerId);
    // The message as it may go to `client`: fitted to its limit, with the lines that says so.
    std::optional<ClipboardMessage> fitFor(const media::ChannelsRole& client, const QString& peerId,
                                           const ClipboardMessage& message) const;
    void recordSent(const QByteArray& bytes);
    void markSent();

    std::shared_ptr<ClipboardSync> m_sync;
    callflow::PeerSessionStore& m_peers;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::Clock& m_clock;
    const SharingSide& m_share;
    CallFeatureMarks& m_features;
    NotControllingLogPace& m_notControllingPace;
    QObject m_context; // the pending requests' timers die with the exchange
};

} // namespace vornix::collaboration
