#pragma once
// The latest missed call, for the popover's notice until it is dismissed or a new call starts.
// Main thread only. Posting the missed-call notification is the caller's duty.
#include <QDateTime>
#include <QString>

#include <optional>

namespace vornix::callflow {

class MissedCallTracker {
public:
    struct MissedCall {
        QString id;
        QString name;
        QDateTime at;
        bool operator==(const MissedCall&) const = default;
    };

    const std::optional<MissedCall>& current() const { return m_current; }

    // Replaces any earlier record.
    bool record(const QString& id, const QString& name, const QDateTime& at);
    // False when there was nothing to clear.
    bool clear();
    // "just now" under a minute (and for a `to` before `from`), "N min ago" under an hour, else
    // "Nh ago".
    static QString formatRelativeTime(const QDateTime& from, const QDateTime& to);

private:
    std::optional<MissedCall> m_current;
};

} // namespace vornix::callflow
