#pragma once
// Turns one statistics report into the figures the rest of the system works with. Made fresh
// for every poll; holds only what identifies the screen's video line.
#include "VornixCore/stats/DetailedStats.h"
#include "VornixCore/stats/StatEntry.h"

#include <QSet>
#include <QStringList>

#include <map>
#include <utility>

namespace vornix::stats {

struct StatsParser {
    // The counters of the first received audio line.
    struct AudioStats {
        QString streamID; // the record's id
        std::optional<QString> codec;
        std::optional<std::int64_t> sampleRate;
        std::optional<std::int64_t> channels;
        std::optional<double> jitter;            // seconds
        std::optional<double> jitterBufferDelay; // seconds, cumulative
        std::optional<std::int64_t> jitterBufferEmitted;
        std::optional<std::int64_t> packetsLost; // never below zero
        std::optional<std::int64_t> packetsReceived;
        std::optional<std::int64_t> concealedSamples;
        std::optional<std::int64_t> totalSamplesReceived;
        std::optional<std::int64_t> insertedSamplesForDeceleration;
        std::optional<std::int64_t> removedSamplesForAcceleration;
        std::optional<std::int64_t> bytesReceived;

        bool operator==(const AudioStats&) const = default;
    };

    using RemoteInboundBySSRC = QHash<std::int64_t, StatValues>;

    // Track ids of the screen: the local screen track and the received screen track, when present.
    QSet<QString> knownTrackIds;
    // The screen transceiver's media id; none (or empty) while it is not negotiated.
    std::optional<QString> screenMid;

    DetailedStats parseDetailedStats(const StatReport& entries) const;

    // Adds the transport byte sums and the succeeded pair's round trip to `qualitySignals`;
    // returns the "remote-inbound-rtp" video records by SSRC.
    RemoteInboundBySSRC collectTransportAndRemoteInbound(const StatReport& entries,
                                                         QualitySignals& qualitySignals) const;
    // Sets the screen line's loss and the bandwidth and CPU limitation flags.
    void collectScreenStreamSignals(const StatReport& entries, const RemoteInboundBySSRC& remoteBySSRC,
                                    QualitySignals& qualitySignals) const;

    std::optional<AudioStats> parseAudioStats(const StatReport& entries) const;

    bool isScreenStream(const StatValues& values) const;
    static bool carriesFrames(const StatEntry& entry);
    // The report's video mids, sorted, when none of them is the screen's; none otherwise.
    std::optional<QStringList> videoMidsWithoutTheScreenLine(const StatReport& entries) const;

private:
    std::optional<QString> effectiveScreenMid() const;
};

// The worst loss of any video line over the last interval (the spacing of the calls). One per
// peer connection.
class VideoLineLossSampler {
public:
    // A video line: its mid and whether it is sent (outbound) or received.
    using Line = std::pair<QString, bool>;
    struct Counters {
        std::int64_t frames = 0;
        std::int64_t lost = 0;
        std::int64_t received = 0;
    };

    std::optional<double> sample(const StatReport& entries);
    void reset() { m_previous.clear(); }

private:
    std::map<Line, Counters> m_previous;
};

// Says once per connection that the report holds no line that belongs to the screen.
class ScreenLineWatch {
public:
    // The log line to write, at most once.
    std::optional<QString> check(const StatsParser& parser, const StatReport& entries);

private:
    bool m_hasSaid = false;
};

} // namespace vornix::stats
