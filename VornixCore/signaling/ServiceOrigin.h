#pragma once
// Which received messages only the signalling service itself may send. The service stamps every
// message it relays with the sender's "from"; its own messages carry none. A service-only message
// with that stamp was written by a user and must not be acted on: a contact could otherwise
// announce itself into a call ("room-peer-joined"), fake a knock, or end a call with an "error".
#include "VornixCore/signaling/SignalingMessage.h"

#include <QString>

#include <optional>

namespace vornix::signaling {

struct ServiceOrigin {
    // "room-peer-joined", "room-knock", "room-knock-resolved" and "error".
    static bool isServiceOnly(SignalingMessage::Type type);
    // Whether the object carries a relay's "from" stamp (any value, even an empty or null one).
    static bool carriesRelayStamp(const WireDict& message);
    // The reason to drop `message` of `type`, or none when it may be acted on. The text names the
    // type and the stamp, cut short: it is peer text.
    static std::optional<QString> refusal(SignalingMessage::Type type, const WireDict& message);
};

} // namespace vornix::signaling
