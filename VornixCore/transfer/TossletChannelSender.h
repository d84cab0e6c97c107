#pragma once
// Where a transfer engine sends: the peer's "tosslet" channel. The engine calls it from the main
// thread and from its work queue, so an implementation must be safe from both. None of the calls
// reports success; a channel that is not open drops what it is given.
#include <QByteArray>

#include <cstdint>

namespace vornix::transfer {

class TossletChannelSender {
public:
    virtual ~TossletChannelSender() = default;
    // One control message, sent as a text message.
    virtual void sendTossletControl(const QByteArray& data) = 0;
    // One chunk message, sent as a binary message.
    virtual void sendTossletBinary(const QByteArray& data) = 0;
    // Bytes the channel has taken and not yet put on the wire.
    virtual std::uint64_t tossletBufferedAmount() const = 0;
    // Largest message the peer takes; a larger one would be lost on the way.
    virtual std::int64_t tossletMaxMessageSize() const { return 65536; }
};

} // namespace vornix::transfer
