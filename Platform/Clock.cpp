#include "Platform/Clock.h"
#include "Platform/HappensBefore.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace vornix::platform {

namespace {
constexpr Duration kMinInterval = std::chrono::milliseconds(1);
} // namespace

Duration fromSeconds(double seconds)
{
    if (!(seconds > 0)) {
        return Duration::zero();
    }
    // About 292 years of nanoseconds; anything longer never fires in practice.
    constexpr double kMaxSeconds = 9.0e9;
    return Duration(static_cast<Duration::rep>(std::llround(std::min(seconds, kMaxSeconds) * 1e9)));
}

double toSeconds(Duration d)
{
    return static_cast<double>(d.count()) / 1e9;
}

// ---- Timer ----

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_control = std::move(other.m_control);
    }
    return *this;
}

Timer::~Timer()
{
    cancel();
}

void Timer::cancel()
{
    if (auto control = std::exchange(m_control, nullptr)) {
        control->cancel();
    }
}

bool Timer::isActive() const
{
    return m_control && m_control->isActive();
}

// ---- Clock ----

Timer Clock::repeating(Duration first, Duration interval, Callback fn, QObject* context)
{
    return Timer(arm(std::max(first, Duration::zero()), std::max(interval, kMinInterval), std::move(fn), context));
}

void Clock::post(Duration delay, Callback fn, QObject* context)
{
    // The clock keeps the timer alive until it fires; nobody holds a handle to cancel it.
    (void)arm(std::max(delay, Duration::zero()), Duration::zero(), std::move(fn), context);
}

QDateTime Clock::wallNow() const
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(wallTime().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

// ---- SystemClock ----

namespace {

std::chrono::milliseconds toTimerMs(Duration d)
{
    // QTimer counts whole milliseconds in an int; round up so a timer never fires early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero()));
    return std::min(ms, std::chrono::milliseconds(INT_MAX));
}

// One QTimer on its target thread. The timer's connection holds this state; the handle holds it too.
class QtTimerControl final : public detail::TimerControl {
public:
    void cancel() override
    {
        if (m_cancelled.exchange(true)) {
            return;
        }
        std::lock_guard guard(m_lock);
        QTimer* timer = std::exchange(m_timer, nullptr);
        if (timer == nullptr) {
            return;
        }
        if (timer->thread() == QThread::currentThread()) {
            timer->stop();
            timer->deleteLater(); // it may be inside its own timeout right now
        } else {
            // Posted under the lock: the timer's destruction takes the same lock before it goes.
            QMetaObject::invokeMethod(timer, OrderedHop([timer] { delete timer; }), Qt::QueuedConnection);
        }
    }

    bool isActive() const override { return !m_cancelled.load() && !m_finished.load(); }

    bool isCancelled() const { return m_cancelled.load(); }

    void attach(QTimer* timer)
    {
        std::lock_guard guard(m_lock);
        m_timer = timer;
    }

    // The timer is gone (fired for the last time, or deleted with its context).
    void detach()
    {
        m_finished = true;
        std::lock_guard guard(m_lock);
        m_timer = nullptr;
    }

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_lock;
    QTimer* m_timer = nullptr; // guarded by m_lock; lives on the target thread
};

void startTimer(const std::shared_ptr<QtTimerControl>& state, Duration first, Duration interval, Clock::Callback fn,
                QObject* context)
{
    if (state->isCancelled()) {
        return;
    }
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    const bool repeats = interval > Duration::zero();
    timer->setSingleShot(!repeats || first != interval);
    state->attach(timer);
    QObject::connect(timer, &QObject::destroyed, [state] { state->detach(); });
    QObject::connect(timer, &QTimer::timeout, timer, [state, timer, repeats, interval, fn = std::move(fn)] {
        if (state->isCancelled()) {
            return;
        }
        if (!repeats) {
            state->detach();
            timer->deleteLater();
        } else if (timer->isSingleShot()) {
            timer->setSingleShot(false);
            timer->start(toTimerMs(interval));
        }
        // The connection (and fn with it) lives until the timer is deleted, which is never before
        // control returns to the event loop, even when fn cancels this timer.
        fn();
    });
    timer->start(toTimerMs(first));
}

} // namespace

MonotonicTime SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

WallTime SystemClock::wallTime() const
{
    return std::chrono::system_clock::now();
}

std::shared_ptr<detail::TimerControl> SystemClock::arm(Duration first, Duration interval, Callback fn, QObject* context)
{
    auto state = std::make_shared<QtTimerControl>();
    if (!fn) {
        state->detach();
        return state;
    }
    if (context == nullptr || context->thread() == QThread::currentThread()) {
        startTimer(state, first, interval, std::move(fn), context);
        return state;
    }
    // Created on the context's thread. If the context goes first, Qt drops the queued call; the
    // pending marker then ends the timer, so its handle no longer reports it active.
    struct Pending {
        std::shared_ptr<QtTimerControl> state;
        bool started = false;
        ~Pending()
        {
            if (!started) {
                state->detach();
            }
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->state = state;
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(context, OrderedHop([pending, first, interval, guard, fn = std::move(fn)]() mutable {
                                  if (guard) {
                                      pending->started = true;
                                      startTimer(pending->state, first, interval, std::move(fn), guard.data());
                                  }
                              }),
                              Qt::QueuedConnection);
    return state;
}

// ---- ManualClock ----

struct ManualClock::Core {
    struct Entry {
        Duration due;
        Duration interval;   // zero: single shot
        std::uint64_t order; // ties at one due time fire in arming order
        std::shared_ptr<Callback> fn;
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
    m_core->wallBaseMonotonic = m_core->monotonic;
}

std::shared_ptr<detail::TimerControl> ManualClock::arm(Duration first, Duration interval, Callback fn, QObject* context)
{
    std::lock_guard guard(m_core->lock);
    const std::uint64_t id = m_core->nextId++;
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
        target = m_core->monotonic + std::max(d, Duration::zero());
    }
    for (;;) {
        std::shared_ptr<Callback> fn;
        QPointer<QObject> context;
        bool hasContext = false;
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
