#pragma once
// The machine's load averages over 1, 5 and 15 minutes ("?" where unreadable), printed beside a
// bench's figures: every figure depends on what else runs.
#include <QByteArray>
#include <QFile>

namespace vornix::media::bench {

inline QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

} // namespace vornix::media::bench
