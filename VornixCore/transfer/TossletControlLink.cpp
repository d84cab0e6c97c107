/*
 * Translates between raw control bytes and typed messages: dispatch() decodes and calls the
 * matching handler method, sendControl() encodes and passes the bytes to the sender if it still
 * exists.
 */
#include "VornixCore/transfer/TossletControlLink.h"

namespace vornix::transfer {

void TossletControlLink::dispatch(const QByteArray& data, TossletControlHandler& handler)
{
    const auto message = TossletMessage::fromJSON(data);
    if (!message) {
        return;
    }
    switch (message->type) {
    case TossletMessage::MessageType::request:
        handler.handleRequest(std::get<TossletMessage::Request>(message->payload));
        break;
    case TossletMessage::MessageType::accept: handler.handleAccept(message->transferId()); break;
    case TossletMessage::MessageType::decline: handler.handleDecline(message->transferId()); break;
    case TossletMessage::MessageType::cancel: handler.handleRemoteCancel(message->transferId()); break;
    // Listed by name rather than under a default, so a compiler that checks enum switches can
    // point out a new message type.
    case TossletMessage::MessageType::progress:
    case TossletMessage::MessageType::complete: break;
    }
}

void TossletControlLink::sendControl(const TossletMessage& message) const
{
    const auto bytes = message.toJSON();
    if (!bytes) {
        return;
    }
    // The local shared pointer keeps the sender alive for the length of the call.
    if (auto s = sender()) {
        s->sendTossletControl(*bytes);
    }
}

} // namespace vornix::transfer
