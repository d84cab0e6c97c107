/*
 * Decides, for each pair of peer and message kind, whether a message's effect runs now, waits on a
 * timer or is discarded. offer counts the effects run in the lane's current window; a coalesced
 * message beyond that count is stored in held, and runHeld runs it when the timer fires.
 */
#include "VornixCore/session/PeerMessagePace.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

PeerMessagePace::Rule PeerMessagePace::ruleOf(Kind kind)
{
    switch (kind) {
    case Kind::screenInfo: return {Policy::coalesce, 1.0, 1};
    case Kind::sharingStatus: return {Policy::coalesce, 0.5, 1};
    case Kind::muteStatus: return {Policy::coalesce, 0.5, 1};
    case Kind::controlPermission: return {Policy::coalesce, 0.5, 1};
    case Kind::controlRequest: return {Policy::coalesce, 0.5, 1};
    case Kind::renegotiation: return {Policy::drop, 10.0, 3};
    case Kind::clipboardContent: return {Policy::coalesce, 0.5, 1};
    case Kind::offer: return {Policy::coalesce, 2.0, 1};
    case Kind::count: break;
    }
    return {Policy::drop, 1.0, 1};
}

const char* PeerMessagePace::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::screenInfo: return "viewer-screen-info";
    case Kind::sharingStatus: return "sharing-status";
    case Kind::muteStatus: return "mute-status";
    case Kind::controlPermission: return "remote-control-permission";
    case Kind::controlRequest: return "remote-control request";
    case Kind::renegotiation: return "request-renegotiation";
    case Kind::clipboardContent: return "clipboard content";
    case Kind::offer: return "offer";
    case Kind::count: break;
    }
    return "?";
}

PeerMessagePace::Lane& PeerMessagePace::lane(const QString& peerId, Kind kind)
{
    return m_lanes[{peerId, static_cast<int>(kind)}];
}

bool PeerMessagePace::offer(const QString& peerId, Kind kind, std::function<void()> apply)
{
    const Rule rule = ruleOf(kind);
    const double now = m_clock.monotonicSeconds();
    Lane& l = lane(peerId, kind);
    // A lane starts with windowStart at -1e18, so its first message opens a window. While
    // something is held no window opens here, even if the interval is over and the timer is late:
    // a newer message then replaces the held one instead of overtaking it.
    if (now - l.windowStart >= rule.interval && !l.held) {
        l.windowStart = now;
        l.inWindow = 0;
    }
    if (l.inWindow < rule.burst && !l.held) {
        ++l.inWindow;
        apply();
        return true;
    }
    if (!l.logged) {
        l.logged = true;
        VUru::log(
            QStringLiteral("[Session] %1 from %2 paced: %3 (further ones not logged)")
                .arg(QLatin1String(nameOf(kind)), peerId.left(64),
                     rule.policy == Policy::coalesce
                         ? QStringLiteral("only the last of each %1 s is acted on").arg(rule.interval)
                         : QStringLiteral("at most %1 per %2 s, the rest dropped").arg(rule.burst).arg(rule.interval)));
    }
    // With 3 per 10 s, requests at 0, 1 and 2 s run, those from 3 s on are dropped, and one at 10
    // s opens a new window.
    if (rule.policy == Policy::drop) {
        return false;
    }
    const bool armed = l.held != nullptr;
    l.held = std::move(apply);
    if (!armed) {
        // A window opened at 10.0 with a 0.5 s interval and a message at 10.2 gives a 0.3 s timer.
        // Later messages swap the held effect but keep that deadline, so a steady stream cannot
        // postpone it.
        const double due = std::max(0.0, l.windowStart + rule.interval - now);
        l.timer = m_clock.singleShot(platform::fromSeconds(due), [this, peerId, kind] { runHeld(peerId, kind); });
    }
    return false;
}

void PeerMessagePace::runHeld(const QString& peerId, Kind kind)
{
    const auto it = m_lanes.find({peerId, static_cast<int>(kind)});
    if (it == m_lanes.end() || !it->second.held) {
        return;
    }
    Lane& l = it->second;
    // Emptied before the effect runs, so a message arriving from inside it finds nothing held.
    auto apply = std::move(l.held);
    l.held = nullptr;
    // The held message opens the next window, so a steady flood is acted on once per interval.
    l.windowStart = m_clock.monotonicSeconds();
    l.inWindow = 1;
    apply();
}

} // namespace vornix::session
