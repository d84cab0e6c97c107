#pragma once
// Where a peer's file-transfer traffic goes: to the transfer manager of the viewer window that
// shows that peer, else to the peer's host-side manager, made on the peer's first control message
// (never for a chunk) and kept in the running call's CallTossletHosts until the peer leaves or the
// call goes. The session controller calls this on the main thread for every event of a peer's
// "tosslet" channel.
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/transfer/TossletManagers.h"

#include <QByteArray>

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

// One call's host-side transfer managers, one per peer. The call owns it: when it goes, every
// manager still in it ends (its transfers close, its prompts are dismissed), so the next call starts
// with none. Main thread only.
class CallTossletHosts {
public:
    CallTossletHosts() = default;
    ~CallTossletHosts();
    CallTossletHosts(const CallTossletHosts&) = delete;
    CallTossletHosts& operator=(const CallTossletHosts&) = delete;

    HostTossletManager* find(const peer::PeerID& peer) const;
    HostTossletManager* add(const peer::PeerID& peer, std::unique_ptr<HostTossletManager> host);
    // The peer left the call: its manager ends and goes.
    void remove(const peer::PeerID& peer);

private:
    std::map<peer::PeerID, std::unique_ptr<HostTossletManager>> m_hosts;
};

// Where the router finds the running call's host-side managers: none between calls.
class RunningCallTosslets {
public:
    virtual ~RunningCallTosslets() = default;

    virtual CallTossletHosts* runningCallTosslets() const = 0;
};

// Makes a peer's host-side transfer manager on its first control message (the session's room desk);
// none when none can be made.
class HostTossletMaker {
public:
    virtual ~HostTossletMaker() = default;

    virtual std::unique_ptr<HostTossletManager> makeHostManager(const media::WebRTCClientPtr& client) = 0;
};

class TossletRouter {
public:
    TossletRouter(HostTossletMaker& hosts, const ViewerTransfers& viewers, const RunningCallTosslets& calls);

    void controlMessage(const media::WebRTCClientPtr& client, const QByteArray& data);
    void binaryMessage(const media::WebRTCClientPtr& client, const QByteArray& data);
    void bufferAmountChanged(const media::WebRTCClientPtr& client);
    // The channel closed: transfers end and their views go; the managers stay.
    void channelClosed(const media::WebRTCClientPtr& client);
    // The peer left the call: its host-side manager ends and goes.
    void peerRemoved(const peer::PeerID& peer);

    // The running call's manager of the peer; none between calls.
    HostTossletManager* hostManager(const peer::PeerID& peer) const;
    // The client's peer's host-side manager, made when it has none; none when none can be made or
    // no call runs.
    HostTossletManager* makeHostManagerIfNeeded(const media::WebRTCClientPtr& client);

private:
    HostTossletMaker& m_hosts;
    const ViewerTransfers& m_viewers;
    const RunningCallTosslets& m_calls;
};

} // namespace vornix::transfer
