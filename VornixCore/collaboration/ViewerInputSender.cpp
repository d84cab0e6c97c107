/*
 * Sends captured input events to the host and reports once when they cannot go out. send() encodes
 * the event, looks up the client, sends a cursor packet if the event has a position, and then
 * sends the JSON if the control channel is ready. The client is looked up for each use and held by
 * shared pointer only during the call, so a replaced client is picked up by the next event.
 */
#include "VornixCore/collaboration/ViewerInputSender.h"

#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include "Platform/Log.h"

namespace vornix::collaboration {

using platform::Log;

ViewerInputSender::ViewerInputSender(ClientLookup client, platform::Clock& clock)
    : m_client(std::move(client))
    , m_clock(clock)
{
}

QString ViewerInputSender::describe(const InputEvent& event)
{
    if (const auto* text = std::get_if<InputEvent::InsertText>(&event.value)) {
        return QStringLiteral("insertText(%1 characters)").arg(text->text.size());
    }
    // Which key was pressed is what the user typed: only the kind is told.
    if (std::holds_alternative<InputEvent::KeyDown>(event.value)
        || std::holds_alternative<InputEvent::KeyUp>(event.value)) {
        return QLatin1String(event.caseName());
    }
    if (const auto position = event.normalizedPosition()) {
        return QStringLiteral("%1(%2, %3)")
            .arg(QLatin1String(event.caseName()))
            .arg(position->first, 0, 'f', 3)
            .arg(position->second, 0, 'f', 3);
    }
    return QLatin1String(event.caseName());
}

void ViewerInputSender::diagnose(const QString& text)
{
    // One flag covers both messages: after a missing client was reported, a closed channel is
    // neither logged nor shown. It is set before the callback, so a nested call returns here.
    if (m_didShowDiagnostic) {
        return;
    }
    m_didShowDiagnostic = true;
    Log::text(QStringLiteral("[Viewer] ") + text);
    if (onDiagnostic) {
        onDiagnostic(text);
    }
}

void ViewerInputSender::sendCursorPacket(double x, double y, uint8_t flags)
{
    const auto client = m_client ? m_client() : nullptr;
    if (!client) {
        return;
    }
    // Incremented only once a client exists, so missing clients leave no gap in the numbers. The
    // first packet carries 1.
    ++m_cursorSeq; // wraps from 65535 to 0
    ViewerCursorPacket packet;
    packet.seq = m_cursorSeq;
    packet.t = m_clock.monotonicSeconds();
    packet.x = static_cast<float>(x);
    packet.y = static_cast<float>(y);
    packet.flags = flags;
    client->sendLatencyData(packet.encode());
}

void ViewerInputSender::send(const InputEvent& event)
{
    const auto json = event.toJSON();
    if (!json) {
        return;
    }
    // Counts each event that could be encoded, including those that then find no client or a
    // closed channel.
    ++m_sentEventCount;
    const auto client = m_client ? m_client() : nullptr;
    if (!client) {
        diagnose(QStringLiteral("Input Error: WebRTC client is nil"));
        return;
    }
    // Flags of 0 leave the drawing flag clear for ordinary pointer events.
    if (const auto position = event.normalizedPosition()) {
        sendCursorPacket(position->first, position->second, 0);
    }
    if (client->controlChannelReady()) {
        client->sendData(*json);
        if (std::holds_alternative<InputEvent::MouseDown>(event.value)) {
            media::frametrace::inputMark("viewerPressSent");
        }
    } else {
        diagnose(QStringLiteral("Input unavailable: control channel closed"));
    }
    if (m_sentEventCount < 4 || m_sentEventCount % 100 == 0) {
        Log::print(QStringLiteral("[Viewer] Sent input event #%1: %2").arg(m_sentEventCount).arg(describe(event)));
    }
}

} // namespace vornix::collaboration
