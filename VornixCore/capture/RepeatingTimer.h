#pragma once
// A repeating timer that keeps to an exact interval: every tick is due at start + first +
// n × interval on the clock, so rounding each wait to whole milliseconds never adds up (a 30 fps
// timer ticks 30.0 times a second, not 30.3). A tick too late to catch up is skipped rather than
// run in a burst. Ticks run on the thread of `context`.
#include "Platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace vornix::capture {

class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
public:
    // Ticks first after `first`, then every `interval`. The timer lives while a handle does;
    // dropping the last handle stops it like cancel().
    static std::shared_ptr<RepeatingTimer> start(platform::Clock& clock, QObject* context, platform::Duration first,
                                                 platform::Duration interval, std::function<void()> fn);
    static platform::Duration intervalOf(int fps);

    // Once this returns no tick starts again (one already running finishes).
    void cancel();

private:
    RepeatingTimer(platform::Clock& clock, QObject* context, platform::Duration first, platform::Duration interval,
                   std::function<void()> fn);
    void arm();
    void fire();

    platform::Clock& m_clock;
    QObject* const m_context;
    const platform::Duration m_first;
    const platform::Duration m_interval;
    const std::function<void()> m_fn;
    platform::MonotonicTime m_start;
    int64_t m_n = 0; // ticks due so far (context thread only)
    std::atomic<bool> m_cancelled{false};
    std::atomic<std::uint64_t> m_armings{0};
    std::mutex m_lock;                // a leaf lock: guards m_timer and m_storedArming
    std::uint64_t m_storedArming = 0; // which arming m_timer came from
    platform::Timer m_timer;
};

// Nanoseconds of the clock's monotonic time: how frames are stamped.
int64_t monotonicNs(const platform::Clock& clock);

} // namespace vornix::capture
