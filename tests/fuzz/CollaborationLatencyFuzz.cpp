// One frame on the "latency" channel as the session's router reads it: its route, screen info,
// the host's and the viewer's pointer packets and cursor updates. Whatever reads is written back
// and reads again the same (packets byte for byte: their floats may be NaN).
#include "FuzzSupport.h"

#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"

using namespace vornix::collaboration;
using vornix::fuzz::check;

namespace {

template <class Packet>
void packet(const QByteArray& frame)
{
    const auto read = Packet::decode(frame);
    if (!read) {
        return;
    }
    const QByteArray written = read->encode();
    check(written.size() == Packet::size, "a packet writes at its size");
    const auto again = Packet::decode(written);
    check(again.has_value() && again->encode() == written, "a packet reads back the same");
    check(written.left(frame.size()) == frame.left(Packet::size), "a packet keeps the bytes it read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame = vornix::fuzz::bytesOf(data, size);
    const LatencyRoute route = DataChannelRouter::routeLatency(frame);
    check(DataChannelRouter::routeLatency(frame).index() == route.index(), "a frame routes the same each time");
    if (std::holds_alternative<CursorPositionPacket>(route) || std::holds_alternative<ViewerCursorPacket>(route)) {
        check(frame.size() >= ViewerCursorPacket::baseSize, "a pointer packet has its bytes");
    }

    if (const auto info = ViewerScreenInfo::fromJSON(frame)) {
        const auto again = ViewerScreenInfo::fromJSON(info->toJSON());
        check(again.has_value() && *again == *info, "screen info reads back the same");
    }
    if (const auto cursor = CursorMessage::fromJSON(frame)) {
        const auto written = cursor->toJSON();
        check(written.has_value(), "a read cursor update writes");
        const auto again = CursorMessage::fromJSON(*written);
        check(again.has_value() && *again == *cursor, "a cursor update reads back the same");
    }
    packet<CursorPositionPacket>(frame);
    packet<ViewerCursorPacket>(frame);
    return 0;
}
