#include "VornixCore/media/client/ClientChannels.h"
#include "Platform/Log.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/PeerConnection.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include <utility>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

ClientChannels::ClipboardRouter& clipboardRouter()
{
    static ClientChannels::ClipboardRouter router;
    return router;
}

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

void ClientChannels::setClipboardRouter(ClipboardRouter router)
{
    clipboardRouter() = std::move(router);
}

ClientChannels::ClientChannels(ClientContext& context) : m_context(context) {}

ClientChannels::~ClientChannels()
{
    detachAll();
}

void ClientChannels::createAll(PeerConnection& pc)
{
    for (const auto& channel : kChannelTable) {
        auto dc = pc.createDataChannel(std::string(channel.label), channel.ordered, channel.maxRetransmits);
        {
            std::lock_guard lock(m_mutex);
            m_slots[std::size_t(channel.kind)] = dc;
        }
        if (dc) {
            attach(dc, channel.kind);
        }
    }
}

void ClientChannels::adopt(const std::shared_ptr<DataChannel>& dc)
{
    const std::string label = dc->label();
    VUru::log(QStringLiteral("[WebRTC] Data channel didOpen: %1 (state: %2, id: %3)")
                  .arg(QString::fromStdString(label))
                  .arg(int(dc->state()))
                  .arg(dc->channelId()));
    if (!channelKindForLabel(label)) {
        VUru::log(QStringLiteral("[WebRTC] Assigned control channel: %1 id=%2")
                      .arg(QString::fromStdString(label))
                      .arg(dc->channelId()));
    }
    const ChannelKind kind = slotForRemoteLabel(label);
    std::shared_ptr<DataChannel> replaced;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_slots[std::size_t(kind)];
        if (slot != dc) {
            replaced = std::exchange(slot, dc);
        }
    }
    if (replaced) {
        replaced->detach();
    }
    attach(dc, kind);
    const DataChannelState state = dc->state();
    if (state == DataChannelState::Open) {
        sendHeld(kind);
    }
    reportOpenOnce();
    // A channel the peer closed before it reached us arrives closed and will not change again.
    if (state == DataChannelState::Closing || state == DataChannelState::Closed) {
        closedByPeer(kind, label);
    }
}

void ClientChannels::holdUntilOpen(ChannelKind kind, const QByteArray& text)
{
    bool dropped = false;
    {
        std::lock_guard lock(m_mutex);
        auto& held = m_held[std::size_t(kind)];
        if (held.size() >= heldLimit(kind)) {
            held.pop_front();
            // Logged once until the channel opens: a channel that never opens must not flood the log.
            dropped = !std::exchange(m_dropLogged[std::size_t(kind)], true);
        }
        held.push_back(text);
    }
    if (dropped) {
        VUru::log(QStringLiteral("[WebRTC] %1 channel not open: oldest waiting message dropped")
                      .arg(q(channelEntry(kind).label)));
    }
    // The channel may have opened (and sent what it held) between the caller's failed send and
    // the hold: nothing would send this one then.
    if (isOpen(kind)) {
        sendHeld(kind);
    }
}

void ClientChannels::sendHeld(ChannelKind kind)
{
    std::deque<QByteArray> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held[std::size_t(kind)]);
        m_dropLogged[std::size_t(kind)] = false;
    }
    for (const auto& text : held) {
        send(kind, text, false);
    }
}

void ClientChannels::detachAll()
{
    std::array<std::shared_ptr<DataChannel>, kChannelCount> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_slots);
    }
    for (auto& dc : taken) {
        if (dc) {
            dc->detach();
        }
    }
    m_openReported = false;
    m_peerCloseReported = false;
    m_lossReported = false;
    std::lock_guard lock(m_mutex);
    for (auto& held : m_held) {
        held.clear();
    }
    m_dropLogged.fill(false);
}

