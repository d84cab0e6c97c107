#pragma once
// A repeating timer on a serial queue that keeps to an exact interval: every tick is due at
// start + first + n × interval, so rounding each wait to whole milliseconds never adds up (a
// 30 fps timer ticks 30.0 times a second, not 30.3). A tick that comes too late to catch up is
// skipped rather than run in a burst.
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::capture {

class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
public:
    // Ticks first after `firstNs`, then every `intervalNs`, on `queue`. The timer lives while a
    // handle does; dropping the last handle stops it like cancel().
    static std::shared_ptr<RepeatingTimer> start(platform::SerialQueue& queue, int64_t firstNs, int64_t intervalNs,
                                                 std::function<void()> fn);
    static int64_t intervalOf(int fps);

    // Once this returns no tick starts again (one running on the queue finishes).
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    RepeatingTimer(platform::SerialQueue& queue, int64_t firstNs, int64_t intervalNs, std::function<void()> fn);
    void arm();
    void fire();

    platform::SerialQueue& m_queue;
    const int64_t m_firstNs;
    const int64_t m_intervalNs;
    const std::function<void()> m_fn;
    int64_t m_startNs = 0;
    int64_t m_n = 0; // ticks due so far (queue only)
    std::atomic<bool> m_cancelled{false};
};

// Nanoseconds of the monotonic clock.
int64_t captureClockNs();

} // namespace vornix::capture
