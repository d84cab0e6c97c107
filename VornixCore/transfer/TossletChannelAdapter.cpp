#include "VornixCore/transfer/TossletChannelAdapter.h"

#include "Platform/MainQueue.h"

namespace vornix::transfer {

namespace {

// Lets go of a client reference on the main thread.
void release(std::shared_ptr<media::ChannelsRole> client)
{
    if (client && !platform::MainQueue::isMainThread()) {
        platform::MainQueue::async([c = std::move(client)] {});
    }
}

} // namespace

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
