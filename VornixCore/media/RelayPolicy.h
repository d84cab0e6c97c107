#pragma once
// When a change between a relayed and a direct connection is believed, and the relay lines that
// automated runs read (their wording is part of that interface).
#include <QString>
#include <QStringList>

#include <optional>

namespace vornix::media {

enum class IceTransportPolicy { all, relay };

// Believes a relayed/direct change only after `threshold` consecutive polls show it. One per peer
// connection, used on that connection's statistics path.
struct RelayHysteresis {
    // No change (nullopt), or a commit of the new relayed value.
    using Result = std::optional<bool>;

    explicit RelayHysteresis(int threshold = 3) : m_threshold(threshold) {}

    std::optional<bool> pendingState;
    int pendingCount = 0;
    bool hasObserved = false;

    // observed: this poll's selected pair is relayed; current: the relayed state now shown.
    Result update(bool observed, bool current, bool isFirstPoll);

private:
    int m_threshold;
};

namespace RelayTrace {
inline const QString relayForced = QStringLiteral("[E2E] relay-forced");

// URLs whose scheme is "turn:" or "turns:", in any letter case.
int relayURICount(const QStringList& urls);
QString iceConfig(int turnURIs);
QString candidatePair(const QString& local, const QString& remote, const QString& proto);
QString sessionMetric(const QString& peerId, bool relayed);
constexpr IceTransportPolicy transportPolicy(bool forceRelay)
{
    return forceRelay ? IceTransportPolicy::relay : IceTransportPolicy::all;
}
} // namespace RelayTrace

// The relay-only setting: a peer connection made while it is on gathers and uses only relay
// candidates, so the call goes through the TURN server whatever paths exist (a user on a network
// that must not see the peer's address, or a run that tests the relayed path). Off by default.
// An automated run turns it on with "--force-relay" or VORNIX_FORCE_RELAY=1 (events::TestModeConfig).
namespace RelaySetting {
inline const QString forceRelayKey = QStringLiteral("vornix.relay.forceRelay"); // user default (Bool)
// Read at each peer connection's set-up, so a change holds from the next connection on.
bool isRelayForced();
} // namespace RelaySetting

// Hands out each distinct selected candidate pair's line once (a return to an earlier pair is
// logged again).
struct RelayPairLog {
    std::optional<QString> last;

    std::optional<QString> lineIfChanged(const QString& local, const QString& remote, const QString& proto);
};

} // namespace vornix::media
