#pragma once
// Pacing of a real capture: the repeat of a still picture and the motion signal. The rules are
// kept apart from the timers so they can be driven with any clock.
#include "VornixCore/capture/CapturedFrame.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace vornix::capture {

constexpr double kFrameRepeatThresholdMs = 600.0;
constexpr int kFrameRepeatProbeMs = 100; // ten probes a second
constexpr int kPacingTimerFirstMs = 500; // both timers tick first half a second after a start
constexpr int kCalmCheckIntervalMs = 500;
constexpr int kMotionFrames = 13;         // changed frames within 1 s that mean motion
constexpr int kCalmFrames = 3;            // fewer changed frames within 0.5 s mean calm
constexpr double kMotionHysteresis = 1.0; // seconds between two changes of the state
constexpr size_t kMotionHistory = 35;

// A cheap hash of four 64-bit words of the picture. The column terms count 64-bit words, so
// they land at pixel columns w/2, w and 3w/2 of 4-byte pixels (the latter two in later rows);
// reads are kept inside the buffer.
uint64_t quickFingerprint(const CapturedFrame& frame);
// 8 bytes from the middle of the picture as 16 hex digits (diagnostics), "?" without pixels.
QString pixelFingerprint(const CapturedFrame& frame);

// Whether the last real frame is old enough to be repeated, times in nanoseconds.
bool shouldRepeatFrame(int64_t lastFrameNs, int64_t nowNs);

class MotionTracker {
public:
    struct CalmCheck {
        bool ran = false; // false: not in motion, or too soon after the last change
        int frames = 0;   // changed frames within the last 0.5 s
        int counter = 0;  // the calm counter before this check
        bool toCalm = false;
    };

    // A start finished: no change of state within the next second.
    void begin(double now);
    // A changed frame arrived at `t` (seconds). Returns the number of changed frames within the
    // last second when this switched the state to motion.
    std::optional<int> noteChangedFrame(double t);
    CalmCheck checkCalm(double now);
    // A capture ended: forget everything. Returns whether it was in motion.
    bool reset();

    bool isInMotion() const { return m_inMotion; }
    void resetCalmCounter() { m_calmCounter = 0; }

private:
    std::deque<double> m_timestamps;
    bool m_inMotion = false;
    double m_lastStateChange = 0;
    int m_calmCounter = 0;
};

} // namespace vornix::capture
