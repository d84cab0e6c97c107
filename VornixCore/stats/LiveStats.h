#pragma once
// Display texts of one connection for the statistics views, and the diagnostic text their Copy
// buttons put on the clipboard. Every text starts as "—" (a field the report cannot fill keeps it).
#include <QDateTime>
#include <QString>

namespace vornix::stats {

struct LiveStats {
    static inline const QString kEmpty = QStringLiteral("\u2014");

    QString codec = kEmpty;
    QString resolution = kEmpty;
    QString fps = kEmpty;
    QString bitrate = kEmpty;
    QString rtt = kEmpty;
    QString packetLoss = kEmpty;
    QString jitter = kEmpty;
    QString connectionType = kEmpty;
    QString transport = kEmpty;
    QString bytesSent = kEmpty;
    QString bytesReceived = kEmpty;
    QString resScale = kEmpty;
    QString encoderLimit = kEmpty;
    QString encoderImpl = kEmpty;
    QString controlRtt = kEmpty;
    QString encodeMs = kEmpty;
    QString decodeMs = kEmpty;
    QString jitterBufMs = kEmpty;
    QString networkMs = kEmpty;
    QString e2eMs = kEmpty;
    QString sourceResolution = kEmpty;
    QString sessionDuration = kEmpty;
    QString avgBitrate = kEmpty;
    QString connectTimeline = kEmpty;
    QString candidateBreakdown = kEmpty;
    QString bundleStatus = kEmpty;
    int maskHiddenCount = 0;

    // The multi-line "Vornix Debug Info" text, stamped with the current UTC time and this
    // computer's OS version.
    QString diagnosticBlob() const;
    QString diagnosticBlob(const QDateTime& now, const QString& osVersion) const;

    bool operator==(const LiveStats&) const = default;
};

} // namespace vornix::stats
