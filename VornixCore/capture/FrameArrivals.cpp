/*
 * A waiter remembers the frame serial it saw on entry, so a frame noted before the wait began does
 * not end it. A new frame, closing and the time-out each change state under the lock and then wake
 * the waiters, which recheck their own conditions.
 */
#include "VornixCore/capture/FrameArrivals.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace vornix::capture {

void FrameArrivals::noteFrame()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_serial += 1;
    }
    m_arrived.notify_all();
}

void FrameArrivals::close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
    }
    m_arrived.notify_all();
}

void FrameArrivals::wait(double seconds, const std::weak_ptr<int>& alive)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t start = m_serial;
    auto woken = [&] { return m_serial != start || m_closed; };
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || app->thread() == QThread::currentThread()) {
        m_arrived.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), woken);
        return;
    }
    // The time-out is a timer of the clock on the main thread, so a test's clock decides it.
    auto timedOut = std::make_shared<bool>(false); // guarded by m_lock
    // The flag is shared because the timer can outlive this call: when a frame ends the wait
    // early, the callback may still run later and set it with no one left to read it.
    m_clock.post(
        platform::fromSeconds(seconds),
        [this, alive, timedOut] {
            if (!alive.lock()) {
                return;
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                *timedOut = true;
            }
            m_arrived.notify_all();
        },
        app);
    m_arrived.wait(lock, [&] { return woken() || *timedOut; });
}

} // namespace vornix::capture
