#pragma once
// Splits the media delay of one peer connection into per-frame encode, decode and jitter-buffer
// times and a one-way network estimate, averaged over the last few statistics polls. A plain
// value; its owner updates it from one thread at a time.
#include "VornixCore/stats/DetailedStats.h"

#include <deque>
#include <optional>

namespace vornix::stats {

class LatencyTracker {
public:
    struct Breakdown {
        std::optional<double> encodeMs;
        std::optional<double> decodeMs;
        std::optional<double> jitterBufMs;
        std::optional<double> networkMs;
        std::optional<double> e2eMs; // sum of the parts present
        bool isPartial = false;      // one to three of the four parts present
        bool operator==(const Breakdown&) const = default;
    };

    explicit LatencyTracker(int windowSize = 5) : m_windowSize(windowSize < 1 ? 1 : windowSize) {}

    // `networkRtt` is the poll's round trip in seconds, when known. The first call only seeds
    // the counters and returns an empty breakdown.
    Breakdown update(const DetailedStats& stats, std::optional<double> networkRtt);

private:
    struct Sample {
        std::optional<double> encode;
        std::optional<double> decode;
        std::optional<double> jitterBuf;
        std::optional<double> network;
    };

    void remember(const DetailedStats& stats);

    double m_prevEncodeTime = 0;
    std::int64_t m_prevFramesEncoded = 0;
    double m_prevDecodeTime = 0;
    std::int64_t m_prevFramesDecoded = 0;
    double m_prevJitterDelay = 0;
    std::int64_t m_prevJitterEmitted = 0;
    bool m_seeded = false;
    std::deque<Sample> m_history;
    int m_windowSize;
};

} // namespace vornix::stats
