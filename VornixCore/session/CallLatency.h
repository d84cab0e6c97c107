#pragma once
#include "VornixCore/stats/LatencyMeasurement.h"

#include <memory>
#include <mutex>

namespace vornix::session {

// The running call's latency measurement, where the frame path, the channels and the windows find
// it: none between calls, a fresh one for each call (its first tick is number 1). Any thread.
class CallLatency {
public:
    explicit CallLatency(std::shared_ptr<stats::LatencyMeasurement> current = nullptr) : m_current(std::move(current))
    {
    }

    std::shared_ptr<stats::LatencyMeasurement> current() const
    {
        std::lock_guard guard(m_lock);
        return m_current;
    }
    void set(std::shared_ptr<stats::LatencyMeasurement> latency)
    {
        std::lock_guard guard(m_lock);
        m_current = std::move(latency);
    }

private:
    mutable std::mutex m_lock; // guards m_current only
    std::shared_ptr<stats::LatencyMeasurement> m_current;
};

} // namespace vornix::session
