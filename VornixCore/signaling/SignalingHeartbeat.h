#pragma once
// The keep-alive of one subscription: the client's ping to the service every `pingInterval`, and
// a watchdog that reports when the service's own pings have stopped for longer than `timeout`.
// Main thread only; its timers die with it.
#include "Platform/Clock.h"

#include <QObject>

#include <optional>

namespace vornix::signaling {

class SignalingHeartbeat {
public:
    // What the heartbeat calls.
    class Owner {
    public:
        virtual ~Owner() = default;
        // Time for the client's own ping.
        virtual void heartbeatPingDue() = 0;
        // The service's pings stopped: `silentFor` seconds since the last one.
        virtual void heartbeatServiceSilent(double silentFor) = 0;
    };
    struct Timing {
        double pingInterval;
        double watchdogInterval;
        double timeout;
    };

    SignalingHeartbeat(Owner& owner, platform::Clock& clock, QObject* context, Timing timing);

    // Both timers from now; the service counts as heard now.
    void start();
    // Both timers off, and the last ping forgotten.
    void stop();
    // The service pinged.
    void serviceSpoke();

private:
    void check();

    Owner& m_owner;
    platform::Clock& m_clock;
    QObject* m_context;
    Timing m_timing;
    platform::Timer m_pingTimer;
    platform::Timer m_watchdog;
    std::optional<double> m_lastServicePingAt;
};

} // namespace vornix::signaling
