#include "VornixCore/session/InkDesk.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

collaboration::InkRoutingState InkDesk::state() const
{
    collaboration::InkRoutingState s;
    s.myId = m_hooks.myId ? m_hooks.myId().value_or(QString()) : QString();
    s.isHosting = m_hooks.isHosting && m_hooks.isHosting();
    for (const auto& session : m_peerStore.all()) {
        const QString id = session->peerId().rawValue;
        if (m_hooks.viewerInk && m_hooks.viewerInk(id)) {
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
    return m_hooks.viewerInk ? m_hooks.viewerInk(owner) : nullptr;
}

collaboration::InkManager* InkDesk::hostInkManager()
{
    return m_hooks.hostInkManager ? m_hooks.hostInkManager() : nullptr;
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
    if (m_hooks.showClick) {
        m_hooks.showClick(owner, click);
    }
}

} // namespace vornix::session
