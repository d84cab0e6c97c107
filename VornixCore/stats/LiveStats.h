#pragma once
// Display texts of one connection for the statistics views, and the diagnostic text their Copy
// buttons put on the clipboard. Every text starts as "—" (a field the report cannot fill keeps it).
#include <QDateTime>
#include <QString>

namespace vornix::stats {

struct LiveStats {
    // The em dash every text starts as.
    static QString emptyText() { return QStringLiteral("\u2014"); }

    QString codec = emptyText();
    QString resolution = emptyText();
    QString fps = emptyText();
    QString bitrate = emptyText();
    QString rtt = emptyText();
    QString packetLoss = emptyText();
    QString jitter = emptyText();
    QString connectionType = emptyText();
    QString transport = emptyText();
    QString bytesSent = emptyText();
    QString bytesReceived = emptyText();
    QString resScale = emptyText();
    QString encoderLimit = emptyText();
    QString encoderImpl = emptyText();
    QString controlRtt = emptyText();
    QString encodeMs = emptyText();
    QString decodeMs = emptyText();
    QString jitterBufMs = emptyText();
    QString networkMs = emptyText();
    QString e2eMs = emptyText();
    QString sourceResolution = emptyText();
    QString sessionDuration = emptyText();
    QString avgBitrate = emptyText();
    QString connectTimeline = emptyText();
    QString candidateBreakdown = emptyText();
    QString bundleStatus = emptyText();
    int maskHiddenCount = 0;

    // The multi-line "Vornix Debug Info" text, stamped with the current UTC time and this
    // computer's OS version.
    QString diagnosticBlob(const QDateTime& now, const QString& osVersion) const;

    bool operator==(const LiveStats&) const = default;
};

} // namespace vornix::stats
