#include "VornixCore/session/InkDesk.h"

#include "Platform/RequiredParts.h"
#include "VornixCore/events/VUru.h"

namespace vornix::session {

InkDesk::InkDesk(callflow::PeerSessionStore& peerStore, Parts parts) : m_peerStore(peerStore), m_router(*this)
{
    platform::RequiredParts("InkDesk")
        .need("hostInkManager", parts.hostInkManager)
        .need("viewerInk", parts.viewerInk)
        .need("showClick", parts.showClick)
        .need("myId", parts.myId)
        .need("isHosting", parts.isHosting);
    m_parts = std::move(parts);
}

collaboration::InkRoutingState InkDesk::state() const
{
    collaboration::InkRoutingState s;
    s.myId = m_parts.myId().value_or(QString());
    s.isHosting = m_parts.isHosting();
    for (const auto& session : m_peerStore.all()) {
        const QString id = session->peerId().rawValue;
        if (m_parts.viewerInk(id)) {
            s.watching.insert(id);
        }
    }
    return s;
}

void InkDesk::receiveInk(const QString& senderId, const QByteArray& frame)
{
    const auto route = m_router.receiveInk(frame, senderId, state());
    if (!std::holds_alternative<collaboration::InkRoute::Drop>(route.value)) {
        if (const auto message = collaboration::InkMessage::fromJSON(frame);
            message && std::holds_alternative<collaboration::InkBegin>(message->value)) {
            VUru::log(QStringLiteral("[Ink] stroke received from ") + senderId);
        }
    }
}

void InkDesk::receiveClick(const QByteArray& frame)
{
    m_router.receiveClick(frame, state());
}

collaboration::InkManager* InkDesk::inkManagerWatching(const QString& owner)
{
    return m_parts.viewerInk(owner);
}

collaboration::InkManager* InkDesk::hostInkManager()
{
    return m_parts.hostInkManager();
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
    m_parts.showClick(owner, click);
}

} // namespace vornix::session
