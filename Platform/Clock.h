#pragma once
// The one clock and timer seam: monotonic time, wall time, and timers that fire on their owner's
// thread. Code that needs time takes a Clock& through its constructor, with Clock::system() as the
// production default; tests pass a clock of their own that moves time by hand instead of waiting.
//
// Owners and threads: a timer fires on the thread of its context object (the thread that armed it
// when the context is null), and never after the context is destroyed. A Timer handle stops its
// timer when destroyed, so a timer held in a member dies with the object that holds it. Cancel on
// the thread the timer fires on to be exact: from there, a cancelled timer does not run again. A
// cancel from another thread only keeps later firings from starting.
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace vornix::platform {

using Duration = std::chrono::nanoseconds;
using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as a duration (negative and NaN become zero); and back.
Duration fromSeconds(double seconds);
double toSeconds(Duration d);

namespace detail {
// One armed timer as its clock sees it.
class TimerControl {
public:
    virtual ~TimerControl() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
} // namespace detail

// The owner's handle to one timer. Destroying it, assigning over it or cancel() stops the timer.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerControl> control) : m_control(std::move(control)) {}
    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    // True while the timer can still fire: not cancelled, its context alive, and (single-shot) not fired.
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerControl> m_control;
};

class Clock {
public:
    using Callback = std::function<void()>;

    virtual ~Clock() = default;

    // Never goes backwards; unaffected by changes to the date.
    virtual MonotonicTime monotonicNow() const = 0;
    // The current date and time, at the clock's full precision.
    virtual WallTime wallTime() const = 0;
    // The current date and time in UTC, to the millisecond.
    QDateTime wallNow() const;

    // Monotonic time as seconds on the clock's own scale (only differences mean anything).
    double monotonicSeconds() const { return toSeconds(monotonicNow().time_since_epoch()); }

    // Calls fn once, `delay` from now.
    [[nodiscard]] Timer singleShot(Duration delay, Callback fn, QObject* context = nullptr)
    {
        return Timer(arm(delay, Duration::zero(), std::move(fn), context));
    }
    // Calls fn every `interval` (at least 1 ms), first `interval` from now.
    [[nodiscard]] Timer repeating(Duration interval, Callback fn, QObject* context = nullptr)
    {
        return repeating(interval, interval, std::move(fn), context);
    }
    // Calls fn `first` from now and then every `interval` (at least 1 ms).
    [[nodiscard]] Timer repeating(Duration first, Duration interval, Callback fn, QObject* context = nullptr);
    // Calls fn once, `delay` from now, with no handle: only the context's end stops it. For work
    // items that check by themselves whether they are still wanted.
    void post(Duration delay, Callback fn, QObject* context = nullptr);

    // Real time on Qt timers; lives for the whole process.
    static Clock& system();

protected:
    // Arms a timer firing `first` from now, then every `interval` when it is positive.
    virtual std::shared_ptr<detail::TimerControl> arm(Duration first, Duration interval, Callback fn,
                                                      QObject* context) = 0;
};

// Real time: std::chrono::steady_clock, the system date, and a QTimer per timer on the context's
// thread. A timer armed from another thread is created on the context's thread by a queued call.
class SystemClock final : public Clock {
public:
    MonotonicTime monotonicNow() const override;
    WallTime wallTime() const override;

protected:
    std::shared_ptr<detail::TimerControl> arm(Duration first, Duration interval, Callback fn,
                                              QObject* context) override;
};

} // namespace vornix::platform
