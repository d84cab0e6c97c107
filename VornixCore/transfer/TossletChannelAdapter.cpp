/*
 * Passes the engine's sends and queries on to the peer's client and takes care of where the
 * borrowed reference is let go. Each call locks the weak pointer, uses the client and gives its
 * reference to release(), which drops it on the main thread or parks it for that thread. The
 * routing function at the end feeds incoming control messages to the engine.
 */
#include "VornixCore/transfer/TossletChannelAdapter.h"

#include "Platform/MainQueue.h"

namespace vornix::transfer {

void TossletChannelAdapter::release(std::shared_ptr<media::ChannelsRole> client) const
{
    if (!client || platform::MainQueue::isMainThread()) {
        return;
    }
    {
        std::lock_guard lock(m_parking->mutex);
        if (m_parking->client) {
            // The parked reference is let go only on the main thread: this one is never the last.
            client.reset();
            return;
        }
        m_parking->client = std::move(client);
    }
    // The job holds the parking itself, not the adapter, so it still works when the adapter is
    // gone first.
    platform::MainQueue::async([parking = m_parking] {
        std::shared_ptr<media::ChannelsRole> parked;
        {
            // Only the swap happens under the mutex; `parked` is declared outside the block, so a
            // client that dies here does so with the mutex free.
            std::lock_guard lock(parking->mutex);
            parked.swap(parking->client);
        }
    });
}

void TossletChannelAdapter::sendTossletControl(const QByteArray& data)
{
    if (auto client = m_client.lock()) {
        client->sendTossletControlData(data);
        release(std::move(client));
    }
}

void TossletChannelAdapter::sendTossletBinary(const QByteArray& data)
{
    if (auto client = m_client.lock()) {
        client->sendTossletBinaryData(data);
        release(std::move(client));
    }
}

std::uint64_t TossletChannelAdapter::tossletBufferedAmount() const
{
    auto client = m_client.lock();
    const std::uint64_t amount = client ? client->tossletBufferedAmount() : 0;
    release(std::move(client));
    return amount;
}

std::int64_t TossletChannelAdapter::tossletMaxMessageSize() const
{
    auto client = m_client.lock();
    const std::int64_t size = client ? client->remoteMaxMessageSize() : 65536;
    release(std::move(client));
    return size;
}

void routeTossletControl(TossletTransferEngine& engine, const QByteArray& data)
{
    if (const auto message = TossletMessage::fromJSON(data);
        message && message->type == TossletMessage::MessageType::complete) {
        const auto& complete = std::get<TossletMessage::FileComplete>(message->payload);
        engine.handleFileComplete(complete.id, complete.fileIndex);
    }
    engine.handleControlMessage(data);
}

} // namespace vornix::transfer
