/*
 * Wraps a callback in a shared work item and starts a one-shot timer for it; the item is marked
 * cancelled before its callback runs, so isCancelled() also means done.
 */
#include "VornixCore/callflow/Scheduler.h"

#include <QCoreApplication>

namespace vornix::callflow {

WorkHandle Scheduler::schedule(double seconds, std::function<void()> fn) const
{
    auto work = std::make_shared<ScheduledWork>();
    work->m_timer = m_clock.singleShot(
        platform::fromSeconds(seconds),
        [work, fn = std::move(fn)] {
            if (!work->isCancelled()) {
                work->m_cancelled = true; // runs once
                fn();
            }
        },
        QCoreApplication::instance());
    return work;
}

} // namespace vornix::callflow
