/*
 * Takes the ink and clicks received from peers and hands them to the router with a snapshot of the
 * current state. The router in turn uses this object as its target, to find ink managers, list
 * peers, send frames on and show clicks. The keys for lines written once a call are kept with the
 * running call's channels, so they start afresh with the next call.
 */
#include "VornixCore/session/InkDesk.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

// The router receives *this before the members declared after it are set, so its constructor must
// not call back into this object.
InkDesk::InkDesk(callflow::PeerSessionStore& peerStore, collaboration::InkManager& hostInk,
                 SharedScreenWindows& screens, const AccountService& account, const ShareState& share,
                 const RunningCallChannels& calls)
    : m_peerStore(peerStore)
    , m_router(*this)
    , m_hostInk(hostInk)
    , m_screens(screens)
    , m_account(account)
    , m_share(share)
    , m_calls(calls)
{
}

namespace {

QString routeText(const collaboration::InkRoute& route)
{
    if (const auto* watching = std::get_if<collaboration::InkRoute::Watching>(&route.value)) {
        return QStringLiteral("watching owner=") + watching->owner;
    }
    return std::holds_alternative<collaboration::InkRoute::MyScreen>(route.value) ? QStringLiteral("myScreen")
                                                                                  : QStringLiteral("drop");
}

} // namespace

void InkDesk::logOncePerCall(const QString& key, const QString& line)
{
    if (CallChannels* call = m_calls.current(); call && call->firstInCall(key)) {
        VUru::log(line);
    }
}

// Built anew for every frame. A peer counts as watched while its screen has a viewer ink manager,
// so opening or closing a window affects the next frame without any bookkeeping.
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

void InkDesk::receiveInk(const QString& senderId, const collaboration::InkMessage& message, const QByteArray& frame)
{
    logOncePerCall(QStringLiteral("drawing ") + senderId, QStringLiteral("[E2E] drawingReceived from=") + senderId);
    const auto route = m_router.receiveInk(message, frame, senderId, state());
    const QString text = routeText(route);
    // The route is part of the key: sender "u1" logs "route u1 myScreen" once, and a later drop
    // makes a new key and one more line.
    logOncePerCall(QStringLiteral("route ") + senderId + QLatin1Char(' ') + text,
                   QStringLiteral("[E2E] inkRouted from=") + senderId + QStringLiteral(" route=") + text);
    // Only the message that begins a stroke is logged, not each one that follows, and nothing is
    // written for dropped ink.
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
    // Not null even when nothing is shared; the router learns about sharing from isHosting in
    // state().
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
    // A listed peer may have no session or no client; the frame is then skipped for that peer
    // alone.
    if (const auto session = m_peerStore.session(peerId); session && session->client()) {
        session->client()->sendInkData(frame);
    }
}

void InkDesk::showClick(const QString& owner, const collaboration::ClickMessage& click)
{
    m_screens.showClick(owner, click);
}

} // namespace vornix::session
