/*
 * Keeps one missed call at a time, a newer one overwriting it, and words its age for display.
 */
#include "VornixCore/callflow/MissedCallTracker.h"

namespace vornix::callflow {

bool MissedCallTracker::record(const QString& id, const QString& name, const QDateTime& at)
{
    m_current = MissedCall{id, name, at};
    return true;
}

bool MissedCallTracker::clear()
{
    if (!m_current) {
        return false;
    }
    m_current.reset();
    return true;
}

QString MissedCallTracker::formatRelativeTime(const QDateTime& from, const QDateTime& to)
{
    // Whole seconds, truncated towards zero.
    const qint64 seconds = from.msecsTo(to) / 1000;
    // Negative differences land here too. Division drops the remainder: 3599 s reads "59 min ago",
    // 7199 s "1h ago".
    if (seconds < 60) {
        return QStringLiteral("just now");
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    }
    return QStringLiteral("%1h ago").arg(seconds / 3600);
}

} // namespace vornix::callflow
