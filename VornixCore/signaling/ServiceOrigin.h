#pragma once
// Who may send each message type of the signalling channel. The service stamps every message it
// relays with the sender's "from"; its own messages carry none. One table says, for every channel
// message type this client knows, whether only the service sends it (presence, contact changes,
// pong, room announcements, knocks and their results, errors) or only another client does (offers,
// answers, candidates, the call messages). A message is acted on only when its stamp matches its
// type: a relayed service type was written by a user posing as the service (a contact could make
// up presence, end calls with an "offline" list or an error, announce itself into a call), and an
// unstamped peer type has no sender to judge. A type missing from the table is dropped too.
// The frame-level ActionCable types ("welcome", "ping", "confirm_subscription",
// "reject_subscription", "disconnect") never sit inside a channel message, so no relay can carry one.
#include "VornixCore/signaling/SignalingMessage.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace vornix::signaling {

struct ServiceOrigin {
    enum class Sender { service, peer };
    struct Entry {
        std::string_view type;
        Sender sender;
    };
    // Every channel message type this client acts on, once each.
    static constexpr std::array<Entry, 16> table{{
        // the service's own
        {"presence", Sender::service},
        {"contacts-updated", Sender::service},
        {"pong", Sender::service},
        {"room-peer-joined", Sender::service},
        {"room-knock", Sender::service},
        {"room-knock-resolved", Sender::service},
        {"error", Sender::service},
        // one client to another, through the relay
        {"offer", Sender::peer},
        {"answer", Sender::peer},
        {"ice-candidate", Sender::peer},
        {"call-invite", Sender::peer},
        {"call-accept", Sender::peer},
        {"call-end", Sender::peer},
        {"call-reject", Sender::peer},
        {"call-add", Sender::peer},
        {"call-cancel", Sender::peer},
    }};
    // The row of `type` (exact, case-sensitive); none for a type this client does not know.
    static std::optional<Sender> senderOf(std::string_view type);

    // Whether the object carries a relay's "from" stamp (any value, even an empty or null one).
    static bool carriesRelayStamp(const WireDict& message);

    struct Refusal {
        QString type;   // cut short: it may be peer text
        QString sender; // the stamp, cut short; empty for an unstamped message
        QString line;   // the log line
    };
    // Why the channel message `message` must be dropped, or none when it may be acted on.
    static std::optional<Refusal> refusal(const WireDict& message);
};

// One log line per sender and type: a flood of one forged type writes one line. Past `maxPairs`
// pairs only the first further refusal is written (a flood of made-up senders or types).
class RefusalLines {
public:
    static constexpr std::size_t maxPairs = 256;
    bool deservesLine(const ServiceOrigin::Refusal& refusal);
    // Refusals past the bound, none of them but the first logged.
    std::uint64_t unlogged() const { return m_unlogged; }

private:
    std::set<std::pair<QString, QString>> m_seen;
    std::uint64_t m_unlogged = 0;
};

} // namespace vornix::signaling
