#pragma once
// Decides whether a connected call is the user's very first one: asks the account service, at most
// once at a time per user and until it has an answer, and says why it did not celebrate.
// Main thread only.
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace vornix::callflow {

// The account service's answer: whether this call was the user's first. A failed request throws
// (any std::exception; its text is logged). Its owner keeps it for as long as any claimer it was
// given to may still be waiting on it.
class FirstCallClaim {
public:
    virtual ~FirstCallClaim() = default;

    virtual QCoro::Task<bool> claimFirstCall() = 0;
};

class FirstCallClaimer {
public:
    enum class Skip { unknown, notPending, settled, inFlight, notFirst, claimFailed };

    struct Outcome {
        bool celebrate = false;
        Skip skip = Skip::unknown; // meaningful only when not celebrating

        static Outcome celebrating() { return {true, Skip::unknown}; }
        static Outcome skipped(Skip reason) { return {false, reason}; }
        friend bool operator==(const Outcome& a, const Outcome& b)
        {
            return a.celebrate == b.celebrate && (a.celebrate || a.skip == b.skip);
        }
    };

    explicit FirstCallClaimer(FirstCallClaim& claim);

    // pending: the profile's "first call pending" flag, absent when the service did not say.
    QCoro::Task<Outcome> callConnected(QString userId, std::optional<bool> pending);

    static QString rawValue(Skip skip);

private:
    FirstCallClaim& m_claim;
    std::set<QString> m_settledUserIds;
    std::set<QString> m_inFlightUserIds;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // requests in flight hold it weakly
};

} // namespace vornix::callflow
