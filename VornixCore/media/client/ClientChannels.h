#pragma once
// The six data channels of one client: made from the channel table on the offering side, adopted
// as the peer opens them on the answering side, found by kind for sends from any thread, and
// their messages routed to the delegate on the main thread, except the latency channel's ticks,
// pings and pongs, which reach the delegate at once on the channel's thread. A control channel
// (or, while none is open, any channel) that closes while attached was closed by the peer (our own
// close detaches first): reported once.
#include "VornixCore/media/ChannelTable.h"
#include "VornixCore/media/DataChannel.h"
#include "VornixCore/media/client/ClientContext.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace vornix::media {

class PeerConnection;

class ClientChannels {
public:
    // Clipboard envelopes go to the collaboration layer's decoder; without one they are logged and
    // dropped.
    using ClipboardRouter = std::function<void(WebRTCClientProtocol& client, const QByteArray& bytes)>;
    static void setClipboardRouter(ClipboardRouter router);

    explicit ClientChannels(ClientContext& context);
    ~ClientChannels();
    ClientChannels(const ClientChannels&) = delete;
    ClientChannels& operator=(const ClientChannels&) = delete;

    // Main thread. The offering side makes every channel of the table on `pc`.
    void createAll(PeerConnection& pc);
    // Main thread. A channel the peer opened takes its slot (replacing, and detaching, any other).
    void adopt(const std::shared_ptr<DataChannel>& dc);
    // Main thread. Detaches and forgets every channel; the next set reports "open" again.
    void detachAll();
    // Main thread. A pipeline element reported an error. When it is one of the channels' SCTP
    // elements, their association is gone and the engine cannot open channels on this connection
    // again: reported once per channel set as a request to re-make the connection.
    void elementFailed(const QString& element);

    // Any thread.
    std::shared_ptr<DataChannel> channel(ChannelKind kind) const;
    std::shared_ptr<DataChannel> channel(std::string_view label) const;
    bool isOpen(ChannelKind kind) const;
    std::uint64_t bufferedAmount(ChannelKind kind) const;
    // Sends on an open channel; a message for a channel that is not open is dropped (false).
    bool send(ChannelKind kind, const QByteArray& data, bool binary) const;
    // Any thread. Text for a channel that is not open yet (the peer's may not even exist yet) is
    // sent once it opens, in order; at most heldLimit(kind) wait, the oldest is dropped first.
    // Ink gets room for a few seconds of drawing: a stroke begun the moment a share's first
    // picture shows often precedes the channels, which open only after the media.
    static constexpr std::size_t kMaxHeld = 16;
    static constexpr std::size_t kMaxHeldInk = 512;
    static constexpr std::size_t heldLimit(ChannelKind kind)
    {
        return kind == ChannelKind::ink ? kMaxHeldInk : kMaxHeld;
    }
    void holdUntilOpen(ChannelKind kind, const QByteArray& text);
    // "control: 1, latency: -1, ..." (-1: no channel), for the log.
    QString stateSummary(std::initializer_list<ChannelKind> kinds) const;
    // "state=N" or "nil", for the log.
    QString stateText(ChannelKind kind) const;
    // Whether a latency-channel message is a tick, ping or pong (handled on the channel's thread).
    static bool isAnsweredOnChannelThread(const QByteArray& bytes);

private:
    void attach(const std::shared_ptr<DataChannel>& dc, ChannelKind kind);
    void onState(ChannelKind kind, const std::string& label, DataChannelState state);
    void onMessage(ChannelKind kind, const QByteArray& bytes, bool binary);
    void reportOpenOnce();
    void closedByPeer(ChannelKind kind, const std::string& label);
    void reportPeerCloseOnce(ChannelKind kind, const std::string& label);
    void sendHeld(ChannelKind kind);

    ClientContext& m_context;
    mutable std::mutex m_mutex; // guards m_slots and m_held; sends read them from any thread
    std::array<std::shared_ptr<DataChannel>, kChannelCount> m_slots;
    bool m_openReported = false;                              // main thread
    bool m_peerCloseReported = false;                         // main thread
    bool m_lossReported = false;                              // main thread
    std::array<std::deque<QByteArray>, kChannelCount> m_held; // guarded by m_mutex
    std::array<bool, kChannelCount> m_dropLogged{};           // guarded by m_mutex
    // Channel events hold this weakly and are dropped once the channels are gone (main thread).
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
