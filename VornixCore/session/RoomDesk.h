#pragma once
// The room's membership as the user changes it, and what names and serves each member: adding a
// contact to a connected call, the names of participants (contact, introduced identity, "Guest"
// or "Peer"), who a file transfer comes from, and the host-side file-transfer manager of each peer, made on first use
// and kept in the running call's part (transfer::CallTossletHosts), so it goes with its peer or the call.
//
// Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <memory>
#include <optional>
#include <set>

namespace vornix::session {

class RoomDesk final : private transfer::HostTossletMaker {
public:
    // `views` draws the host's transfer prompts; without it no host-side manager is made and a
    // peer's offers stay unanswered (logged once per peer). `viewers` finds the transfer manager
    // of the viewer window showing a peer; `calls` holds the running call's host-side managers. The
    // managers' delayed work runs on `clock`.
    RoomDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
             callflow::PresenceManager& presence, AccountService& account, platform::NotificationCenter& center,
             std::shared_ptr<transfer::TossletViewFactory> views, const transfer::ViewerTransfers& viewers,
             const transfer::RunningCallTosslets& calls, HostNotices& notices, platform::Clock& clock);

    // The popover's add-to-call control of an online contact; denied (and only logged) unless the
    // call flow can add a peer now.
    void addPeerToRoom(const QString& userId);

    // The name of the user's contact with that id.
    std::optional<QString> contactName(const QString& userId) const;
    // Who a transfer on `client` comes from; "Someone" for a client without a session.
    transfer::TossletSender tossletSender(const media::WebRTCClientProtocol& client) const;

    // Where the "tosslet" channel's traffic of every peer goes.
    transfer::TossletRouter& tosslets() { return m_tosslets; }

    // The peer left the room: its transfers fail and its manager goes.
    void peerRemoved(const QString& peerId) { m_tosslets.peerRemoved(peer::PeerID(peerId)); }

private:
    // The router's maker of a peer's host-side manager.
    std::unique_ptr<transfer::HostTossletManager> makeHostManager(const media::WebRTCClientPtr& client) override;

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    AccountService& m_account;
    platform::NotificationCenter& m_center;
    std::shared_ptr<transfer::TossletViewFactory> m_views;
    HostNotices& m_notices;
    platform::Clock& m_clock;
    std::set<QString> m_toldNoViews; // peers whose offers were found without views, told once
    transfer::TossletRouter m_tosslets;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
