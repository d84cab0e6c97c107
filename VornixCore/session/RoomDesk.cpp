/*
 * Adds contacts to a connected call and gives file transfers their sender names and host-side
 * managers. Adding asks the call flow for permission first and posts a state change only after the
 * peer was handed over. For transfers, makeHostManager builds a manager whose callbacks come back
 * here: resolveSender leads to tossletSender, which joins the peer's session identity with the
 * contact's name and avatar, and onShowToast leads to the host's notices.
 */
#include "VornixCore/session/RoomDesk.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"

namespace vornix::session {

RoomDesk::RoomDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                   callflow::PresenceManager& presence, AccountService& account, platform::NotificationCenter& center,
                   std::shared_ptr<transfer::TossletViewFactory> views, const transfer::ViewerTransfers& viewers,
                   const transfer::RunningCallTosslets& calls, HostNotices& notices, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_presence(presence)
    , m_account(account)
    , m_center(center)
    , m_views(std::move(views))
    , m_notices(notices)
    , m_clock(clock)
    , m_tosslets(*this, viewers, calls)
{
}

void RoomDesk::addPeerToRoom(const QString& userId)
{
    // The placeholder stays when the id is not among the friends, so an unknown id is still passed
    // on to the call flow as "Peer".
    QString name = QStringLiteral("Peer");
    for (const auto& f : m_presence.allFriends()) {
        if (f.id == userId) {
            name = f.name;
            break;
        }
    }
    const bool canAdd = m_callFlow.canAddPeer();
    VUru::log(QStringLiteral("[Session] addPeerToRoom invoked for %1 (%2) canAddPeerToRoom=%3")
                  .arg(userId, name, canAdd ? "true" : "false"));
    if (!canAdd) {
        VUru::log(QStringLiteral("[Session] addPeerToRoom denied — canAddPeerToRoom=false (state=%1, rackPeers=%2)")
                      .arg(m_callFlow.callState().description())
                      .arg(m_peerStore.count()));
        return;
    }
    m_callFlow.addPeerToRoom(userId, m_account.currentUserName().value_or(QStringLiteral("Unknown")), name);
    m_center.post(vornixCallStateChanged);
}

std::optional<QString> RoomDesk::contactName(const QString& userId) const
{
    return m_presence.contactName(userId);
}

transfer::TossletSender RoomDesk::tossletSender(const media::WebRTCClientProtocol& client) const
{
    const QString peerId = client.peerId().rawValue;
    // An empty id never reaches the store. The test below compares client addresses, so a replaced
    // client of the same peer gets the unknown sender, not the peer's name.
    const auto session = peerId.isEmpty() ? nullptr : m_peerStore.session(peerId);
    // Only the client the peer's session holds speaks for that peer.
    if (!session || session->client().get() != &client) {
        return transfer::TossletSender::unknown();
    }
    const auto contact = contactName(peerId);
    transfer::TossletSender sender;
    sender.label = session->identity.label(contact);
    sender.name = session->identity.displayName(contact);
    sender.peerId = peerId;
    for (const auto& f : m_presence.allFriends()) {
        if (f.id == peerId && f.avatarURL) {
            sender.avatarURL = f.avatarURL->toString();
            break;
        }
    }
    return sender;
}

std::unique_ptr<transfer::HostTossletManager> RoomDesk::makeHostManager(const media::WebRTCClientPtr& client)
{
    const QString peerId = client->peerId().rawValue;
    if (peerId.isEmpty()) {
        return nullptr;
    }
    if (!m_views) {
        // insert().second is true only the first time an id goes into the set, so a peer's second
        // offer returns nullptr without another log line.
        if (m_toldNoViews.insert(peerId).second) {
            VUru::log(QStringLiteral("[Tosslet] no transfer views — offers from %1 stay unanswered").arg(peerId));
        }
        return nullptr;
    }
    transfer::TossletManagerBase::Dependencies deps;
    deps.client = client;
    deps.views = m_views;
    deps.clock = &m_clock;
    auto manager = std::make_unique<transfer::HostTossletManager>(std::move(deps));
    manager->localUserName = m_account.currentUserName().value_or(QStringLiteral("Unknown"));
    // The callback can outlive this object, so it looks at the weak m_alive before it touches
    // this. The sender is looked up at each call and so follows later changes of contact or
    // identity.
    manager->resolveSender = [this, alive = std::weak_ptr<int>(m_alive)](
                                 const media::WebRTCClientProtocol& c) -> std::optional<transfer::TossletSender> {
        if (alive.expired()) {
            return transfer::TossletSender::unknown();
        }
        return tossletSender(c);
    };
    // A toast that comes after this object is gone is dropped without a log line.
    manager->onShowToast = [this, alive = std::weak_ptr<int>(m_alive)](const QString& text, double) {
        if (!alive.expired()) {
            VUru::log(QStringLiteral("[E2E] hostNotice text=") + text);
            m_notices.showNotice(text);
        }
    };
    return manager;
}

} // namespace vornix::session
