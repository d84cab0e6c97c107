#pragma once
// The engine's channel over a peer's client: the "tosslet" channel's sends and buffered amount.
// Holds the client weakly; once it is gone sends do nothing and the buffered amount reads 0.
// Called from the main thread and the engine's work queue: a client reference taken on the work
// queue is let go on the main thread, so a client never dies off its owner thread. The send loop
// calls it for every chunk: one reference is parked until the main thread's next turn lets it go,
// and the ones taken meanwhile are dropped at once (the parked one keeps the client alive), so a
// chunk costs the main thread nothing.
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/transfer/TossletChannelSender.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <memory>
#include <mutex>

namespace vornix::transfer {

class TossletChannelAdapter final : public TossletChannelSender {
public:
    explicit TossletChannelAdapter(std::weak_ptr<media::ChannelsRole> client) : m_client(std::move(client)) {}

    void sendTossletControl(const QByteArray& data) override;
    void sendTossletBinary(const QByteArray& data) override;
    std::uint64_t tossletBufferedAmount() const override;
    std::int64_t tossletMaxMessageSize() const override;

private:
    // A client reference taken off the main thread, and whether one waits for the main thread.
    struct Parking {
        std::mutex mutex; // guards `client`; never held across a callback
        std::shared_ptr<media::ChannelsRole> client;
    };
    // Lets go of a client reference: at once on the main thread, else through the parking.
    void release(std::shared_ptr<media::ChannelsRole> client) const;

    std::weak_ptr<media::ChannelsRole> m_client;
    std::shared_ptr<Parking> m_parking = std::make_shared<Parking>();
};

// One control message of the channel as both managers route it: a file's completion goes to the
// engine's file-complete step first, then every message (readable or not) to its general step.
void routeTossletControl(TossletTransferEngine& engine, const QByteArray& data);

} // namespace vornix::transfer
