/*
 * Lays out the already formatted texts as a plain-text report with aligned columns. Two small
 * helpers build the rows, one for ordinary lines and one for the indented latency block, and the
 * finished list is joined once. No number is computed here, so a field that was not filled shows
 * its placeholder dash.
 */
#include "VornixCore/stats/LiveStats.h"

#include <QStringList>

namespace vornix::stats {

// The caller passes the time in any time zone; it is converted to UTC before printing. The
// placeholder also appears inside brackets, so an unfilled codec row ends in "—" and an unfilled
// output row in "— (—)".
QString LiveStats::diagnosticBlob(const QDateTime& now, const QString& osVersion) const
{
    // Values start in column 15 (column 16 in the Latency block).
    const auto line = [](const char* label, const QString& value) {
        // Padding never cuts a longer label, so one of 14 or more characters would touch or shift
        // its value. "Packet Loss:" has 12 and keeps two spaces.
        return QString::fromUtf8(label).leftJustified(14, QLatin1Char(' ')) + value;
    };
    const auto latency = [](const char* label, const QString& value) {
        return QStringLiteral("  ") + QString::fromUtf8(label).leftJustified(13, QLatin1Char(' ')) + value;
    };
    // List order is output order, and each empty QString becomes a blank line between blocks.
    const QStringList lines{
        QStringLiteral("Vornix Debug Info"),
        QStringLiteral("================="),
        line("Time:", now.toUTC().toString(Qt::ISODate)),
        line("Linux:", osVersion),
        QString(),
        line("Connection:", connectionType + QStringLiteral(" (") + transport + QLatin1Char(')')),
        line("Codec:", codec),
        line("Source:", sourceResolution),
        line("Output:", resolution + QStringLiteral(" (") + resScale + QLatin1Char(')')),
        line("FPS:", fps),
        line("Bitrate:", bitrate),
        line("Video RTT:", rtt),
        line("Ctrl RTT:", controlRtt),
        line("Packet Loss:", packetLoss),
        line("Jitter:", jitter),
        line("Encoder:", encoderImpl + QStringLiteral(" (limit: ") + encoderLimit + QLatin1Char(')')),
        line("App Mask:", QString::number(maskHiddenCount) + QStringLiteral(" app(s) hidden")),
        QString(),
        line("Session:", sessionDuration),
        line("Avg Bitrate:", avgBitrate),
        line("Sent:", bytesSent),
        line("Received:", bytesReceived),
        QString(),
        line("Connect:", connectTimeline),
        line("Candidates:", candidateBreakdown),
        line("Bundle:", bundleStatus),
        QString(),
        QStringLiteral("Latency:"),
        latency("Encode:", encodeMs),
        latency("Decode:", decodeMs),
        latency("Jitter Buf:", jitterBufMs),
        latency("Network:", networkMs),
        latency("E2E (est):", e2eMs),
    };
    // The separator goes only between rows, so the text has no trailing newline.
    return lines.join(QLatin1Char('\n'));
}

} // namespace vornix::stats
