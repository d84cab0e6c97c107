#pragma once
// Delayed work on the main thread behind a seam, so the call flow's time-outs can run on a virtual
// clock in tests. A scheduled item runs at most once; only cancelling it before it is due keeps it
// from running (dropping the handle does not, as with a queued work item).
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vornix::callflow {

class ScheduledWork {
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false; // main thread only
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

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs fn on the main thread after `seconds`, unless the returned handle is cancelled first.
    virtual WorkHandle schedule(double seconds, std::function<void()> fn) = 0;
    // The current time as this scheduler sees it.
    virtual QDateTime now() const = 0;

    // The process-wide main-queue scheduler.
    static Scheduler& mainQueue();
};

// Real time: a main-thread single-shot timer per item.
class MainQueueScheduler : public Scheduler {
public:
    WorkHandle schedule(double seconds, std::function<void()> fn) override;
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// Virtual time: nothing runs until advance() moves the clock past an item's due time. Items due at
// the same moment run in the order they were scheduled.
class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(QDateTime start = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC));

    WorkHandle schedule(double seconds, std::function<void()> fn) override;
    QDateTime now() const override { return m_now; }

    // Moves the clock forward, running every item that falls due on the way, in due order.
    void advance(double seconds);
    // Items scheduled and neither run nor cancelled.
    int pendingCount() const;

private:
    struct Item {
        WorkHandle work;
        std::function<void()> fn;
    };
    QDateTime m_now;
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<qint64, std::uint64_t>, Item> m_items; // (due ms, sequence) -> item
};

} // namespace vornix::callflow
