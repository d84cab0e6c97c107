#include "VornixCore/callflow/Scheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace vornix::callflow {

Scheduler& Scheduler::mainQueue()
{
    static MainQueueScheduler scheduler;
    return scheduler;
}

WorkHandle MainQueueScheduler::schedule(double seconds, std::function<void()> fn)
{
    auto work = std::make_shared<ScheduledWork>();
    const int ms = static_cast<int>(std::llround(std::max(0.0, seconds) * 1000.0));
    QTimer::singleShot(ms, QCoreApplication::instance(), [work, fn = std::move(fn)] {
        if (!work->isCancelled()) {
            work->cancel(); // runs once
            fn();
        }
    });
    return work;
}

ManualScheduler::ManualScheduler(QDateTime start)
    : m_now(std::move(start))
{
}

WorkHandle ManualScheduler::schedule(double seconds, std::function<void()> fn)
{
    auto work = std::make_shared<ScheduledWork>();
    const qint64 due = m_now.toMSecsSinceEpoch() + std::llround(std::max(0.0, seconds) * 1000.0);
    m_items.emplace(std::make_pair(due, m_sequence++), Item{work, std::move(fn)});
    return work;
}

void ManualScheduler::advance(double seconds)
{
    const qint64 target = m_now.toMSecsSinceEpoch() + std::llround(std::max(0.0, seconds) * 1000.0);
    // Items scheduled while running others are picked up when they fall due before the target.
    while (!m_items.empty() && m_items.begin()->first.first <= target) {
        auto node = m_items.extract(m_items.begin());
        m_now = QDateTime::fromMSecsSinceEpoch(node.key().first, Qt::UTC);
        const auto& work = node.mapped().work;
        if (!work->isCancelled()) {
            work->cancel();
            node.mapped().fn();
        }
    }
    m_now = QDateTime::fromMSecsSinceEpoch(target, Qt::UTC);
}

int ManualScheduler::pendingCount() const
{
    int n = 0;
    for (const auto& [key, item] : m_items) {
        n += item.work->isCancelled() ? 0 : 1;
    }
    return n;
}

} // namespace vornix::callflow