void ClientChannels::attach(const std::shared_ptr<DataChannel>& dc, ChannelKind kind)
{
    // Channel events arrive on the main thread, where this object also dies: the token only
    // guards against events queued before detachAll() ran.
    std::weak_ptr<int> alive = m_alive;
    const std::string label = dc->label();
    DataChannel::Events ev;
    ev.onStateChange = [this, alive, kind, label](DataChannelState s) {
        if (!alive.expired()) {
            onState(kind, label, s);
        }
    };
    ev.onMessage = [this, alive, kind](QByteArray data, bool binary) {
        if (!alive.expired()) {
            onMessage(kind, data, binary);
        }
    };
    if (kind == ChannelKind::latency) {
        // Ticks, pings and pongs go to the delegate on the channel's thread: a ping answered only
        // once the main thread is free would measure the main thread, not the path. detach() waits
        // for a running look, so `this` outlives it.
        ev.onMessageOnChannelThread = [this](const QByteArray& bytes, bool) {
            if (!isAnsweredOnChannelThread(bytes)) {
                return false;
            }
            m_context.report([&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
                d.webRTCClientDidReceiveLatencyData(c, bytes);
            });
            return true;
        };
    }
    if (kind == ChannelKind::control || kind == ChannelKind::ink) {
        // A controller's input is injected on the channel's thread (behind a busy main thread a
        // click would wait for every paint), and ink is decoded there (a peer's burst of strokes
        // would cost the main thread a JSON read a message). The rest of the channel keeps its
        // order with what is taken there.
        const auto takes = kind == ChannelKind::control ? &WebRTCClientDelegate::webRTCClientTakesDataOnChannelThread
                                                        : &WebRTCClientDelegate::webRTCClientTakesInkOnChannelThread;
        ev.onMessageOnChannelThread = [this, takes](const QByteArray& bytes, bool binary) {
            if (binary) {
                return false;
            }
            bool taken = false;
            m_context.report([&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { taken = (d.*takes)(c, bytes); });
            return taken;
        };
        ev.channelThreadLookKeepsOrder = true;
    }
    if (kind == ChannelKind::tosslet) {
        // The sender hears once the channel has drained to the threshold, not at every chunk.
        dc->setBufferedAmountLowThreshold(kTossletBufferedAmountLowThreshold);
        ev.onBufferedAmountLow = [this, alive](std::uint64_t) {
            if (!alive.expired()) {
                m_context.report(
                    [](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientTossletBufferAmountLow(c); });
            }
        };
    }
    dc->setEvents(std::move(ev));
}

bool ClientChannels::isAnsweredOnChannelThread(const QByteArray& bytes)
{
    using stats::LatencyMeasurement;
    // Every message of the channel passes here on webrtcbin's own thread, which also serves every
    // other channel and the connection's own work: a message that cannot be one of the three (its
    // type is not in it as written) costs a search, not three JSON parses, so a peer's flood of
    // other messages does not hold that thread.
    const bool mayBe =
        bytes.contains("\"latency_tick\"") || bytes.contains("\"control_ping\"") || bytes.contains("\"control_pong\"");
    return mayBe
           && (LatencyMeasurement::parseTick(bytes) || LatencyMeasurement::parseControlPing(bytes)
               || LatencyMeasurement::parseControlPong(bytes));
}

void ClientChannels::onState(ChannelKind kind, const std::string& label, DataChannelState state)
{
    const int n = int(state);
    platform::Log::print(
        QStringLiteral("[WebRTC] Data channel %1 state: %2").arg(QString::fromStdString(label)).arg(n));
    m_context.record(
        kinds::DataChannelStateChange{QString::fromStdString(label), QString::fromUtf8(dataChannelStateName(n))});
    if (state == DataChannelState::Open) {
        sendHeld(kind);
        reportOpenOnce();
    }
    const bool closing = state == DataChannelState::Closed || state == DataChannelState::Closing;
    if (kind == ChannelKind::tosslet && closing) {
        m_context.report(
            [](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientTossletChannelDidClose(c); });
    }
    if (closing) {
        closedByPeer(kind, label);
    }
}

void ClientChannels::closedByPeer(ChannelKind kind, const std::string& label)
{
    // The control channel's close is the peer's. So is any other's while no control channel is
    // open here: a peer that hangs up the moment the connection came up closes its channels while
    // they are still reaching this side, and the control channel may never open here.
    if (kind == ChannelKind::control || !isOpen(ChannelKind::control)) {
        reportPeerCloseOnce(kind, label);
    }
}

void ClientChannels::reportPeerCloseOnce(ChannelKind kind, const std::string& label)
{
    // Our own close detaches every channel first (and a replaced channel is detached when its
    // successor is adopted), so a closing channel still attached was closed by the other side.
    if (m_peerCloseReported || !channel(kind)) {
        return;
    }
    m_peerCloseReported = true;
    VUru::log(QStringLiteral("[WebRTC] peer closed the connection (%1 channel closed)").arg(q(label)));
    m_context.report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientPeerDidCloseConnection(c); });
}

