#pragma once
// The two diagnostic lines of a connected call: the process's CPU, memory and threads every 5 s
// ("[Stats]"), and each peer's screen video every 2 s ("[Video]"). The video line reads only the
// figures the peer clients already hold. Started when the call connects, stopped by its end.
// Main thread only; timers run on the app's one clock.
#include "Platform/Clock.h"
#include "Platform/ProcessStats.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"

#include <functional>
#include <optional>

namespace vornix::session {

class CallStatsLog {
public:
    using Poll = std::function<std::optional<platform::ProcessStats::Snapshot>()>;

    static constexpr double processInterval = 5.0;
    static constexpr double videoInterval = 2.0;

    // mode: "sharing" or "viewing", with "+webcam" while the camera is on.
    CallStatsLog(callflow::PeerSessionStore& peerStore, callflow::CallFlowMachine& callFlow,
                 std::function<QString()> mode, platform::Clock& clock = platform::Clock::system(),
                 Poll poll = &platform::ProcessStats::poll);

    // (Re)starts both timers with a "call_start" process line.
    void start();
    // A "call_end" process line, then both timers stop.
    void stop();
    bool isRunning() const { return m_processTimer.isActive(); }

    void logProcessStats(const std::optional<QString>& label = std::nullopt);
    void logVideoStats();

private:
    callflow::PeerSessionStore& m_peerStore;
    callflow::CallFlowMachine& m_callFlow;
    std::function<QString()> m_mode;
    platform::Clock& m_clock;
    Poll m_poll;
    platform::Timer m_processTimer;
    platform::Timer m_videoTimer;
    std::int64_t m_prevFramesEncoded = 0;
    double m_prevTotalEncodeTime = 0;
};

} // namespace vornix::session
