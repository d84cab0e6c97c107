/*
 * Turns relay observations into decisions and log text. RelayHysteresis and RelayPairLog keep
 * state between calls, so each needs its own instance per connection, while the RelayTrace
 * functions only format or count. The caller should pass a committed value back as `current`, or
 * the same change is counted afresh.
 */
#include "VornixCore/media/RelayPolicy.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/events/TestModeConfig.h"

namespace vornix::media {

RelayHysteresis::Result RelayHysteresis::update(bool observed, bool current, bool isFirstPoll)
{
    const bool hadObserved = hasObserved;
    hasObserved = true;
    auto commit = [this](bool value) -> Result {
        pendingState.reset();
        pendingCount = 0;
        return value;
    };
    // A poll that agrees with the shown state wipes the pending count, so only an unbroken run
    // commits.
    if (observed == current) {
        pendingState.reset();
        pendingCount = 0;
        return std::nullopt;
    }
    if (isFirstPoll || !hadObserved) {
        return commit(observed);
    }
    // An empty pendingState equals neither true nor false, so a new run starts below. With
    // threshold 3 and current false, true polls count 1, 2, then commit on the third.
    if (pendingState == observed) {
        ++pendingCount;
        return pendingCount < m_threshold ? Result{} : commit(observed);
    }
    pendingState = observed;
    pendingCount = 1;
    return m_threshold > 1 ? Result{} : commit(observed);
}

namespace RelayTrace {

int relayURICount(const QStringList& urls)
{
    int n = 0;
    for (const auto& url : urls) {
        const QString lower = url.toLower();
        if (lower.startsWith(QLatin1String("turn:")) || lower.startsWith(QLatin1String("turns:"))) {
            ++n;
        }
    }
    return n;
}

QString iceConfig(int turnURIs)
{
    return QStringLiteral("[E2E] iceConfig turnUris=%1").arg(turnURIs);
}

QString candidatePair(const QString& local, const QString& remote, const QString& proto)
{
    return QStringLiteral("[E2E] candidate-pair local=") + local + QStringLiteral(" remote=") + remote
           + QStringLiteral(" proto=") + proto;
}

QString sessionMetric(const QString& peerId, bool relayed)
{
    return QStringLiteral("[E2E] sessionMetric peer=") + peerId + QStringLiteral(" relayed=")
           + (relayed ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace RelayTrace

std::optional<QString> RelayPairLog::lineIfChanged(const QString& local, const QString& remote, const QString& proto)
{
    QString line = RelayTrace::candidatePair(local, remote, proto);
    // An empty `last` never matches, so the first pair is returned; pairs A, A, B, A give three
    // lines.
    if (last == line) {
        return std::nullopt;
    }
    last = line;
    return line;
}

bool RelaySetting::isRelayForced()
{
    // Either source is enough; a false user default does not cancel the test mode.
    return platform::UserDefaults::standard().boolValue(forceRelayKey)
           || events::TestModeConfig::shared().forcesRelay();
}

} // namespace vornix::media
