#pragma once
// The figures one statistics poll yields: the video figures of the screen's line
// (`DetailedStats`) and the few signals that grade the connection and drive adaptation
// (`QualitySignals`). Plain values, made fresh for every poll.
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace vornix::stats {

struct DetailedStats {
    std::optional<QString> codec; // codec name of the screen line that carries frames ("VP9")
    int frameWidth = 0;           // pixels
    int frameHeight = 0;
    std::optional<double> fps;
    std::optional<double> packetLoss;    // percent, cumulative over the connection (received line)
    std::optional<double> jitter;        // seconds
    std::optional<double> rtt;           // seconds, of the succeeded candidate pair
    std::optional<QString> transport;    // "udp" or "tcp"
    std::optional<QString> encoderLimit; // qualityLimitationReason of the sent line
    std::optional<QString> encoderImplementation;
    std::int64_t bytesSent = 0; // summed over the transports
    std::int64_t bytesReceived = 0;
    double totalEncodeTime = 0; // seconds, cumulative
    std::int64_t framesEncoded = 0;
    double totalDecodeTime = 0; // seconds, cumulative
    std::int64_t framesDecoded = 0;
    double jitterBufferDelay = 0; // seconds, cumulative
    std::int64_t jitterBufferEmitted = 0;
    std::int64_t qpSum = 0;
    std::int64_t keyFramesEncoded = 0;
    std::int64_t keyFramesDecoded = 0;
    std::int64_t nackCount = 0;
    std::int64_t pliCount = 0;
    std::int64_t firCount = 0;
    std::int64_t framesDropped = 0;
    std::int64_t freezeCount = 0;
    // The received screen's retransmissions: packets asked for again, those that came back, and
    // how many asks a packet took on average (none where the buffer does not tell).
    std::int64_t retransmissionsAsked = 0;
    std::int64_t packetsRepaired = 0;
    std::optional<double> asksPerPacket;
    double totalFreezesDuration = 0; // seconds
    std::optional<QString> contentType;
    std::optional<QMap<QString, double>> qualityLimitationDurations; // seconds per reason

    bool operator==(const DetailedStats&) const = default;
};

struct QualitySignals {
    std::optional<double> loss;     // percent: the screen line's loss as the report states it
    std::optional<double> lineLoss; // percent: worst loss of any video line over the last interval
    std::optional<double> rtt;      // seconds
    bool bandwidthLimited = false;
    bool cpuLimited = false;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;

    bool operator==(const QualitySignals&) const = default;
};

} // namespace vornix::stats
