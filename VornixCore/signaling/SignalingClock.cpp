/*
 * Measures seconds and runs callbacks after a delay, either on real QTimers or on a number that
 * advance() moves. Both clocks keep live timers in a map keyed by increasing ids, so cancel()
 * ignores an id that is no longer there. Both settle a timer's entry before they call its
 * callback, which may therefore cancel its own timer or schedule others.
 */
#include "VornixCore/signaling/SignalingClock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace vornix::signaling {

namespace {
int toMs(double seconds) { return static_cast<int>(std::llround(std::max(0.0, seconds) * 1000.0)); }

const QElapsedTimer& processClock()
{
    // Started once, on first use, and shared, so separate QtSignalingClock instances read the same
    // scale.
    static const QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
} // namespace

std::shared_ptr<SignalingClock> SignalingClock::system() { return std::make_shared<QtSignalingClock>(); }

QtSignalingClock::QtSignalingClock(QObject* parent) : QObject(parent) {}

QtSignalingClock::~QtSignalingClock()
{
    for (auto& [id, timer] : m_timers) {
        delete timer;
    }
}

double QtSignalingClock::now() const { return static_cast<double>(processClock().nsecsElapsed()) / 1e9; }

SignalingClock::TimerId QtSignalingClock::schedule(double delay, double repeat, std::function<void()> fire)
{
    const TimerId id = m_next++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(toMs(delay));
    QObject::connect(timer, &QTimer::timeout, this, [this, id, timer, repeat, fire = std::move(fire)] {
        // The first shot used `delay`; from here on the timer repeats. With delay 1 and repeat 5
        // it fires at about 1, 6 and 11 seconds.
        if (repeat > 0) {
            timer->setSingleShot(false);
            if (timer->interval() != toMs(repeat)) {
                timer->setInterval(toMs(repeat));
            }
            if (!timer->isActive()) {
                timer->start();
            }
        } else {
            m_timers.erase(id);
            timer->deleteLater();
        }
        fire(); // may cancel this very timer; the entry is already consistent
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

void QtSignalingClock::cancel(TimerId id)
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) {
        return;
    }
    it->second->stop();
    // Deletion is deferred because cancel() may run inside this timer's own timeout, whose
    // callback must outlive the call.
    it->second->deleteLater();
    m_timers.erase(it);
}

SignalingClock::TimerId ManualSignalingClock::schedule(double delay, double repeat, std::function<void()> fire)
{
    const TimerId id = m_next++;
    m_timers.emplace(id, Entry{m_now + std::max(0.0, delay), repeat, std::move(fire)});
    return id;
}

void ManualSignalingClock::cancel(TimerId id) { m_timers.erase(id); }

double ManualSignalingClock::nextDeadlineIn() const
{
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [id, e] : m_timers) {
        best = std::min(best, e.due);
    }
    return std::isinf(best) ? -1.0 : best - m_now;
}

void ManualSignalingClock::advance(double seconds)
{
    const double end = m_now + seconds;
    for (;;) {
        // The earliest due timer (ties in scheduling order) fires next.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due <= end + 1e-9 && (next == m_timers.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == m_timers.end()) {
            break;
        }
        m_now = std::max(m_now, next->second.due);
        // A copy, because erasing the entry, below or through cancel() in the callback, would
        // destroy the function while it runs.
        std::function<void()> fire = next->second.fire;
        if (next->second.repeat > 0) {
            // Counted from the due time: with delay 2 and repeat 3, advance(10) from 1000 fires at
            // 1002, 1005 and 1008 and leaves 1011.
            next->second.due += next->second.repeat;
        } else {
            m_timers.erase(next);
        }
        fire();
    }
    m_now = end;
}

} // namespace vornix::signaling
