/*
 * Turns each presence list into a decision about the current call, chosen by the call's state at
 * that moment. An unanswered invitation is dropped at once, a connecting call is reported to the
 * call flow, and a connected call goes through two steps: scheduleOfflineConfirmation starts or
 * cancels a grace timer for a peer, and confirmPresenceOffline judges afresh when that timer
 * fires. The timer is kept in the peer's session, so it is the state both steps share from one
 * list to the next.
 */
#include "VornixCore/session/PresenceWatch.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"

#include <QStringList>

#include <algorithm>

namespace vornix::session {

namespace {
void print(const QString& line)
{
    platform::Log::print(line);
}
} // namespace

PresenceWatch::PresenceWatch(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                             callflow::PresenceManager& presence, CallSounds& sounds, CallWindows& windows,
                             CallEnder& ender, ServerLink& server, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_presence(presence)
    , m_sounds(sounds)
    , m_windows(windows)
    , m_clock(clock)
    , m_scheduler(clock)
    , m_ender(ender)
    , m_server(server)
{
}

// The list is taken as the whole set of users online, so a peer missing from it counts as offline.
// An entry without an id is left out of that set.
void PresenceWatch::handlePresence(const QList<signaling::PresenceUser>& users)
{
    print(QStringLiteral("[Session] Presence update: %1 users online").arg(users.size()));
    // Applied before the decisions, because the contact name and the friends list read below come
    // from this manager.
    m_presence.applyPresence(users);
    std::set<QString> online;
    for (const auto& user : users) {
        if (user.contains(QStringLiteral("id"))) {
            online.insert(user.value(QStringLiteral("id")));
        }
    }
    const auto& state = m_callFlow.callState();
    if (state.isInviting() && online.count(state.peerId()) == 0) {
        // The id and name are copied before reset(), since `state` may refer to the machine's own
        // state and the window call runs later, when these locals are gone.
        const QString id = state.peerId();
        const QString name = m_presence.contactName(id).value_or(QStringLiteral("They"));
        print(QStringLiteral("[Session] Invite target %1 went offline — cancelling").arg(id));
        m_sounds.stopRinging();
        m_callFlow.reset(std::nullopt);
        later(m_clock, m_alive, [this, name, id] { m_windows.showWentOffline(name, id); });
        return;
    }
    if (state.kind() == callflow::CallState::Kind::connected) {
        scheduleOfflineConfirmation(online);
    }
    // A contact who vanished while the call was still connecting will not connect.
    const auto& primary = m_callFlow.primaryPeerId();
    const auto& friends = m_presence.allFriends();
    // Only the primary peer is judged, and only when it is on the friends list; absence of someone
    // who is not a contact does not stop the connection attempt.
    if (state.kind() == callflow::CallState::Kind::connecting && primary && online.count(*primary) == 0
        && std::any_of(friends.begin(), friends.end(), [&](const callflow::Friend& f) { return f.id == *primary; })) {
        m_callFlow.connectingPeerWentOffline(*primary);
    }
}

void PresenceWatch::contactsUpdated()
{
    print(QStringLiteral("[Session] Contacts updated — re-fetching friends list"));
    m_server.refreshFriendsList();
}

// Works in two passes: peers back online lose their pending timer, then absent ones without a
// timer get one. For example, a peer missing at 0 s and 5 s is judged at 15 s; if it is listed at
// 10 s and missing again at 12 s, the new grace ends at 27 s.
void PresenceWatch::scheduleOfflineConfirmation(const std::set<QString>& onlineIds)
{
    for (const auto& id : onlineIds) {
        const auto session = m_peerStore.session(id);
        if (session && session->presenceOfflineTimer) {
            callflow::cancelWork(session->presenceOfflineTimer);
            VUru::log(
                QStringLiteral("[Session] presence-online: %1 returned within grace — cancelling pending teardown")
                    .arg(id));
        }
    }
    QStringList selected;
    for (const auto& id : m_peerStore.peerIds()) {
        const auto session = m_peerStore.session(id);
        const auto identity = session ? session->identity : callflow::PeerIdentity::unknown();
        // Only desktop peers get a timer. A peer id without a session is judged with the unknown
        // identity.
        if (identity.client != callflow::PeerClientKind::mac || onlineIds.count(id) > 0) {
            continue;
        }
        if (session && session->presenceOfflineTimer) {
            continue; // a running grace is not restarted
        }
        selected << id;
    }
    if (selected.isEmpty()) {
        return;
    }
    const QStringList online(onlineIds.begin(), onlineIds.end()); // ascending
    for (const auto& id : selected) {
        VUru::log(
            QStringLiteral("[Session] presence-offline-pending: %1 dropped — 15.0s grace before teardown (peers=%2 "
                           "onlineNow=[%3])")
                .arg(id)
                .arg(m_peerStore.count())
                .arg(online.join(QLatin1Char(','))));
        // The scheduled work may come due after this object is gone, so it checks the token before
        // touching `this`.
        std::weak_ptr<int> alive = m_alive;
        auto work = m_scheduler.schedule(grace, [this, alive, id] {
            if (!alive.expired()) {
                confirmPresenceOffline(id);
            }
        });
        // Keeping the work in the session is what lets the next list cancel it or see that a grace
        // is already running.
        if (const auto session = m_peerStore.session(id)) {
            session->presenceOfflineTimer = work;
        }
    }
}

void PresenceWatch::confirmPresenceOffline(const QString& peerId)
{
    const auto session = m_peerStore.session(peerId);
    if (session) {
        // Cleared before any outcome, because scheduling skips a peer that still has a timer. A
        // peer spared below can then get a new grace from the next list that lacks it.
        session->presenceOfflineTimer.reset();
    }
    // The client kind is checked again, since the session's identity can have changed while the
    // grace ran.
    if (session && session->identity.client == callflow::PeerClientKind::web) {
        VUru::log(
            QStringLiteral("[Session] presence-offline-confirmed: %1 is a browser — not judged by presence, no-op")
                .arg(peerId));
        return;
    }
    if (session && m_callFlow.callState().kind() == callflow::CallState::Kind::connected) {
        if (!session->iceDisconnected) {
            VUru::log(
                QStringLiteral("[Session] presence-offline-confirmed: %1 absent from presence but transport still "
                               "connected — media alive, NOT tearing down (signaling-only drop)")
                    .arg(peerId));
            VUru::log(QStringLiteral("[E2E] presenceOfflineSuppressed peer=") + peerId);
            return;
        }
        // An empty contact name counts as none; then comes the introduced name, then a fixed
        // phrase. It is settled before the teardown because the window needs it afterwards.
        QString name = m_presence.contactName(peerId).value_or(QString());
        if (name.isEmpty()) {
            name = session->identity.name.value_or(QStringLiteral("Your call partner"));
        }
        // Counted while this peer is still in the store, so 1 means it is the last one. With 3
        // peers only this one is ended and the call goes on with 2; with 1 the whole session ends.
        const int n = m_peerStore.count();
        VUru::log(QStringLiteral("[Session] presence-offline-confirmed: %1 still offline after grace (ICE also down) — "
                                 "tearing down (allGone=%2)")
                      .arg(peerId, n == 1 ? QStringLiteral("true") : QStringLiteral("false")));
        if (n != 1) {
            m_callFlow.handleCallEnd(peerId, std::nullopt);
            return;
        }
        m_ender.endSession(QStringLiteral("peer_presence_offline"), std::nullopt);
        later(m_clock, m_alive, [this, name, peerId] { m_windows.showConnectionLost(name, peerId); });
        return;
    }
    // Reached when the session was removed or the call is no longer connected by the time the
    // timer fires.
    VUru::log(
        QStringLiteral("[Session] presence-offline-confirmed: %1 — state changed during grace, no-op").arg(peerId));
}

} // namespace vornix::session
