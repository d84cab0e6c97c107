/*
 * Derives duration, byte totals, average bitrate and relayed volume from the stored call metrics,
 * and puts them into one log line. Nothing is cached: each figure is recomputed from the fields,
 * and time-based ones take the current time from the caller.
 */
#include "VornixCore/stats/SessionMetrics.h"

#include "VornixCore/stats/Saturating.h"

#include <cmath>

namespace vornix::stats {

double SessionMetrics::callDuration(const QDateTime& now) const
{
    if (!connectedAt) {
        return 0;
    }
    // A closed call keeps its final length however late it is asked; an open one grows with `now`.
    const QDateTime& end = closedAt ? *closedAt : now;
    return static_cast<double>(connectedAt->msecsTo(end)) / 1000.0;
}

std::int64_t SessionMetrics::totalBytesSent() const
{
    return bytesSentSamples.empty() ? 0 : bytesSentSamples.back();
}

std::int64_t SessionMetrics::totalBytesReceived() const
{
    return bytesReceivedSamples.empty() ? 0 : bytesReceivedSamples.back();
}

std::int64_t SessionMetrics::totalBytes() const
{
    // Saturates, so two huge counters give the maximum instead of overflowing.
    return saturating::add(totalBytesSent(), totalBytesReceived());
}

std::int64_t SessionMetrics::avgBitrateBps(const QDateTime& now) const
{
    const double elapsed = callDuration(now);
    // Rejects zero and negative durations, the latter possible when the end time lies before
    // connectedAt.
    if (!connectedAt || !(elapsed > 0)) {
        return 0;
    }
    // Multiplying as a double avoids integer overflow: 1,500,000 bytes over 10 s give 1,200,000
    // bits per second.
    return saturating::truncate(static_cast<double>(totalBytes()) * 8.0 / elapsed).value_or(0);
}

double SessionMetrics::estimatedGBRelayed() const
{
    return isRelayed ? static_cast<double>(totalBytes()) / 1073741824.0 : 0.0;
}

QString SessionMetrics::summary(const QDateTime& now) const
{
    // The fraction is dropped, not rounded: 187.9 s becomes 187, printed as 3m7s.
    const auto wholeSeconds = static_cast<std::int64_t>(std::trunc(callDuration(now)));
    const std::int64_t minutes = wholeSeconds / 60;
    const std::int64_t seconds = wholeSeconds - 60 * minutes;
    return QStringLiteral("duration=%1m%2s").arg(minutes).arg(seconds) + QStringLiteral(" relay=")
           + (isRelayed ? QStringLiteral("true") : QStringLiteral("false"))
           + QString::asprintf(" avg=%.1fMbps", static_cast<double>(avgBitrateBps(now)) / 1000000.0)
           + QString::asprintf(" sent=%.1fMB", static_cast<double>(totalBytesSent()) / 1048576.0)
           + QString::asprintf(" recv=%.1fMB", static_cast<double>(totalBytesReceived()) / 1048576.0)
           + QString::asprintf(" relayedGB=%.3f", estimatedGBRelayed()) + QStringLiteral(" bundle=") + bundleDiagnosis
           + QStringLiteral(" transports=") + QString::number(transportCount) + QStringLiteral(" connect=")
           + QString::number(connectTimeMs) + QStringLiteral("ms");
}

} // namespace vornix::stats
