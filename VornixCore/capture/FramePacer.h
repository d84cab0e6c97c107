#pragma once
// The capture queue's side of a real capture: the last real frame, the repeat of a still
// picture, the motion signal with its calm check, the frame count and the timestamps handed out.
// Everything but stopTimers() runs on the capture queue.
#include "VornixCore/capture/CapturePacing.h"
#include "VornixCore/capture/CapturedFrame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vornix::platform {
class Clock;
class SerialQueue;
} // namespace vornix::platform

namespace vornix::capture {

class RepeatingTimer;

class FramePacer {
public:
    struct Sink {
        // A repeat of the last real frame, stamped now.
        std::function<void(const CapturedFrame& frame, int64_t timestampNs)> repeat;
        // The motion state changed (capture queue).
        std::function<void(bool inMotion)> motionChanged;
    };

    FramePacer(platform::Clock& clock, platform::SerialQueue& queue, Sink sink);

    // A real frame arrived: counted, kept for repeats, looked at for motion. Returns its timestamp.
    int64_t noteRealFrame(const CapturedFrame& frame);
    // A start finished: the repeat and calm timers run from now on.
    void startTimers();
    // Any thread.
    void stopTimers();
    // The capture ended: forget everything. Returns whether it was in motion.
    bool release();
    int64_t nextTimestamp();
    // Repeats the last real frame now, whatever its age (nothing without one).
    void repeatNow();
    bool isInMotion() const { return m_isInMotion.load(); }

private:
    void repeatTick();
    void calmTick();

    platform::Clock& m_clock;
    platform::SerialQueue& m_queue;
    Sink m_sink;
    std::atomic<bool> m_isInMotion{false};

    std::mutex m_timerLock; // a leaf lock: guards the two handles only
    std::shared_ptr<RepeatingTimer> m_repeatTimer;
    std::shared_ptr<RepeatingTimer> m_calmTimer;

    // capture queue only
    CapturedFrame m_lastFrame;
    int64_t m_lastFrameTime = 0;
    uint64_t m_lastMotionFingerprint = 0;
    int m_grabbedFrameCount = 0;
    int64_t m_lastTimestampNs = 0;
    MotionTracker m_motion;
};

} // namespace vornix::capture
