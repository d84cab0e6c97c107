#pragma once
// Pure builders of what the account client sends: path segments, the multipart photo body, the
// re-authentication body, the feedback and call-metrics bodies and the session-log payload.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/SessionLogRecords.h"
#include "VornixCore/stats/SessionMetrics.h"

namespace vornix::api {

using Json = nlohmann::json;

// A value inserted into a request path as exactly one segment: everything outside the unreserved
// set is percent-encoded ("/", "?", "#" and "%" included). "." and ".." are refused (nullopt),
// since they would step to another path.
std::optional<QString> pathSegment(const QString& value);

// True for 127.0.0.0/8, ::1 (bare, or in brackets as in a URL authority) and "localhost" in any
// case. The one test of "this computer" for clear-text HTTP and WebSocket alike.
bool isLoopbackHost(const QString& host);

// A fresh random UUID, upper-case 8-4-4-4-12 (device challenges, multipart boundaries).
QString newUpperUuid();

// The signalling URL of a base URL: "wss" for an "https" base, else "ws", then the base without
// its "https://"/"http://" and "/cable".
QString cableURLFor(const QString& baseURL);

// The file name as it may stand inside the quoted filename parameter: '"', CR, LF and the other
// control characters become "_".
QString escapeMultipartFilename(const QString& filename);
// One part "profile_image" (image/jpeg) framed by the boundary.
QByteArray multipartAvatarBody(const QByteArray& imageData, const QString& filename, const QString& boundary);

// "current_password" and "code", each only when given and not empty.
Json reauthBody(const std::optional<QString>& currentPassword, const std::optional<QString>& code);

Json feedbackBody(const QString& kind, const std::optional<QString>& body, const std::optional<qint64>& rating,
                  const std::optional<QString>& callId, const std::optional<QString>& sessionId,
                  const std::optional<Json>& metadata);

Json sessionMetricsBody(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                        const std::optional<QString>& callId, qint64 peerCount, const QDateTime& now);

// {"metadata", "events" (each with its category key), "categories" (all seven)}, compact;
// nullopt when something cannot be encoded (a non-finite number, for one).
std::optional<QByteArray> encodeSessionLogPayload(const events::SessionLogMetadata& metadata,
                                                  const std::vector<events::SessionEvent>& events);

} // namespace vornix::api
