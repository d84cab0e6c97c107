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

} // namespace vornix::platform
