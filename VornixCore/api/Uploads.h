#pragma once
// The fire-and-forget uploads: feedback, a call's metrics and the session log. Any thread may
// call; the request is made on the client's thread with the token read again there; outcomes go
// to the "[API]" lines (and, for feedback, "[E2E]" lines), never to the caller as an error.
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Clock.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/events/SessionLogRecords.h"
#include "VornixCore/stats/SessionMetrics.h"

namespace vornix::api {

class Uploads {
public:
    // `sendsDiagnostics` says whether metrics and logs may leave this build (not a development
    // build talking to production).
    // The clock stamps the session metrics report.
    Uploads(ApiTransport& transport, AuthState& auth, std::function<bool()> sendsDiagnostics, platform::Clock& clock);

    void submitFeedback(const QString& kind, const std::optional<QString>& body, const std::optional<qint64>& rating,
                        const std::optional<QString>& callId, const std::optional<QString>& sessionId,
                        const std::optional<Json>& metadata);
    void reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                              const std::optional<QString>& callId, qint64 peerCount);
    // The completion runs on the client's thread after a request, or at once on the caller's
    // thread when nothing is sent.
    void uploadSessionLog(const events::SessionLogMetadata& metadata, const std::vector<events::SessionEvent>& events,
                          std::function<void(bool accepted)> completion);

private:
    // Runs `fn` on the client's thread (at once when already there).
    void onOwnerThread(std::function<void()> fn);
    // POSTs a JSON body to `path` and hands the outcome to `done`, on the client's thread.
    void post(QString path, QByteArray body, std::function<void(const Result<HttpAnswer>&)> done);

    ApiTransport& m_transport;
    platform::Clock& m_clock;
    AuthState& m_auth;
    std::function<bool()> m_sendsDiagnostics;
};

} // namespace vornix::api
