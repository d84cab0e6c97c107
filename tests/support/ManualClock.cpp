/*
 * Keeps two virtual clocks and a table of armed timers in one Core, and fires the timers as a
 * caller moves time on. arm() puts an entry in the table and hands back a handle that refers to
 * the Core weakly and to the entry by id. advance() picks the earliest due entry, sets the
 * monotonic reading to its due time and runs its callback with the lock released. Wall time is
 * computed from the monotonic reading rather than stored, so both clocks move together.
 */
#include "support/ManualClock.h"

#include "Platform/HappensBefore.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vornix::platform {

struct ManualClock::Core {
    struct Entry {
        Duration due;
        Duration interval;   // zero: single shot
        std::uint64_t order; // ties at one due time fire in arming order
        // Shared so that advance() can keep a copy and call it unlocked, even if the entry is
        // cancelled meanwhile.
        std::shared_ptr<Callback> fn;
        // Tells a timer armed without a context from one whose context was deleted: the pointer is
        // null in both cases.
        bool hasContext = false;
        QPointer<QObject> context;

        bool contextGone() const { return hasContext && context.isNull(); }
    };

    mutable std::mutex lock;
    Duration monotonic = std::chrono::seconds(1000); // not zero, so "unset" bugs show
    Duration wallBaseMonotonic = monotonic;          // the monotonic reading when wallBase was set
    WallTime wallBase;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Entry> entries; // guarded by lock

    WallTime wallLocked() const
    {
        // With wallBase set at monotonic 1000 s and the clock now at 1005 s, this gives wallBase
        // plus 5 s.
        return wallBase + std::chrono::duration_cast<WallTime::duration>(monotonic - wallBaseMonotonic);
    }

    void cancel(std::uint64_t id)
    {
        std::map<std::uint64_t, Entry>::node_type node;
        {
            std::lock_guard guard(lock);
            node = entries.extract(id);
        }
        // The callback (and what it captured) is destroyed here, outside the lock: it may hold
        // other timers whose handles cancel them.
    }

    bool isActive(std::uint64_t id) const
    {
        std::lock_guard guard(lock);
        const auto it = entries.find(id);
        return it != entries.end() && !it->second.contextGone();
    }
};

namespace {
// Holds the Core weakly, so a callback that owns handles makes no ownership cycle, and a handle
// that outlives the clock cancels nothing and reads as inactive.
class ManualTimerControl final : public detail::TimerControl {
public:
    ManualTimerControl(std::weak_ptr<ManualClock::Core> core, std::uint64_t id) : m_core(std::move(core)), m_id(id) {}
    void cancel() override
    {
        if (auto core = m_core.lock()) {
            core->cancel(m_id);
        }
    }
    bool isActive() const override
    {
        const auto core = m_core.lock();
        return core && core->isActive(m_id);
    }

private:
    std::weak_ptr<ManualClock::Core> m_core;
    std::uint64_t m_id;
};
} // namespace

namespace {
WallTime toWallTime(const QDateTime& date)
{
    return WallTime(
        std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(date.toMSecsSinceEpoch())));
}
} // namespace

ManualClock::ManualClock(QDateTime wallStart) : m_core(std::make_shared<Core>())
{
    m_core->wallBase = toWallTime(wallStart);
}

ManualClock::~ManualClock()
{
    // Destroyed at the end of the body, after the lock is released and while m_core still exists:
    // a callback's captured handles may call back into cancel(), which takes the lock.
    std::map<std::uint64_t, Core::Entry> dropped;
    {
        std::lock_guard guard(m_core->lock);
        dropped.swap(m_core->entries);
    }
}

MonotonicTime ManualClock::monotonicNow() const
{
    std::lock_guard guard(m_core->lock);
    return MonotonicTime(std::chrono::duration_cast<MonotonicTime::duration>(m_core->monotonic));
}

WallTime ManualClock::wallTime() const
{
    std::lock_guard guard(m_core->lock);
    return m_core->wallLocked();
}

