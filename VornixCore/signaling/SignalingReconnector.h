#pragma once
// Opening the connection again after a loss: each attempt waits as the back-off says, and the
// back-off starts over once a subscription has stayed up for `stableAfter` seconds.
// Main thread only; its timers die with it.
#include "Platform/Clock.h"

#include <QObject>
#include <QString>

namespace vornix::signaling {

// Back-off state: waits 1, 2, 4, 8, 16, 30, 30, ... seconds; after `reportAfterAttempts` it stays
// at `maxDelay` and the run of failures is reported once.
struct ReconnectionPolicy {
    static constexpr int reportAfterAttempts = 20;
    static constexpr double maxDelay = 30.0;
    int attempts = 0;
    double delay = 1.0;

    struct Step {
        double wait;
        bool report; // the first attempt past reportAfterAttempts
    };
    // Counts one attempt and returns its wait.
    Step next();
    void reset()
    {
        attempts = 0;
        delay = 1.0;
    }
};

class SignalingReconnector {
public:
    // What the reconnector calls.
    class Owner {
    public:
        virtual ~Owner() = default;
        // An attempt is counted (before its wait).
        virtual void reconnectScheduled(int attempt) = 0;
        // The wait is over: open the connection with `token`.
        virtual void reconnectDue(const QString& token) = 0;
        // Whether the subscription is still up when the stability wait ends.
        virtual bool reconnectStillSubscribed() const = 0;
    };

    SignalingReconnector(Owner& owner, platform::Clock& clock, QObject* context, double stableAfter);

    // Counts an attempt and opens again after its wait.
    void schedule(const QString& token);
    // The pending attempt and the stability wait are dropped.
    void cancel();
    // A subscription came up: the back-off starts over if it lasts.
    void subscribed();
    void resetPolicy() { m_policy.reset(); }

private:
    Owner& m_owner;
    platform::Clock& m_clock;
    QObject* m_context;
    double m_stableAfter;
    ReconnectionPolicy m_policy;
    platform::Timer m_reconnectTimer;
    platform::Timer m_stabilityTimer;
};

} // namespace vornix::signaling
