#pragma once
// The automated run's webcam sequence ("--auto-webcam"): some seconds after a call connects the
// camera is turned on and made live, later turned off, then on again, and the call is hung up.
// Each step only acts while the call is still connected; a call that ends or a new connection drops
// what was pending. Main thread only.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/Scheduler.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/WebcamDesk.h"

#include <QString>

#include <optional>

namespace vornix::session {

class AutoWebcamRun {
public:
    // `delay`: seconds from the connection to the first step; none: the sequence never runs.
    // Each step acts on `webcam` only while `call` is connected; the last one hangs up through `ender`.
    AutoWebcamRun(std::optional<double> delay, const callflow::CallPhase& call, WebcamSwitch& webcam, CallEnder& ender,
                  platform::Clock& clock);
    ~AutoWebcamRun();
    AutoWebcamRun(const AutoWebcamRun&) = delete;
    AutoWebcamRun& operator=(const AutoWebcamRun&) = delete;

    void callConnected();
    void callIdle();

private:
    void after(double seconds, void (AutoWebcamRun::*step)());
    void phase1();
    void phase1Activate();
    void phase2();
    void phase3();
    void hangUp();

    std::optional<double> m_delay;
    const callflow::CallPhase& m_call;
    WebcamSwitch& m_webcam;
    CallEnder& m_ender;
    callflow::Scheduler m_scheduler;
    callflow::WorkHandle m_pending;
};

} // namespace vornix::session
