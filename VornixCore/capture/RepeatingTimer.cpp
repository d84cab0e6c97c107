#include "VornixCore/capture/RepeatingTimer.h"

#include "Platform/SerialQueue.h"

#include <algorithm>
#include <chrono>

namespace vornix::capture {

int64_t captureClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t RepeatingTimer::intervalOf(int fps) { return fps > 0 ? 1'000'000'000LL / fps : 1'000'000'000LL; }

RepeatingTimer::RepeatingTimer(platform::SerialQueue& queue, int64_t firstNs, int64_t intervalNs,
                               std::function<void()> fn)
    : m_queue(queue), m_firstNs(firstNs), m_intervalNs(std::max<int64_t>(1, intervalNs)), m_fn(std::move(fn))
{
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::start(platform::SerialQueue& queue, int64_t firstNs,
                                                      int64_t intervalNs, std::function<void()> fn)
{
    std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(queue, firstNs, intervalNs, std::move(fn)));
    timer->m_startNs = captureClockNs();
    timer->arm();
    return timer;
}

void RepeatingTimer::arm()
{
    const int64_t now = captureClockNs();
    int64_t due = m_startNs + m_firstNs + m_n * m_intervalNs;
    if (now - due > m_intervalNs) {
        // Far behind (a stalled queue): skip what was missed instead of bursting.
        m_n += (now - due) / m_intervalNs;
        due = m_startNs + m_firstNs + m_n * m_intervalNs;
    }
    const int64_t wait = due - now;
    const int ms = wait <= 0 ? 0 : static_cast<int>((wait + 999'999) / 1'000'000);
    std::weak_ptr<RepeatingTimer> weak = weak_from_this();
    m_queue.asyncAfter(ms, [weak] {
        if (auto t = weak.lock()) {
            t->fire();
        }
    });
}

void RepeatingTimer::fire()
{
    if (m_cancelled) {
        return;
    }
    m_n += 1;
    m_fn();
    if (!m_cancelled) {
        arm();
    }
}

} // namespace vornix::capture
