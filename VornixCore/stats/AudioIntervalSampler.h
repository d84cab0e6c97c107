#pragma once
// Turns successive audio counters of one peer connection into one audio snapshot per poll:
// the cumulative figures always, the interval figures (bit rate, loss, jitter buffer,
// concealment) once a previous sample of the same stream exists. One per peer connection.
#include "VornixCore/events/SnapshotData.h"
#include "VornixCore/stats/StatsParser.h"

namespace vornix::stats {

class AudioIntervalSampler {
public:
    // `uptime` is the system uptime in seconds at the start of the poll, `reportTime` the
    // report's own timestamp (only compared). Returns nothing, and changes nothing, for a time
    // that is not finite or does not move forward.
    std::optional<events::AudioSnapshotData> sample(const StatsParser::AudioStats& stats, double uptime,
                                                    double reportTime);
    void reset();

private:
    std::optional<StatsParser::AudioStats> m_previous;
    std::optional<double> m_previousUptime;
    std::optional<double> m_previousReportTime;
};

} // namespace vornix::stats
