#pragma once
// The engine's side of the channel: control messages encoded and sent, chunks sent, the channel's
// fill level and message limit read, and the peer's control messages decoded and handed to the
// side they concern. Held weakly: while the channel sender is missing, every send is skipped.
// Guarded by the engine's lock.
#include "VornixCore/transfer/TossletChannelSender.h"
#include "VornixCore/transfer/TossletMessage.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace vornix::transfer {

// Who acts on the peer's control messages.
class TossletControlHandler {
public:
    virtual ~TossletControlHandler() = default;
    virtual void handleRequest(const TossletMessage::Request& offer) = 0;
    virtual void handleAccept(const QString& id) = 0;
    virtual void handleDecline(const QString& id) = 0;
    virtual void handleRemoteCancel(const QString& id) = 0;
};

class TossletControlLink {
public:
    // Decodes one control message and hands it on; what cannot be read is dropped. Progress and
    // completion messages are not acted on: the receiver measures its own progress, and
    // completions come through the channel's file-complete signal.
    static void dispatch(const QByteArray& data, TossletControlHandler& handler);

    void setSenderLocked(std::weak_ptr<TossletChannelSender> sender) { m_sender = std::move(sender); }
    std::shared_ptr<TossletChannelSender> sender() const { return m_sender.lock(); }
    void sendControl(const TossletMessage& message) const;

private:
    std::weak_ptr<TossletChannelSender> m_sender;
};

} // namespace vornix::transfer
