#pragma once
// Frame-level figures that webrtcbin's statistics lack, counted by pad probes on both sides of one
// encoder (send branch) or decoder (receive branch): frames in and out, key frames, the time each
// frame spent inside the element, the picture size and the output frame rate.
//
// The send side's "cpu" limitation follows one stated rule: over the last frames, the average
// encode time exceeds the interval between frames arriving at the encoder (it cannot keep up).
// Nothing here ever says "bandwidth": there is no bandwidth estimator to say it.
//
// Threads: the probes run on the element's streaming threads; figures() may be called from any
// thread. The probe removes its pad probes when destroyed.
#include "Platform/Clock.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace vornix::media {

// One branch's figures at one moment. Counters are cumulative since the probe was attached.
struct FrameFigures {
    enum class Role { encoder, decoder };
    Role role = Role::encoder;
    QString mid; // the line the branch feeds or drains; empty: match by payload type
    int payloadType = -1;
    std::int64_t framesIn = 0;      // raw frames into the encoder / encoded frames into the decoder
    std::int64_t framesOut = 0;     // encoded frames out / decoded frames out
    std::int64_t keyFrames = 0;     // key frames out of the encoder / into the decoder
    std::int64_t framesDropped = 0; // frames that went in and never came out
    double totalProcessingTime = 0; // seconds inside the element, summed over the frames out
    int width = 0;                  // the raw side's picture size
    int height = 0;
    std::optional<double> fps; // frames out per second over the last two seconds
    QString implementation;    // the element's factory name ("x264enc", "avdec_h264")
    bool isHardware = false;   // the element's class names hardware
    bool cpuLimited = false;   // encoder only: the stated rule holds now
    // Encoder only: the congestion control holds its picture smaller or slower than asked, for
    // what the path carries (the send branch says so; the probe cannot know).
    bool bandwidthLimited = false;

    bool operator==(const FrameFigures&) const = default;
};

class FrameProbe {
public:
    // Attaches to `element`'s static "sink" and "src" pads. Null when it has no such pads. Times
    // are read from `clock`, which outlives the probe.
    static std::shared_ptr<FrameProbe> attach(GstElement* element, FrameFigures::Role role, QString mid,
                                              int payloadType,
                                              const platform::Clock& clock = platform::Clock::system());
    ~FrameProbe();
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;

    FrameFigures figures() const;
    // The next frame in and the next frame out with time stamp `pts` are not counted: a picture the
    // send branch puts through its encoder for its own sake, which is never sent (any thread).
    void passOver(std::uint64_t pts);

    // The rule behind the "cpu" limitation: true when the mean encode time of the recent frames
    // exceeds the mean interval between frames arriving. Needs a few frames of each.
    static bool isCpuLimited(double meanEncodeSeconds, double meanArrivalIntervalSeconds);

    // The probe callbacks (streaming threads); public for the C trampolines only.
    void onInput(std::uint64_t pts, bool deltaUnit);
    void onOutput(std::uint64_t pts, bool deltaUnit);
    void onRawCaps(int width, int height);

private:
    FrameProbe() = default;
    platform::MonotonicTime now() const;

    static constexpr std::size_t kMaxInFlight = 120; // frames waiting inside the element
    static constexpr std::size_t kRecent = 30;       // frames the averages look at

    GstPad* m_sinkPad = nullptr;
    GstPad* m_srcPad = nullptr;
    unsigned long m_sinkProbe = 0;
    unsigned long m_srcProbe = 0;
    const platform::Clock* m_clock = &platform::Clock::system();

    mutable std::mutex m_mutex; // guards everything below
    FrameFigures m_figures;
    struct InFlight {
        std::uint64_t pts;
        platform::MonotonicTime at;
    };
    std::deque<InFlight> m_inFlight;
    std::uint64_t m_ptsOffset = 0; // output time stamp minus input time stamp, once learned
    bool m_ptsOffsetLearned = false;
    std::deque<platform::MonotonicTime> m_outputTimes; // last two seconds
    std::deque<double> m_recentProcessing;             // seconds
    std::deque<platform::MonotonicTime> m_recentArrivals;
    std::optional<std::uint64_t> m_passOverIn; // see passOver()
    std::optional<std::uint64_t> m_passOverOut;
};

} // namespace vornix::media
