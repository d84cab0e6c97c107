#pragma once
// What one call's event log keeps, so that a peer cannot grow it without bound. A peer's repeat of
// the state it last reported (the same mute state, the same screen size) is no event, and the same
// signalling or warning event again straight after itself is counted rather than kept. The log
// holds at most maxEvents events and maxBytes of encoded events; past that, events are counted by
// kind. Events a peer's messages make (received signalling, its screen size, its mute, clipboard it
// sent: anything "received" or "remote") have their own share of the bound, peerShare of it, and
// this side's own events the rest: a peer flooding the call cannot crowd out what this side did.
// The note says what was held back.
//
// Pure; the session event logger keeps one per session on its queue.
#include "VornixCore/json/JsonCoding.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::events {

class SessionEventBudget {
public:
    static constexpr std::size_t maxEvents = 10000;
    static constexpr std::size_t maxBytes = 8u * 1024 * 1024;
    // The peers' share of both bounds, in percent; this side's own events have the rest.
    static constexpr std::size_t peerSharePercent = 40;
    static constexpr std::size_t maxPeerEvents = maxEvents * peerSharePercent / 100;
    static constexpr std::size_t maxPeerBytes = maxBytes / 100 * peerSharePercent;

    // Whether an event of `kind` with these fields was made by a peer's message.
    static bool isPeerEvent(std::string_view kind, const json::Json& fields);

    enum class Verdict { keep, repeat, overBound };

    // One event about to be kept: its kind's key, its encoded fields (the "event" member of its
    // encoding), its peer and the size of its whole encoding.
    Verdict admit(std::string_view kind, const json::Json& fields, const std::optional<QString>& peerId,
                  std::size_t encodedBytes);
    // An event kept whatever the bound (the session's own start, end and this note).
    void admitAlways(std::size_t encodedBytes);

    // "N repeats not kept (kind N, ...); N events past the bound of ... (kind N, ...)", or none
    // when nothing was held back.
    std::optional<QString> note() const;

    void reset() { *this = SessionEventBudget(); }

private:
    struct Share {
        std::size_t events = 0;
        std::size_t bytes = 0;
    };
    Share m_own;
    Share m_peer;
    std::map<std::string, std::string> m_lastState; // kind and peer → fields, for the state kinds
    std::string m_lastKept;                         // kind, peer and fields of the last kept event
    std::map<std::string, std::uint64_t> m_repeats;
    std::map<std::string, std::uint64_t> m_overBound;
};

} // namespace vornix::events
