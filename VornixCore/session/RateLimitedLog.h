#pragma once
// At most one line per key per time window, for a diagnostic that could repeat many times a
// second. A plain value; its owner keeps it on one thread.
#include <QDateTime>
#include <QMap>
#include <QString>

namespace vornix::session {

struct RateLimitedLog {
    double window = 30.0; // seconds between two lines of one key
    QMap<QString, QDateTime> lastLogged;

    // Whether the caller may write its line now; a refusal does not move the window. A clock that
    // went back counts as inside the window until the window has passed after the stored time.
    bool shouldLog(const QString& key, const QDateTime& now)
    {
        const auto it = lastLogged.constFind(key);
        if (it != lastLogged.constEnd() && static_cast<double>(it->msecsTo(now)) / 1000.0 < window) {
            return false;
        }
        lastLogged.insert(key, now);
        return true;
    }
};

} // namespace vornix::session
