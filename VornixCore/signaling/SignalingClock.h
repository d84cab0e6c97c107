#pragma once
// The signalling client's clock and timers, injectable so that keep-alive, watchdog and back-off
// can be driven without waiting. The default runs on Qt timers of the calling (main) thread.
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace vornix::signaling {

class SignalingClock {
public:
    using TimerId = quint64; // 0 is never a live timer

    virtual ~SignalingClock() = default;
    // Seconds on a monotonic scale.
    virtual double now() const = 0;
    // Fires `fire` after `delay` seconds, then every `repeat` seconds when `repeat` > 0.
    virtual TimerId schedule(double delay, double repeat, std::function<void()> fire) = 0;
    // Cancelling an unknown or finished timer does nothing.
    virtual void cancel(TimerId id) = 0;

    static std::shared_ptr<SignalingClock> system();
};

class QtSignalingClock final : public QObject, public SignalingClock {
    Q_OBJECT
public:
    explicit QtSignalingClock(QObject* parent = nullptr);
    ~QtSignalingClock() override;
    double now() const override;
    TimerId schedule(double delay, double repeat, std::function<void()> fire) override;
    void cancel(TimerId id) override;

private:
    std::map<TimerId, QTimer*> m_timers;
    TimerId m_next = 1;
};

// A clock that moves only when told: advance() fires due timers in time order.
class ManualSignalingClock final : public SignalingClock {
public:
    double now() const override { return m_now; }
    TimerId schedule(double delay, double repeat, std::function<void()> fire) override;
    void cancel(TimerId id) override;
    void advance(double seconds);
    // Seconds until the next timer fires, or a negative number when none is armed.
    double nextDeadlineIn() const;
    size_t armedCount() const { return m_timers.size(); }

private:
    struct Entry {
        double due;
        double repeat;
        std::function<void()> fire;
    };
    double m_now = 1000.0;
    std::map<TimerId, Entry> m_timers;
    TimerId m_next = 1;
};

} // namespace vornix::signaling
