/*
 * Runs a timed webcam exercise on a connected call and then hangs up. Each step schedules the next
 * through after(), which keeps a single pending piece of work in m_pending. With a delay of 3 s
 * the steps fall at 3, 4, 12, 17 and 27 s after connecting.
 */
#include "VornixCore/session/AutoWebcamRun.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

AutoWebcamRun::AutoWebcamRun(std::optional<double> delay, const callflow::CallPhase& call, WebcamSwitch& webcam,
                             CallEnder& ender, platform::Clock& clock)
    : m_delay(delay)
    , m_call(call)
    , m_webcam(webcam)
    , m_ender(ender)
    , m_scheduler(clock)
{
}

AutoWebcamRun::~AutoWebcamRun()
{
    // The scheduled work holds a bare `this`, so it must not outlive the object.
    callflow::cancelWork(m_pending);
}

void AutoWebcamRun::callConnected()
{
    // Without a delay the whole sequence stays off.
    if (!m_delay) {
        return;
    }
    VUru::log(QStringLiteral("[AutoTest] Will auto-activate webcam in %1s").arg(*m_delay));
    after(*m_delay, &AutoWebcamRun::phase1);
}

void AutoWebcamRun::callIdle()
{
    // A step left over from this call must not run in the next one.
    callflow::cancelWork(m_pending);
}

// One step pending at a time: a later connection replaces what an earlier one left.
void AutoWebcamRun::after(double seconds, void (AutoWebcamRun::*step)())
{
    callflow::cancelWork(m_pending);
    m_pending = m_scheduler.schedule(seconds, [this, step] {
        // Cleared before the step runs, because the step stores its successor here. If the call is
        // no longer connected, nothing is scheduled and the sequence ends.
        m_pending.reset();
        if (m_call.isConnected()) {
            (this->*step)();
        }
    });
}

void AutoWebcamRun::phase1()
{
    VUru::log(QStringLiteral("[AutoTest] Phase 1: enabling webcam"));
    // The switch is a toggle, so using it on a camera that is already on would turn it off.
    if (m_webcam.state() == WebcamState::off) {
        m_webcam.toggleWebcam();
    }
    after(1.0, &AutoWebcamRun::phase1Activate);
}

void AutoWebcamRun::phase1Activate()
{
    if (m_webcam.state() != WebcamState::previewing) {
        return; // the camera never came up: the sequence stops here
    }
    m_webcam.activateWebcam();
    VUru::log(QStringLiteral("[AutoTest] Phase 1: webcam activated"));
    after(8.0, &AutoWebcamRun::phase2);
}

void AutoWebcamRun::phase2()
{
    VUru::log(QStringLiteral("[AutoTest] Phase 2: disabling webcam"));
    m_webcam.toggleWebcam();
    after(5.0, &AutoWebcamRun::phase3);
}

void AutoWebcamRun::phase3()
{
    VUru::log(QStringLiteral("[AutoTest] Phase 3: re-enabling webcam"));
    m_webcam.toggleWebcam();
    after(10.0, &AutoWebcamRun::hangUp);
}

void AutoWebcamRun::hangUp()
{
    VUru::log(QStringLiteral("[AutoTest] Auto-hanging up"));
    m_ender.endSession(QStringLiteral("test_auto_hangup"), std::nullopt);
}

} // namespace vornix::session
