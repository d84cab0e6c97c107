/*
 * Each real frame becomes the stored last frame, and a changed picture also feeds the motion
 * tracker. Two timers on the capture queue work from that state: one resends the stored frame once
 * it is old enough, the other decides when motion has ended. Real and repeated frames draw their
 * timestamps from one strictly rising sequence.
 */
#include "VornixCore/capture/FramePacer.h"

#include "Platform/Log.h"
#include "Platform/SerialQueue.h"

#include "VornixCore/capture/RepeatingTimer.h"
#include "VornixCore/events/VUru.h"

namespace vornix::capture {

FramePacer::FramePacer(platform::Clock& clock, platform::SerialQueue& queue, Sink sink)
    : m_clock(clock)
    , m_queue(queue)
    , m_sink(std::move(sink))
{
}

int64_t FramePacer::nextTimestamp()
{
    // If the last timestamp was 1000 and the clock still reads 1000, the result is 1001, so two
    // frames never share one.
    m_lastTimestampNs = std::max(monotonicNs(m_clock), m_lastTimestampNs + 1);
    return m_lastTimestampNs;
}

int64_t FramePacer::noteRealFrame(const CapturedFrame& frame)
{
    m_grabbedFrameCount += 1;
    if (m_grabbedFrameCount % 30 == 0) {
        // The wording is read by the project's end-to-end runs.
        platform::Log::print(QStringLiteral("[Capture] SCStream frame #%1 fp=%2 %3x%4")
                                 .arg(m_grabbedFrameCount)
                                 .arg(pixelFingerprint(frame))
                                 .arg(frame.width())
                                 .arg(frame.height()));
    }
    m_lastFrame = frame;
    m_lastFrameTime = monotonicNs(m_clock);
    const uint64_t q = quickFingerprint(frame);
    // A picture with the same fingerprint as the previous one does not count towards motion,
    // though it has already reset the repeat age above.
    if (q != m_lastMotionFingerprint) {
        m_lastMotionFingerprint = q;
        if (const auto n = m_motion.noteChangedFrame(m_clock.monotonicSeconds())) {
            m_isInMotion = true;
            VUru::log(QStringLiteral("[Adaptive] fullRes → motionRes (%1 frames in 1s)").arg(*n));
            m_sink.motionChanged(true);
        }
    }
    return nextTimestamp();
}

void FramePacer::startTimers()
{
    stopTimers();
    m_motion.begin(m_clock.monotonicSeconds());
    m_motion.resetCalmCounter();
    using std::chrono::milliseconds;
    auto repeat = RepeatingTimer::start(m_clock, m_queue.context(), milliseconds(kPacingTimerFirstMs),
                                        milliseconds(kFrameRepeatProbeMs), [this] { repeatTick(); });
    auto calm = RepeatingTimer::start(m_clock, m_queue.context(), milliseconds(kPacingTimerFirstMs),
                                      milliseconds(kCalmCheckIntervalMs), [this] { calmTick(); });
    platform::Log::print(QStringLiteral("[Capture] Frame repeat timer started (10fps probe, threshold: %1ms)")
                             .arg(QString::number(kFrameRepeatThresholdMs, 'f', 0)));
    std::lock_guard<std::mutex> guard(m_timerLock);
    m_repeatTimer = std::move(repeat);
    m_calmTimer = std::move(calm);
}

void FramePacer::stopTimers()
{
    // The handles are taken under the lock but cancelled after it, since cancel() takes the
    // timer's own lock. A second call finds both empty and does nothing.
    std::shared_ptr<RepeatingTimer> repeat, calm;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        repeat = std::move(m_repeatTimer);
        calm = std::move(m_calmTimer);
    }
    if (repeat) {
        repeat->cancel();
    }
    if (calm) {
        calm->cancel();
    }
}

void FramePacer::repeatTick()
{
    // Repeats leave m_lastFrameTime alone, so the age keeps growing until the next real frame.
    if (!m_lastFrame.isNull() && shouldRepeatFrame(m_lastFrameTime, monotonicNs(m_clock))) {
        repeatNow();
    }
}

void FramePacer::repeatNow()
{
    if (m_lastFrame.isNull()) {
        return;
    }
    // The new timestamp goes on a copy, which leaves the stored frame as it arrived.
    CapturedFrame frame = m_lastFrame;
    const int64_t ts = nextTimestamp();
    frame.setTimestampNs(ts);
    m_sink.repeat(frame, ts);
}

void FramePacer::calmTick()
{
    const MotionTracker::CalmCheck check = m_motion.checkCalm(m_clock.monotonicSeconds());
    if (!check.ran) {
        return;
    }
    VUru::log(
        QStringLiteral("[Adaptive] calmCheck: %1 frames in 0.5s, counter=%2").arg(check.frames).arg(check.counter));
    if (!check.toCalm) {
        return;
    }
    // The flag changes before the sink is told, so a sink that asks isInMotion() gets the new
    // state.
    m_isInMotion = false;
    VUru::log(QStringLiteral("[Adaptive] motionRes → fullRes (calm)"));
    m_sink.motionChanged(false);
}

bool FramePacer::release()
{
    const bool wasInMotion = m_motion.reset();
    m_isInMotion = false;
    m_lastFrame = {};
    m_lastFrameTime = 0;
    m_lastMotionFingerprint = 0;
    // m_lastTimestampNs is not reset, so a later capture through this pacer continues above the
    // timestamps already handed out.
    m_grabbedFrameCount = 0;
    return wasInMotion;
}

} // namespace vornix::capture