void ClientChannels::elementFailed(const QString& element)
{
    const bool channelTransport =
        element.startsWith(QLatin1String("sctpenc")) || element.startsWith(QLatin1String("sctpdec"));
    if (!channelTransport || m_lossReported) {
        return;
    }
    m_lossReported = true;
    if (m_peerCloseReported) {
        // The peer closed the connection first: its going explains the association's end.
        VUru::log(QStringLiteral("[WebRTC] data channel transport ended after the peer closed (%1)").arg(element));
        return;
    }
    VUru::log(QStringLiteral("[WebRTC] data channels lost with their transport (%1: %2); asking for the connection "
                             "to be made again")
                  .arg(element, stateSummary({ChannelKind::control, ChannelKind::latency, ChannelKind::tosslet})));
    m_context.report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
        d.webRTCClientDidRequestRenegotiation(c, QStringLiteral("data_channels_lost"));
    });
}

void ClientChannels::onMessage(ChannelKind kind, const QByteArray& bytes, bool binary)
{
    const ChannelEntry& channel = channelEntry(kind);
    const ChannelDelivery deliver = binary ? channel.onBinary : channel.onText;
    if (deliver) {
        m_context.report([&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { (d.*deliver)(c, bytes); });
        return;
    }
    if (auto& router = clipboardRouter()) {
        router(m_context.client(), bytes);
    } else {
        VUru::log(QStringLiteral("[Clipboard] message dropped: no clipboard decoder installed"));
    }
}

void ClientChannels::reportOpenOnce()
{
    if (m_openReported || !isOpen(ChannelKind::control) || !isOpen(ChannelKind::latency)) {
        return;
    }
    m_openReported = true;
    VUru::log(QStringLiteral("[WebRTC] data channels open (control + latency)"));
    m_context.report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDataChannelsDidOpen(c); });
}

std::shared_ptr<DataChannel> ClientChannels::channel(ChannelKind kind) const
{
    std::lock_guard lock(m_mutex);
    return m_slots[std::size_t(kind)];
}

std::shared_ptr<DataChannel> ClientChannels::channel(std::string_view label) const
{
    const auto kind = channelKindForLabel(label);
    return kind ? channel(*kind) : nullptr;
}

bool ClientChannels::isOpen(ChannelKind kind) const
{
    const auto dc = channel(kind);
    return dc && dc->state() == DataChannelState::Open;
}

std::uint64_t ClientChannels::bufferedAmount(ChannelKind kind) const
{
    const auto dc = channel(kind);
    return dc ? dc->bufferedAmount() : 0;
}

bool ClientChannels::send(ChannelKind kind, const QByteArray& data, bool binary) const
{
    const auto dc = channel(kind);
    if (!dc || dc->state() != DataChannelState::Open) {
        return false;
    }
    return dc->send(data, binary);
}

QString ClientChannels::stateSummary(std::initializer_list<ChannelKind> kinds) const
{
    QStringList parts;
    for (const ChannelKind kind : kinds) {
        const auto dc = channel(kind);
        parts << QStringLiteral("%1: %2").arg(q(channelEntry(kind).label)).arg(dc ? int(dc->state()) : -1);
    }
    return parts.join(QStringLiteral(", "));
}

QString ClientChannels::stateText(ChannelKind kind) const
{
    const auto dc = channel(kind);
    return dc ? QStringLiteral("state=%1").arg(int(dc->state())) : QStringLiteral("nil");
}

} // namespace vornix::media