void ManualClock::setWallTime(const QDateTime& wall)
{
    std::lock_guard guard(m_core->lock);
    m_core->wallBase = toWallTime(wall);
    // Must change together with wallBase, or the time advanced before this call would be added to
    // the new date.
    m_core->wallBaseMonotonic = m_core->monotonic;
}

std::shared_ptr<detail::TimerControl> ManualClock::arm(Duration first, Duration interval, Callback fn, QObject* context)
{
    std::lock_guard guard(m_core->lock);
    const std::uint64_t id = m_core->nextId++;
    // An empty callback gets no entry; the caller still receives a handle, which reads as
    // inactive.
    if (fn) {
        Core::Entry entry{
            m_core->monotonic + first, interval, id, std::make_shared<Callback>(std::move(fn)), context != nullptr,
            QPointer<QObject>(context)};
        m_core->entries.emplace(id, std::move(entry));
    }
    return std::make_shared<ManualTimerControl>(m_core, id);
}

void ManualClock::advance(Duration d)
{
    Duration target;
    {
        std::lock_guard guard(m_core->lock);
        // Fixed once before anything fires; a negative step counts as zero.
        target = m_core->monotonic + std::max(d, Duration::zero());
    }
    for (;;) {
        std::shared_ptr<Callback> fn;
        QPointer<QObject> context;
        bool hasContext = false;
        // Declared outside the locked block so that the callback and its captures are destroyed
        // after the lock is released.
        std::map<std::uint64_t, Core::Entry>::node_type finished;
        {
            std::lock_guard guard(m_core->lock);
            auto next = m_core->entries.end();
            for (auto it = m_core->entries.begin(); it != m_core->entries.end(); ++it) {
                const auto& e = it->second;
                if (e.due <= target
                    && (next == m_core->entries.end()
                        || std::pair(e.due, e.order) < std::pair(next->second.due, next->second.order))) {
                    next = it;
                }
            }
            if (next == m_core->entries.end()) {
                // A callback may itself call advance() and carry the clock beyond this target;
                // max() keeps time from running backwards.
                m_core->monotonic = std::max(m_core->monotonic, target);
                return;
            }
            Core::Entry& e = next->second;
            m_core->monotonic = std::max(m_core->monotonic, e.due);
            if (e.contextGone()) {
                finished = m_core->entries.extract(next);
                continue;
            }
            fn = e.fn;
            context = e.context;
            hasContext = e.hasContext;
            if (e.interval > Duration::zero()) {
                // Stepping from the due time, not from the target, gives each missed round its own
                // turn: a 10 s timer advanced by 35 s fires at 10, 20 and 30. The fresh order puts
                // it behind timers already waiting at the same due time.
                e.due += e.interval;
                e.order = m_core->nextId++;
            } else {
                finished = m_core->entries.extract(next);
            }
        }
        if (!hasContext) {
            (*fn)();
        } else if (context.isNull()) {
            continue; // gone while unlocked
        } else if (context->thread() == QThread::currentThread()) {
            (*fn)();
        } else {
            // Waits, so that when advance() returns everything due has run.
            QMetaObject::invokeMethod(context.data(), OrderedHop([context, fn] {
                                          if (context) {
                                              (*fn)();
                                          }
                                      }),
                                      Qt::BlockingQueuedConnection);
        }
    }
}

int ManualClock::pendingCount() const
{
    std::lock_guard guard(m_core->lock);
    return static_cast<int>(std::count_if(m_core->entries.begin(), m_core->entries.end(),
                                          [](const auto& kv) { return !kv.second.contextGone(); }));
}

std::optional<Duration> ManualClock::nextDueIn() const
{
    std::lock_guard guard(m_core->lock);
    // Held as an absolute due time during the search, then turned into a distance from now.
    std::optional<Duration> best;
    for (const auto& [id, e] : m_core->entries) {
        if (!e.contextGone() && (!best || e.due < *best)) {
            best = e.due;
        }
    }
    if (best) {
        *best -= m_core->monotonic;
    }
    return best;
}

} // namespace vornix::platform
