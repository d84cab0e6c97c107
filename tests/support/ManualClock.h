#pragma once
// Virtual time for tests: the clock seam with time moved by hand.
#include "Platform/Clock.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace vornix::platform {

// Virtual time for tests: nothing fires until advance() moves the clock past a timer's due time.
// Timers fire in due order (ties in the order they were armed), each with the clock reading its due
// time. A timer whose context lives on another thread runs there and advance() waits for it; a
// timer without a context runs on the thread calling advance(). Arming and cancelling are safe from
// any thread.
class ManualClock final : public Clock {
public:
    static QDateTime defaultStart() { return QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC); } // 2026-01-01

    explicit ManualClock(QDateTime wallStart = defaultStart());
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    MonotonicTime monotonicNow() const override;
    WallTime wallTime() const override;

    // Moves both clocks forward, firing every timer that falls due on the way, including timers
    // armed by those that fire.
    void advance(Duration d);
    void advance(double seconds) { advance(fromSeconds(seconds)); }
    // Fires what is due now (timers armed with no delay) without moving time.
    void runDue() { advance(Duration::zero()); }
    // Moves the date alone, as when the user changes it or the machine wakes from sleep; monotonic
    // time and timers stay where they are.
    void setWallTime(const QDateTime& wall);

    // Timers armed and neither finished nor cancelled.
    int pendingCount() const;
    // Time until the next timer is due, when one is armed.
    std::optional<Duration> nextDueIn() const;

protected:
    std::shared_ptr<detail::TimerControl> arm(Duration first, Duration interval, Callback fn,
                                              QObject* context) override;

public:
    struct Core; // shared with the handles, which may outlive the clock

private:
    std::shared_ptr<Core> m_core;
};

} // namespace vornix::platform
