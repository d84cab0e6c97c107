#pragma once
// This side as a receiver: whether it keeps up with the video the peer sends, and what it tells
// the peer when it does not. Each video stream's packets are counted as they arrive (before the
// decoder's queue) and each decoded picture's lag behind the clock is measured; a stream whose
// lag grows well past its usual (the decoder cannot keep up, so pictures wait in front of it)
// makes this side send a REMB below what arrives, lower while the lag still grows, held while it
// shrinks, and rising again once the stream is caught up, until it no longer limits anything.
// A sender of ours (and a browser's, where it negotiated REMB) keeps to it.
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

typedef struct _GstElement GstElement;

namespace vornix::media {

class ReceiveLoad final : public ReceiverEstimateSource {
public:
    static constexpr double kBehindSeconds = 0.25;        // lag past the usual that counts as behind
    static constexpr double kStalledSeconds = 1.0;        // no picture while packets arrive
    static constexpr int kBehindReports = 2;              // in a row before the estimate falls
    static constexpr double kLagWindowSeconds = 10.0;     // the usual lag: the least in this window
    static constexpr double kRateWindowSeconds = 2.0;     // arriving rate measured over this
    static constexpr double kBackOff = 0.7;               // of the arriving rate, while falling behind
    static constexpr double kRecoveryPerReport = 1.15;    // growth of the estimate once caught up
    static constexpr std::int64_t kMinEstimate = 150'000; // bit/s
    static constexpr std::int64_t kNoLimit = 100'000'000; // at or above this, nothing is limited any more

    explicit ReceiveLoad(const platform::Clock& clock = platform::Clock::system()) : m_clock(&clock) {}

    // Counts `depayloader`'s arriving packets and `decoder`'s pictures for the peer's stream `ssrc`
    // (streaming thread, while the branch is built). The probes hold this weakly.
    static void watch(const std::shared_ptr<ReceiveLoad>& load, std::uint32_t ssrc, GstElement* depayloader,
                      GstElement* decoder);

    void noteArrived(std::uint32_t ssrc, std::size_t bytes);
    // A decoded picture `lagSeconds` behind the clock (any constant offset cancels out).
    void noteDecoded(std::uint32_t ssrc, double lagSeconds);

    std::optional<Remb> rembToSend() override;
    // The largest lag past its usual of any stream, in seconds (0 when none is measured).
    double excessLag() const;

private:
    struct Stream {
        std::deque<std::pair<double, double>> lags;       // (at, lag)
        std::deque<std::pair<double, std::size_t>> bytes; // (at, bytes)
        std::optional<double> latestLag;
        std::optional<double> lastDecodedAt;
    };
    double now() const;
    double excessLagLocked(double at) const;

    const platform::Clock* m_clock;
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Stream> m_streams;
    std::optional<std::int64_t> m_last; // the last REMB sent
    std::optional<double> m_lastExcess;
    int m_behindReports = 0;
};

} // namespace vornix::media
