// One latency-channel message: ticks, control pings and pongs, and the pong answer to a ping. A
// message that reads is written back to the same fields.
#include "FuzzSupport.h"

#include "VornixCore/stats/LatencyMeasurement.h"

using vornix::stats::LatencyMeasurement;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray message = vornix::fuzz::bytesOf(data, size);
    if (const auto tick = LatencyMeasurement::parseTick(message)) {
        const auto again = LatencyMeasurement::parseTick(LatencyMeasurement::encodeTick(*tick));
        vornix::fuzz::check(again && again->tickId == tick->tickId, "a tick reads back");
    }
    if (const auto ping = LatencyMeasurement::parseControlPing(message)) {
        const auto again = LatencyMeasurement::parseControlPing(LatencyMeasurement::encodeControlPing(*ping));
        vornix::fuzz::check(again && again->pingId == ping->pingId, "a ping reads back");
        const auto pong = LatencyMeasurement::handleControlPing(message);
        vornix::fuzz::check(pong.has_value(), "a ping is answered");
        const auto answer = LatencyMeasurement::parseControlPong(*pong);
        vornix::fuzz::check(answer && answer->pingId == ping->pingId, "the pong carries the ping's id");
    }
    (void)LatencyMeasurement::parseControlPong(message);
    return 0;
}
