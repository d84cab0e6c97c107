#include "VornixCore/capture/RepeatingTimer.h"

#include <algorithm>

namespace vornix::capture {

using platform::Duration;

int64_t monotonicNs(const platform::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.monotonicNow().time_since_epoch()).count();
}

Duration RepeatingTimer::intervalOf(int fps)
{
    return Duration(1'000'000'000LL / std::max(1, fps));
}

RepeatingTimer::RepeatingTimer(platform::Clock& clock, QObject* context, Duration first, Duration interval,
                               std::function<void()> fn)
    : m_clock(clock)
    , m_context(context)
    , m_first(first)
    , m_interval(std::max(interval, Duration(1)))
    , m_fn(std::move(fn))
{
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::start(platform::Clock& clock, QObject* context, Duration first,
                                                      Duration interval, std::function<void()> fn)
{
    std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(clock, context, first, interval, std::move(fn)));
    timer->m_start = clock.monotonicNow();
    timer->arm();
    return timer;
}

void RepeatingTimer::cancel()
{
    m_cancelled = true;
    std::lock_guard<std::mutex> guard(m_lock);
    m_timer.cancel();
}

void RepeatingTimer::arm()
{
    const auto now = m_clock.monotonicNow();
    auto due = m_start + m_first + m_n * m_interval;
    if (now - due > m_interval) {
        // Far behind (a stalled queue): skip what was missed instead of bursting.
        m_n += (now - due) / m_interval;
        due = m_start + m_first + m_n * m_interval;
    }
    std::weak_ptr<RepeatingTimer> weak = weak_from_this();
    // The first arming runs on the starting thread while the ticks run on the context's: a first
    // tick due at once can fire, and arm the second, before the first arming stores its handle.
    // Only the newest arming keeps its handle (dropping a handle stops its timer).
    const std::uint64_t arming = m_armings.fetch_add(1) + 1;
    platform::Timer next = m_clock.singleShot(
        std::max(due - now, Duration::zero()),
        [weak] {
            if (auto t = weak.lock()) {
                t->fire();
            }
        },
        m_context);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cancelled) {
        next.cancel();
    }
    if (arming < m_storedArming) {
        return; // `next` has fired already: the arming it made holds the live timer
    }
    m_storedArming = arming;
    m_timer = std::move(next);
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
