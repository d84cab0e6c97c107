#include "VornixCore/callflow/FirstCallClaimer.h"

#include "VornixCore/events/VUru.h"

#include <array>

namespace vornix::callflow {

namespace {
constexpr std::array<const char*, 6> kSkipNames = {"unknown",   "not-pending", "settled",
                                                   "in-flight", "not-first",   "claim-failed"};
}

FirstCallClaimer::FirstCallClaimer(FirstCallClaim& claim) : m_claim(claim) {}

QString FirstCallClaimer::rawValue(Skip skip)
{
    return QString::fromLatin1(kSkipNames.at(static_cast<std::size_t>(skip)));
}

QCoro::Task<FirstCallClaimer::Outcome> FirstCallClaimer::callConnected(QString userId, std::optional<bool> pending)
{
    if (!pending) {
        co_return Outcome::skipped(Skip::unknown);
    }
    if (!*pending) {
        co_return Outcome::skipped(Skip::notPending);
    }
    if (m_settledUserIds.count(userId) > 0) {
        co_return Outcome::skipped(Skip::settled);
    }
    if (m_inFlightUserIds.count(userId) > 0) {
        co_return Outcome::skipped(Skip::inFlight);
    }
    m_inFlightUserIds.insert(userId);
    // The claimer can go (with its controller) while the request is out: the claim's owner keeps the
    // claim, and the frame touches no member of the claimer once it is gone.
    const std::weak_ptr<int> alive = m_alive;
    std::optional<bool> first;
    QString failure;
    try {
        first = co_await m_claim.claimFirstCall();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (alive.expired()) {
        co_return Outcome::skipped(Skip::claimFailed);
    }
    m_inFlightUserIds.erase(userId);
    if (!first) {
        // Not settled: the next connected call asks again.
        VUru::log(QStringLiteral("[FirstCall] claim failed: ") + failure);
        co_return Outcome::skipped(Skip::claimFailed);
    }
    m_settledUserIds.insert(userId);
    co_return *first ? Outcome::celebrating() : Outcome::skipped(Skip::notFirst);
}

} // namespace vornix::callflow
