#pragma once
// The call flow's delayed work items on the app's one clock. A work item runs at most once; only
// cancelling it before it is due keeps it from running (dropping the handle does not, as with a
// queued work item), so each body checks for itself whether it is still wanted.
#include "Platform/Clock.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace vornix::callflow {

class ScheduledWork {
public:
    void cancel()
    {
        m_cancelled = true;
        m_timer.cancel();
    }
    bool isCancelled() const { return m_cancelled; }

private:
    friend class Scheduler;
    bool m_cancelled = false; // main thread only
    // The clock holds the work until it runs or is cancelled, so dropping the handle lets it run.
    platform::Timer m_timer;
};

using WorkHandle = std::shared_ptr<ScheduledWork>;

// Cancels the work behind a handle and clears the handle.
inline void cancelWork(WorkHandle& handle)
{
    if (handle) {
        handle->cancel();
        handle.reset();
    }
}

// Work items on the main thread, timed by a clock (the real one in the app, a manual one in tests).
class Scheduler {
public:
    explicit Scheduler(platform::Clock& clock) : m_clock(clock) {}

    // Runs fn on the main thread after `seconds`, unless the returned handle is cancelled first.
    WorkHandle schedule(double seconds, std::function<void()> fn) const;
    // The current date as the clock sees it.
    QDateTime now() const { return m_clock.wallNow(); }
    platform::Clock& clock() const { return m_clock; }

private:
    platform::Clock& m_clock;
};

} // namespace vornix::callflow
