#pragma once
// Where a peer's file-transfer traffic goes: to the transfer manager of the viewer window that
// shows that peer, else to the peer's host-side manager, made on the peer's first control message
// (never for a chunk) and kept until the peer leaves or the call ends. The session controller
// calls this on the main thread for every event of a peer's "tosslet" channel.
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/transfer/TossletManagers.h"

#include <QByteArray>

#include <functional>
#include <map>
#include <memory>

namespace vornix::transfer {

// The transfer managers of the viewer windows (the interface module's windows implement it).
class ViewerTransfers {
public:
    virtual ~ViewerTransfers() = default;

    // The manager of the viewer window showing the peer; none while no such window is open.
    virtual TossletManager* transfers(const peer::PeerID& peer) const = 0;
};

class TossletRouter {
public:
    using HostFactory = std::function<std::unique_ptr<HostTossletManager>(const media::WebRTCClientPtr& client)>;

    TossletRouter(HostFactory makeHost, const ViewerTransfers& viewers);

    void controlMessage(const media::WebRTCClientPtr& client, const QByteArray& data);
    void binaryMessage(const media::WebRTCClientPtr& client, const QByteArray& data);
    void bufferAmountChanged(const media::WebRTCClientPtr& client);
    // The channel closed: transfers end and their views go; the managers stay.
    void channelClosed(const media::WebRTCClientPtr& client);
    // The peer left the call: its host-side manager ends and goes.
    void peerRemoved(const peer::PeerID& peer);
    // The call ended: every host-side manager ends and goes.
    void callEnded();

    HostTossletManager* hostManager(const peer::PeerID& peer) const;
    // The client's peer's host-side manager, made when it has none; none when none can be made.
    HostTossletManager* makeHostManagerIfNeeded(const media::WebRTCClientPtr& client);

private:
    HostFactory m_makeHost;
    const ViewerTransfers& m_viewers;
    std::map<peer::PeerID, std::unique_ptr<HostTossletManager>> m_hosts;
};

} // namespace vornix::transfer
