#pragma once
// This side as a receiver: whether it keeps up with the video the peer sends, and what it tells
// the peer when it does not. Each video stream's packets are counted as they arrive, and every
// buffer's wait in the queue in front of its decoder is measured: the decoder and the picture's
// renderer run behind that queue.
// A long wait alone is not falling behind: a slow decoder that takes as many pictures as arrive
// keeps a long but steady queue (one slow key frame at the start is enough to leave one), and
// asking the sender for less would only cost the picture. Falling behind is a queue that grows:
// the wait stays past a mark for a while, and over that while fewer pictures left the queue than
// entered it, or the wait nears the queue's bound (there the queue holds back what arrives, so
// what enters only matches what leaves). Then it sends a REMB below what arrives (as far below as
// it drains the queue slower than it fills; when the queue is already long, low enough that the
// sender takes its fewest pictures), held while the queue drains or holds steady, and
// rising again once it is short, until it no longer limits anything (then, as while it keeps up,
// the RTCP it sends says "no limit", so the sender knows a receiver that would speak up). A sender
// of ours (and a browser's, where it negotiated REMB) keeps to it.
// The wait is measured, not the picture's lag behind the clock: the lag also holds the network's
// and the jitter buffer's delay and jumps with a new picture size, neither of which the sender
// should hear about from here.
//
// Threads: the notes come from streaming threads, rembToSend() from the RTP session's thread.
#include "Platform/Clock.h"
#include "VornixCore/media/stats/RtcpReportBook.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

class ReceiveLoad final : public ReceiverEstimateSource {
public:
    static constexpr double kBehindSeconds = 0.25; // a wait in front of the decoder past this is late
    // Late this long without a break, with the queue growing over that time, is falling behind:
    // two or three reports, so a start-up or a key frame that leaves a queue asks nothing.
    static constexpr double kTrendSeconds = 2.0;
    // A stream's first seconds are its decoder's start (set up, the first key frames), not its pace.
    static constexpr double kSettleSeconds = 5.0;
    static constexpr double kKeepingUp = 0.9;             // of what enters, leaving at least this keeps up
    static constexpr double kFullSeconds = 1.5;           // a wait this long: the queue (2 s) is nearly full
    static constexpr double kRateWindowSeconds = 2.0;     // arriving rate measured over this
    static constexpr double kDrainWindowSeconds = 1.0;    // what enters and leaves the queue now, over this
    static constexpr double kBackOff = 0.7;               // of the arriving rate, while falling behind
    static constexpr double kDrainMargin = 0.85;          // of the rate the queue drains at, while falling behind
    static constexpr double kRecoveryPerSecond = 1.15;    // growth of the estimate once caught up
    static constexpr std::int64_t kMinEstimate = 150'000; // bit/s
    // A queue this long when it is found growing holds seconds of pictures: a sender that only
    // halves its frame rate leaves a decoder that takes half of what arrives draining about one
    // picture a second, so the delay would stay for tens of seconds. Then the ask is at most
    // kDrainEstimate, under the border of a sender's lowest frame-rate step (ours sends 10 a second
    // there), until the queue is short.
    static constexpr double kLongSeconds = 1.0;
    static constexpr std::int64_t kDrainEstimate = 400'000; // bit/s

    explicit ReceiveLoad(const platform::Clock& clock = platform::Clock::system()) : m_clock(&clock) {}

    // Counts `depayloader`'s arriving packets and times each buffer through `queue`, the one in
    // front of the decoder, for the peer's stream `ssrc` (streaming thread, while the branch is
    // built). The probes hold this weakly.
    static void watch(const std::shared_ptr<ReceiveLoad>& load, std::uint32_t ssrc, GstElement* depayloader,
                      GstElement* queue);

    void noteArrived(std::uint32_t ssrc, std::size_t bytes);
    // A buffer enters the queue in front of the decoder, leaves it, or the queue drops what it held.
    void noteQueued(std::uint32_t ssrc);
    void noteDequeued(std::uint32_t ssrc);
    void noteFlushed(std::uint32_t ssrc);

    std::optional<Remb> rembToSend() override;
    std::vector<std::uint32_t> watchedStreams() const override;

private:
    struct Stream {
        std::deque<double> waiting;                       // entry times of the buffers in the queue
        std::deque<std::pair<double, std::size_t>> bytes; // (at, bytes) arrived
        std::deque<double> queued;                        // entry times within the trend window
        std::deque<double> dequeued;                      // exit times within the trend window
        double lastWait = 0;
        std::optional<double> startedAt;   // the first buffer queued since the stream began or was flushed
        std::optional<double> behindSince; // when the wait went past kBehindSeconds and stayed
    };
    double now() const;
    Stream& stream(std::uint32_t ssrc);
    static double delayOf(const Stream& s, double at);
    static std::optional<double> behindSinceOf(const Stream& s);
    // Of what entered the queue over the last `window` seconds, the share that left it.
    static double leavingShare(const Stream& s, double at, double window);

    const platform::Clock* m_clock;
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Stream> m_streams;
    std::optional<std::int64_t> m_last; // the last REMB sent
    std::optional<double> m_lastAt;     // when rembToSend() last ran
};

} // namespace vornix::media
