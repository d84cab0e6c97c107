#include "VornixCore/session/InkDesk.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

InkDesk::InkDesk(callflow::PeerSessionStore& peerStore, collaboration::InkManager& hostInk,
                 SharedScreenWindows& screens, const AccountService& account, const ShareState& share)
    : m_peerStore(peerStore)
    , m_router(*this)
    , m_hostInk(hostInk)
    , m_screens(screens)
    , m_account(account)
    , m_share(share)
{
}

collaboration::InkRoutingState InkDesk::state() const
{
    collaboration::InkRoutingState s;
    s.myId = m_account.currentUserId().value_or(QString());
    s.isHosting = m_share.isSharing();
    for (const auto& session : m_peerStore.all()) {
        const QString id = session->peerId().rawValue;
        if (m_screens.viewerInk(id)) {
            s.watching.insert(id);
        }
    }
    return s;
}

void InkDesk::receiveInk(const QString& senderId, const QByteArray& frame)
{
    const auto route = m_router.receiveInk(frame, senderId, state());
    // Only a stroke's first message is logged: the rest are not decoded a second time for it.
    if (!std::holds_alternative<collaboration::InkRoute::Drop>(route.value) && frame.contains("ink_begin")) {
        if (const auto message = collaboration::InkMessage::fromJSON(frame);
            message && std::holds_alternative<collaboration::InkBegin>(message->value)) {
            VUru::log(QStringLiteral("[Ink] stroke received from ") + senderId);
        }
    }
}

void InkDesk::receiveInk(const QString& senderId, const collaboration::InkMessage& message, const QByteArray& frame)
{
    const auto route = m_router.receiveInk(message, frame, senderId, state());
    if (!std::holds_alternative<collaboration::InkRoute::Drop>(route.value)
        && std::holds_alternative<collaboration::InkBegin>(message.value)) {
        VUru::log(QStringLiteral("[Ink] stroke received from ") + senderId);
    }
}

void InkDesk::receiveClick(const QByteArray& frame)
{
    m_router.receiveClick(frame, state());
}

collaboration::InkManager* InkDesk::inkManagerWatching(const QString& owner)
{
    return m_screens.viewerInk(owner);
}

collaboration::InkManager* InkDesk::hostInkManager()
{
    return &m_hostInk;
}

QStringList InkDesk::inkPeerIds()
{
    QStringList ids;
    for (const auto& session : m_peerStore.all()) {
        ids << session->peerId().rawValue;
    }
    return ids;
}

void InkDesk::sendInk(const QString& peerId, const QByteArray& frame)
{
    if (const auto session = m_peerStore.session(peerId); session && session->client()) {
        session->client()->sendInkData(frame);
    }
}

void InkDesk::showClick(const QString& owner, const collaboration::ClickMessage& click)
{
    m_screens.showClick(owner, click);
}

} // namespace vornix::session
