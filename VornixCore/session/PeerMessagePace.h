#pragma once
// What a peer's control, latency and clipboard messages (and its new offers) may cost: per peer and
// per kind of message, a stated policy, so that no burst at a channel's rate makes the main thread
// do more than a bounded amount of work. Two policies:
//  - coalesce: the first message is acted on at once; messages within the following interval
//    replace one another, and only the last is acted on when the interval ends (screen info once a
//    second, sharing status and mute twice a second: a peer flipping its share does not open and
//    close the viewer window per message, and a changing screen size does not restart the capture
//    per message; clipboard content twice a second: a burst takes the system clipboard at once and
//    then once an interval, for its last content; a host's new offer on a connection it has every
//    two seconds: each re-makes the whole connection, and the last one sent is the host's own);
//  - drop: at most `burst` messages per interval are acted on, the rest dropped (renegotiation
//    requests, which re-make a connection).
// The first message of each peer and kind not acted on at once gets a log line.
// Main thread only; held work dies with the object and with forget()/clear().
#include "Platform/Clock.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace vornix::session {

class PeerMessagePace {
public:
    enum class Kind {
        screenInfo,
        sharingStatus,
        muteStatus,
        controlPermission,
        controlRequest,
        renegotiation,
        clipboardContent,
        offer,
        count
    };
    enum class Policy { coalesce, drop };
    struct Rule {
        Policy policy;
        double interval; // seconds
        int burst;       // drop: messages acted on per interval
    };
    static Rule ruleOf(Kind kind);
    static const char* nameOf(Kind kind);

    explicit PeerMessagePace(platform::Clock& clock) : m_clock(clock) {}
    PeerMessagePace(const PeerMessagePace&) = delete;
    PeerMessagePace& operator=(const PeerMessagePace&) = delete;

    // A message of `kind` from `peerId` whose effect is `apply`. Coalesced kinds run `apply` now or
    // hold it (replacing the one held) for the end of the interval; dropped kinds run it now or
    // never. True when it ran now.
    bool offer(const QString& peerId, Kind kind, std::function<void()> apply);

private:
    struct Lane {
        double windowStart = -1e18;
        int inWindow = 0;
        std::function<void()> held;
        platform::Timer timer;
        bool logged = false;
    };
    Lane& lane(const QString& peerId, Kind kind);
    void runHeld(const QString& peerId, Kind kind);

    platform::Clock& m_clock;
    std::map<std::pair<QString, int>, Lane> m_lanes;
};

} // namespace vornix::session
