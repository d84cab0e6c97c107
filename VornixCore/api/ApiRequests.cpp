/*
 * Builds the pieces of outgoing requests without sending anything: path segments, the cable
 * address, the multipart photo upload and the JSON bodies. Every function works from its arguments
 * alone except newUpperUuid, which makes a random value. Optional values are mostly left out of a
 * body when absent. Where a value cannot be expressed, as in pathSegment and
 * encodeSessionLogPayload, the answer is nullopt and the caller has to deal with it.
 */
#include "VornixCore/api/ApiRequests.h"

#include <QHostAddress>
#include <QUrl>
#include <QUuid>

#include <cmath>

#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

std::optional<QString> pathSegment(const QString& value)
{
    // Percent-encoding leaves dots alone, so these two would act as steps within the path and
    // reach another address. Other values are encoded, slashes included: "a/b" becomes "a%2Fb".
    if (value == QLatin1String(".") || value == QLatin1String("..")) {
        return std::nullopt;
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QString h = host;
    // QHostAddress reads "::1" but not the bracketed form used in URLs, so the brackets come off
    // first. Any other host name gives a null address and the answer false, without a name lookup.
    if (h.startsWith(u'[') && h.endsWith(u']')) {
        h = h.mid(1, h.size() - 2);
    }
    const QHostAddress address(h);
    return !address.isNull() && address.isLoopback();
}

QString newUpperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString cableURLFor(const QString& baseURL)
{
    const QString scheme = baseURL.startsWith(QLatin1String("https")) ? QStringLiteral("wss") : QStringLiteral("ws");
    QString host = baseURL;
    host.remove(QStringLiteral("https://"));
    host.remove(QStringLiteral("http://"));
    return scheme + QStringLiteral("://") + host + QStringLiteral("/cable");
}

QString escapeMultipartFilename(const QString& filename)
{
    QString out = filename;
    for (QChar& c : out) {
        // A quote would end the quoted file name early and a line break would start a new header
        // line. Each such character becomes one underscore, so a"b.jpg turns into a_b.jpg; other
        // characters, non-Latin ones included, stay.
        if (c == u'"' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'_';
        }
    }
    return out;
}

QByteArray multipartAvatarBody(const QByteArray& imageData, const QString& filename, const QString& boundary)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray body;
    // Only saves reallocations. A UTF-16 unit takes at most three bytes in UTF-8, hence the factor
    // for the file name.
    body.reserve(imageData.size() + 180 + filename.size() * 3);
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"profile_image\"; filename=\""
            + escapeMultipartFilename(filename).toUtf8() + "\"\r\n";
    // The part is declared as JPEG whatever the file name says, so callers must pass JPEG data.
    // The blank line ends the part's headers.
    body += "Content-Type: image/jpeg\r\n\r\n";
    body += imageData;
    // The line break before the boundary belongs to the delimiter, not to the image, and the two
    // trailing dashes mark the end of the last part.
    body += "\r\n--" + b + "--\r\n";
    return body;
}

// An empty text counts as not given, so a blank input field is not sent as a wrong password or
// code. With neither value the body is an empty object; with both, both are sent.
Json reauthBody(const std::optional<QString>& currentPassword, const std::optional<QString>& code)
{
    Json body = Json::object();
    if (currentPassword && !currentPassword->isEmpty()) {
        body["current_password"] = currentPassword->toStdString();
    }
    if (code && !code->isEmpty()) {
        body["code"] = code->toStdString();
    }
    return body;
}

Json feedbackBody(const QString& kind, const std::optional<QString>& body, const std::optional<qint64>& rating,
                  const std::optional<QString>& callId, const std::optional<QString>& sessionId,
                  const std::optional<Json>& metadata)
{
    Json j{{"kind", kind.toStdString()}};
    // Absent values leave their key out and are not sent as null. An empty text that is present is
    // still sent, unlike in reauthBody.
    if (body) {
        j["body"] = body->toStdString();
    }
    if (rating) {
        j["rating"] = *rating;
    }
    if (callId) {
        j["call_id"] = callId->toStdString();
    }
    if (sessionId) {
        j["session_id"] = sessionId->toStdString();
    }
    if (metadata) {
        j["metadata"] = *metadata;
    }
    return j;
}

