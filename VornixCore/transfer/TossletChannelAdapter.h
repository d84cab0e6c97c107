#pragma once
// The engine's channel over a peer's client: the "tosslet" channel's sends and buffered amount.
// Holds the client weakly; once it is gone sends do nothing and the buffered amount reads 0.
// Called from the main thread and the engine's work queue: a client reference taken on the work
// queue is let go on the main thread, so a client never dies off its owner thread.
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/transfer/TossletChannelSender.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <memory>

namespace vornix::transfer {

class TossletChannelAdapter final : public TossletChannelSender {
public:
    explicit TossletChannelAdapter(std::weak_ptr<media::ChannelsRole> client) : m_client(std::move(client)) {}

    void sendTossletControl(const QByteArray& data) override;
    void sendTossletBinary(const QByteArray& data) override;
    std::uint64_t tossletBufferedAmount() const override;
    std::int64_t tossletMaxMessageSize() const override;

private:
    std::weak_ptr<media::ChannelsRole> m_client;
};

// One control message of the channel as both managers route it: a file's completion goes to the
// engine's file-complete step first, then every message (readable or not) to its general step.
void routeTossletControl(TossletTransferEngine& engine, const QByteArray& data);

} // namespace vornix::transfer
