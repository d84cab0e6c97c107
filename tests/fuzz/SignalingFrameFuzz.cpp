// One received signalling frame: the frame parser, then the message decoder on whatever it relays.
// A decoded message written back and read again is the same message.
#include "FuzzSupport.h"

#include "VornixCore/signaling/SignalingMessage.h"
#include "VornixCore/signaling/SignalingMessageParser.h"

using namespace vornix::signaling;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray frame = vornix::fuzz::bytesOf(data, size);
    const SignalingMessageParser parser;
    if (const auto event = parser.parse(frame)) {
        if (event->kind == SignalingEvent::Kind::signalingMessage) {
            if (const auto message = SignalingMessage::fromWireDict(event->message)) {
                const WireDict written = message->toWireDict();
                const auto again = SignalingMessage::fromWireDict(written);
                vornix::fuzz::check(again.has_value(), "a written message reads back");
                vornix::fuzz::check(*again == *message, "a written message reads back the same");
            }
        }
        (void)(*event == *event);
    }
    // The same text as a bare message, the way tests and tools hand one over.
    (void)SignalingMessage::fromJSON(frame);
    return 0;
}