Json sessionMetricsBody(const stats::SessionMetrics& m, const std::optional<QString>& peerId,
                        const std::optional<QString>& callId, qint64 peerCount, const QDateTime& now)
{
    Json candidates = Json::object();
    for (auto it = m.candidateTypes.cbegin(); it != m.candidateTypes.cend(); ++it) {
        candidates[it.key().toStdString()] = it.value();
    }
    // Duration and average bitrate are taken at the same "now", so they describe the same span.
    // The duration is cut to whole seconds: 61.9 becomes 61. An absent peer id is sent as an empty
    // text.
    Json j{
        {"peer_id", peerId.value_or(QString()).toStdString()},
        {"peer_count", peerCount},
        {"relayed", m.isRelayed},
        {"duration_seconds", static_cast<qint64>(std::trunc(m.callDuration(now)))},
        {"avg_bitrate_bps", m.avgBitrateBps(now)},
        {"bytes_sent", m.totalBytesSent()},
        {"bytes_received", m.totalBytesReceived()},
        {"estimated_gb_relayed", m.estimatedGBRelayed()},
        {"bundle_diagnosis", m.bundleDiagnosis.toStdString()},
        {"transport_count", m.transportCount},
        {"candidate_types", candidates},
        {"connect_time_ms", m.connectTimeMs},
        {"first_frame_time_ms", m.firstFrameTimeMs},
        {"ice_failed", m.iceFailed},
        {"peak_scale_level", m.peakScaleLevel},
        {"feature_flags", m.featureFlags},
        {"call_role", m.callRole.toStdString()},
        {"ice_restart_count", m.iceRestartCount},
        {"synthetic_capture", m.syntheticCapture},
        {"accessibility_granted", m.accessibilityGranted},
        {"macos_version", m.macosVersion.toStdString()},
    };
    if (m.iceFailureReason) {
        j["ice_failure_reason"] = stats::rawValue(*m.iceFailureReason).toStdString();
    }
    // The call id travels as "session_id" here, whereas feedbackBody sends its own callId as
    // "call_id".
    if (callId) {
        j["session_id"] = callId->toStdString();
    }
    return j;
}

std::optional<QByteArray> encodeSessionLogPayload(const events::SessionLogMetadata& metadata,
                                                  const std::vector<events::SessionEvent>& events)
{
    // One value refused with a CodingError discards the whole payload, so no partial log is
    // produced. Other exceptions pass through to the caller.
    try {
        Json categories = Json::array();
        // Lists every category, whether or not an event uses it. Events carry only the category's
        // key, which is looked up in this table for name and colour.
        for (auto value : events::SessionEventCategory::allCases) {
            const events::SessionEventCategory c(value);
            categories.push_back(Json{{"name", c.rawValue().toStdString()},
                                      {"key", c.key().toStdString()},
                                      {"color", c.hexColor().toStdString()}});
        }
        Json annotated = Json::array();
        for (size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            const std::string path = json::elementPath("events", i);
            annotated.push_back(Json{{"timestamp", json::formatDate(e.timestamp)},
                                     {"offset", json::finiteNumber(e.offset, json::memberPath(path, "offset"))},
                                     {"event", events::encodeKind(e.event, json::memberPath(path, "event"))},
                                     {"category", events::SessionEventCategory::from(e.event).key().toStdString()}});
        }
        Json payload{{"metadata", metadata.toJson("metadata")}, {"events", annotated}, {"categories", categories}};
        return json::compactBytes(payload);
    } catch (const json::CodingError&) {
        return std::nullopt;
    }
}

} // namespace vornix::api
