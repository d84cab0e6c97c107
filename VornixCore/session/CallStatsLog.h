#pragma once
// The two diagnostic lines of a connected call: the process's CPU, memory and threads every 5 s
// ("[Stats]"), and each peer's screen video every 2 s ("[Video]"). The video line reads only the
// figures the peer clients already hold. Started when the call connects, stopped by its end.
// Main thread only; timers run on the app's one clock.
#include "Platform/Clock.h"
#include "Platform/ProcessStats.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamDesk.h"

#include <optional>

namespace vornix::session {

// The process's CPU, memory and threads (the system's; tests give fixed figures).
class ProcessStatsSource {
public:
    virtual ~ProcessStatsSource() = default;

    virtual std::optional<platform::ProcessStats::Snapshot> poll() = 0;
    static ProcessStatsSource& system();
};

class CallStatsLog {
public:
    static constexpr double processInterval = 5.0;
    static constexpr double videoInterval = 2.0;

    // The process line's mode is the share's and the camera's: "sharing" while this side shares,
    // else "viewing", with "+webcam" while the camera is on.
    CallStatsLog(callflow::PeerSessionStore& peerStore, callflow::CallFlowMachine& callFlow, const ShareState& share,
                 const WebcamSwitch& camera, platform::Clock& clock = platform::Clock::system(),
                 ProcessStatsSource& stats = ProcessStatsSource::system());

    // (Re)starts both timers with a "call_start" process line.
    void start();
    // A "call_end" process line, then both timers stop.
    void stop();

    void logProcessStats(const std::optional<QString>& label = std::nullopt);
    void logVideoStats();

private:
    QString mode() const;

    callflow::PeerSessionStore& m_peerStore;
    callflow::CallFlowMachine& m_callFlow;
    const ShareState& m_share;
    const WebcamSwitch& m_camera;
    platform::Clock& m_clock;
    ProcessStatsSource& m_stats;
    platform::Timer m_processTimer;
    platform::Timer m_videoTimer;
    std::int64_t m_prevFramesEncoded = 0;
    double m_prevTotalEncodeTime = 0;
};

} // namespace vornix::session
