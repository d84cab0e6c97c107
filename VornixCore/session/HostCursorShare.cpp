/*
 * Forwards what the pointer tracker reports to the connected peers, from construction to
 * destruction. The constructor wires the tracker's two callbacks and starts it; each callback
 * counts its message and hands the bytes to broadcast().
 */
#include "VornixCore/session/HostCursorShare.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

HostCursorShare::HostCursorShare(callflow::PeerSessionStore& peers, const QRect& displayFrame,
                                 std::unique_ptr<platform::CursorSource> source,
                                 const collaboration::PointerPrivacy& privacy, platform::Clock& clock)
    : m_peers(peers)
    , m_tracker(displayFrame, std::move(source), clock, nullptr, privacy)
{
    // Both callbacks are set before start(), so that the tracker's first report already has
    // somewhere to go.
    m_tracker.onCursorPosition = [this](const QByteArray& packet) {
        // Counts packets, not deliveries: one packet sent to three peers adds 1, and so does one
        // sent while nobody is connected.
        ++m_sentPackets;
        broadcast(packet);
    };
    m_tracker.onCursorAppearance = [this](const collaboration::CursorMessage& message) {
        const auto json = message.toJSON();
        if (!json) {
            return; // not sent; the next change of look is
        }
        ++m_sentLooks;
        // Only the first three looks are logged; later ones are still counted and sent.
        if (m_sentLooks <= 3) {
            VUru::log(QStringLiteral("[Cursor] host look sent hidden=%1 image=%2 (%3 bytes)")
                          .arg(message.hidden.value_or(false) ? "true" : "false")
                          .arg(message.image ? "true" : "false")
                          .arg(json->size()));
        }
        broadcast(*json);
    };
    m_tracker.start();
    VUru::log(QStringLiteral("[Cursor] sharing the host pointer over %1x%2 at (%3,%4)")
                  .arg(displayFrame.width())
                  .arg(displayFrame.height())
                  .arg(displayFrame.x())
                  .arg(displayFrame.y()));
}

HostCursorShare::~HostCursorShare()
{
    m_tracker.stop();
    VUru::log(QStringLiteral("[Cursor] host pointer sharing stopped after %1 packets, %2 looks")
                  .arg(m_sentPackets)
                  .arg(m_sentLooks));
}

void HostCursorShare::broadcast(const QByteArray& data)
{
    // The peers are read afresh for each message, so one who joins mid-share gets the next
    // message; a session without a client is passed over.
    for (const auto& session : m_peers.all()) {
        if (const auto& client = session->client()) {
            client->sendLatencyData(data);
        }
    }
}

} // namespace vornix::session
