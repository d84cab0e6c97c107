/*
 * Sends each event of a peer's channel to the transfer managers that hold that peer's id. Control
 * and binary messages go to one manager: the viewer window's if there is one, else the host-side
 * one in the running call. Buffer and close events go to both. The host-side managers are looked
 * up afresh through m_calls on each event, so between calls there are none, and only
 * makeHostManagerIfNeeded creates one.
 */
#include "VornixCore/transfer/TossletRouter.h"

namespace vornix::transfer {

CallTossletHosts::~CallTossletHosts()
{
    // Out of the map first: a manager that ends must not find itself or the others half gone.
    auto hosts = std::move(m_hosts);
    // A moved-from map has no promised content; clearing it makes find return null for every peer
    // while the managers close.
    m_hosts.clear();
    // The managers stay alive in `hosts` until the destructor ends, so none is destroyed before
    // all of them have been closed.
    for (auto& [peer, host] : hosts) {
        host->closeAll();
        host->dismissHistory();
    }
}

HostTossletManager* CallTossletHosts::find(const peer::PeerID& peer) const
{
    const auto it = m_hosts.find(peer);
    return it == m_hosts.end() ? nullptr : it->second.get();
}

HostTossletManager* CallTossletHosts::add(const peer::PeerID& peer, std::unique_ptr<HostTossletManager> host)
{
    // Taken before the move, which leaves `host` null.
    HostTossletManager* added = host.get();
    m_hosts.insert_or_assign(peer, std::move(host));
    return added;
}

void CallTossletHosts::remove(const peer::PeerID& peer)
{
    const auto it = m_hosts.find(peer);
    if (it == m_hosts.end()) {
        return;
    }
    // Same order as in the destructor: out of the map first, so a lookup of this peer during
    // closeAll finds nothing. The manager is destroyed on return.
    auto host = std::move(it->second);
    m_hosts.erase(it);
    host->closeAll();
    host->dismissHistory();
}

TossletRouter::TossletRouter(HostTossletMaker& hosts, const ViewerTransfers& viewers, const RunningCallTosslets& calls)
    : m_hosts(hosts)
    , m_viewers(viewers)
    , m_calls(calls)
{
}

HostTossletManager* TossletRouter::hostManager(const peer::PeerID& peer) const
{
    const auto* call = m_calls.runningCallTosslets();
    return call ? call->find(peer) : nullptr;
}

void TossletRouter::controlMessage(const media::WebRTCClientPtr& client, const QByteArray& data)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    // The viewer's manager takes the message alone; the return also keeps a host-side manager from
    // being made for that peer.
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
    auto* call = m_calls.runningCallTosslets();
    if (!call) {
        return nullptr;
    }
    const peer::PeerID peer = client->peerId();
    if (HostTossletManager* host = call->find(peer)) {
        return host;
    }
    auto made = m_hosts.makeHostManager(client);
    // A null result is not stored, so the peer's next control message tries again.
    return made ? call->add(peer, std::move(made)) : nullptr;
}

void TossletRouter::binaryMessage(const media::WebRTCClientPtr& client, const QByteArray& data)
{
    if (!client) {
        return;
    }
    const peer::PeerID peer = client->peerId();
    if (TossletManager* viewer = m_viewers.transfers(peer)) {
        // Unlike controlMessage, this only looks up the host side, so a chunk for a peer without a
        // manager is dropped.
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
    // Not an else: a peer can have both managers on the one channel, and each engine has its own
    // send loop that may be paused.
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
    if (auto* call = m_calls.runningCallTosslets()) {
        call->remove(peer);
    }
}

} // namespace vornix::transfer
