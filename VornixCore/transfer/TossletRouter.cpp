#include "VornixCore/transfer/TossletRouter.h"

namespace vornix::transfer {

TossletRouter::TossletRouter(HostFactory makeHost, const ViewerTransfers& viewers)
    : m_makeHost(std::move(makeHost))
    , m_viewers(viewers)
{
}

HostTossletManager* TossletRouter::hostManager(const peer::PeerID& peer) const
{
    const auto it = m_hosts.find(peer);
    return it == m_hosts.end() ? nullptr : it->second.get();
}

void TossletRouter::controlMessage(const media::WebRTCClientPtr& client, const QByteArray& data)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    if (TossletManager* viewer = m_viewers.transfers(peer)) {
        viewer->handleTossletControl(data);
        return;
    }
    if (HostTossletManager* host = makeHostManagerIfNeeded(client)) {
        host->handleTossletControl(data);
    }
}

HostTossletManager* TossletRouter::makeHostManagerIfNeeded(const media::WebRTCClientPtr& client)
{
    if (!client) {
        return nullptr;
    }
    const peer::PeerID peer = client->peerId();
    if (HostTossletManager* host = hostManager(peer)) {
        return host;
    }
    auto made = m_makeHost ? m_makeHost(client) : nullptr;
    HostTossletManager* host = made.get();
    if (made) {
        m_hosts.emplace(peer, std::move(made));
    }
    return host;
}

void TossletRouter::binaryMessage(const media::WebRTCClientPtr& client, const QByteArray& data)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    if (TossletManager* viewer = m_viewers.transfers(peer)) {
        viewer->engine().handleBinaryMessage(data);
    } else if (HostTossletManager* host = hostManager(peer)) {
        host->engine().handleBinaryMessage(data);
    }
}

void TossletRouter::bufferAmountChanged(const media::WebRTCClientPtr& client)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    if (TossletManager* viewer = m_viewers.transfers(peer)) {
        viewer->engine().handleBufferAmountLow();
    }
    if (HostTossletManager* host = hostManager(peer)) {
        host->engine().handleBufferAmountLow();
    }
}

void TossletRouter::channelClosed(const media::WebRTCClientPtr& client)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    if (TossletManager* viewer = m_viewers.transfers(peer)) {
        viewer->handleChannelClosed();
    }
    if (HostTossletManager* host = hostManager(peer)) {
        host->closeAll();
    }
}

void TossletRouter::peerRemoved(const peer::PeerID& peer)
{
    const auto it = m_hosts.find(peer);
    if (it == m_hosts.end()) {
        return;
    }
    auto host = std::move(it->second);
    m_hosts.erase(it);
    host->closeAll();
    host->dismissHistory();
}

void TossletRouter::callEnded()
{
    auto hosts = std::move(m_hosts);
    m_hosts.clear();
    for (auto& [peer, host] : hosts) {
        host->closeAll();
        host->dismissHistory();
    }
}

} // namespace vornix::transfer
