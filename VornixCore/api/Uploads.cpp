/*
 * Sends feedback, session metrics and session logs as JSON without making the caller wait. Each
 * upload first checks for a token on the calling thread, then hops to the transport's thread
 * through onOwnerThread, where post() starts the request. The closures own what they need by
 * value, since the caller's arguments may be gone by the time they run. Answers end in log lines,
 * and for the session log also in the completion.
 */
#include "VornixCore/api/Uploads.h"

#include <QDateTime>
#include <QThread>

#include "Platform/HappensBefore.h"
#include "Platform/Log.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

namespace {

// "[API] " lines go to standard output only.
void apiLine(const QString& line)
{
    platform::Log::print(line);
}

// The path, body and callback are taken by value because a coroutine keeps its parameters in its
// own frame, and references to the caller's data could dangle after the first suspension. The two
// pointers are not owned: transport and auth must live until the answer has been handled.
QCoro::Task<> runPost(ApiTransport* transport, AuthState* auth, QString path, QByteArray body,
                      std::function<void(const Result<HttpAnswer>&)> done)
{
    // The token is read again now: it may have gone since the caller's check.
    ApiCall call = authorizedCall(path, "POST", auth->bearerToken());
    call.body = std::move(body);
    call.contentType = "application/json";
    const Result<HttpAnswer> answer = co_await transport->send(std::move(call));
    done(answer);
}

} // namespace

Uploads::Uploads(ApiTransport& transport, AuthState& auth, std::function<bool()> sendsDiagnostics,
                 platform::Clock& clock)
    : m_transport(transport)
    , m_clock(clock)
    , m_auth(auth)
    , m_sendsDiagnostics(std::move(sendsDiagnostics))
{
}

void Uploads::onOwnerThread(std::function<void()> fn)
{
    // On the transport's own thread the work runs before this returns; from another thread it is
    // queued and runs later. Callers must cope with both orders.
    if (QThread::currentThread() == m_transport.thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(&m_transport, platform::OrderedHop(std::move(fn)), Qt::QueuedConnection);
    }
}

void Uploads::post(QString path, QByteArray body, std::function<void(const Result<HttpAnswer>&)> done)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle, so `done` is the only way to learn the outcome.
    runPost(&m_transport, &m_auth, std::move(path), std::move(body), std::move(done));
}

void Uploads::submitFeedback(const QString& kind, const std::optional<QString>& body,
                             const std::optional<qint64>& rating, const std::optional<QString>& callId,
                             const std::optional<QString>& sessionId, const std::optional<Json>& metadata)
{
    // Signed out means a silent return, with no log line.
    if (!m_auth.token()) {
        return;
    }
    const Json payload = feedbackBody(kind, body, rating, callId, sessionId, metadata);
    // "nil" is only for the log lines; the payload gets the optional itself.
    const QString sid = sessionId.value_or(QStringLiteral("nil"));
    onOwnerThread([this, payload, sid] {
        QByteArray bytes;
        try {
            // Encoding can throw, and the exception has to be caught inside this closure: when
            // queued, it would otherwise escape into Qt's event loop.
            bytes = json::compactBytes(payload);
        } catch (const json::CodingError& e) {
            const QString text = QString::fromStdString(e.what());
            apiLine(QStringLiteral("[API] Feedback submit error: ") + text);
            VUru::log(QStringLiteral("[E2E] feedbackError ") + text);
            return;
        }
        post(QStringLiteral("/api/v1/feedbacks"), bytes, [sid](const Result<HttpAnswer>& r) {
            if (!r) {
                const QString text = r.error().errorDescription();
                apiLine(QStringLiteral("[API] Feedback submit error: ") + text);
                VUru::log(QStringLiteral("[E2E] feedbackError ") + text);
                return;
            }
            const int status = r.value().status;
            // A result with a value only means that an answer came. A 422, for instance, passes
            // the test above and is reported here as rejected, with its status.
            if (!is2xx(status)) {
                apiLine(QStringLiteral("[API] Feedback submit failed: %1").arg(status));
                VUru::log(QStringLiteral("[E2E] feedbackRejected status=%1 sessionId=%2").arg(status).arg(sid));
                return;
            }
            apiLine(QStringLiteral("[API] Feedback submitted"));
            const auto object = parseObject(r.value().body);
            // The id only enriches the log line. A 2xx whose body is unreadable or has no id still
            // counts as accepted.
            if (const auto id = object ? optionalText(*object, "id") : std::nullopt) {
                VUru::log(QStringLiteral("[E2E] feedbackAccepted id=%1 sessionId=%2").arg(*id, sid));
            } else {
                VUru::log(QStringLiteral("[E2E] feedbackAccepted sessionId=%1").arg(sid));
            }
        });
    });
}

void Uploads::reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                                   const std::optional<QString>& callId, qint64 peerCount)
{
    // sendsDiagnostics runs on the calling thread, so the callback given to the constructor must
    // cope with the threads that report. Feedback does not ask it.
    if (!m_auth.token() || !m_sendsDiagnostics()) {
        return;
    }
    // The time is taken before the hop, so waiting in the queue does not shift the report's
    // timestamp.
    const Json payload = sessionMetricsBody(metrics, peerId, callId, peerCount, m_clock.wallNow());
    onOwnerThread([this, payload] {
        QByteArray bytes;
        try {
            bytes = json::compactBytes(payload);
        } catch (const json::CodingError& e) {
            apiLine(QStringLiteral("[API] Session metrics report error: ") + QString::fromStdString(e.what()));
            return;
        }
        post(QStringLiteral("/api/v1/session_metrics"), bytes, [](const Result<HttpAnswer>& r) {
            if (!r) {
                apiLine(QStringLiteral("[API] Session metrics report error: ") + r.error().errorDescription());
            } else if (is2xx(r.value().status)) {
                apiLine(QStringLiteral("[API] Session metrics reported"));
            } else {
                apiLine(QStringLiteral("[API] Session metrics report failed: %1").arg(r.value().status));
            }
        });
    });
}

void Uploads::uploadSessionLog(const events::SessionLogMetadata& metadata,
                               const std::vector<events::SessionEvent>& events,
                               std::function<void(bool accepted)> completion)
{
    // Lets callers pass an empty completion, which would throw if called. The copy keeps the
    // callback alive until the answer arrives.
    auto finish = [completion](bool accepted) {
        if (completion) {
            completion(accepted);
        }
    };
    if (!m_auth.token() || !m_sendsDiagnostics()) {
        finish(false);
        return;
    }
    // Encoded on the calling thread, while both references are still valid. Only the bytes and the
    // event count cross to the other thread.
    const auto payload = encodeSessionLogPayload(metadata, events);
    if (!payload) {
        apiLine(QStringLiteral("[API] Failed to encode session log"));
        finish(false);
        return;
    }
    const auto count = events.size();
    onOwnerThread([this, bytes = *payload, count, finish] {
        post(QStringLiteral("/api/v1/session_logs"), bytes, [count, finish](const Result<HttpAnswer>& r) {
            if (!r) {
                apiLine(QStringLiteral("[API] Session log upload error: ") + r.error().errorDescription());
                finish(false);
            } else if (is2xx(r.value().status)) {
                apiLine(QStringLiteral("[API] Session log uploaded (%1 events)").arg(count));
                // `accepted` is true for a 2xx answer alone; transport errors and other statuses
                // report false.
                finish(true);
            } else {
                apiLine(QStringLiteral("[API] Session log upload failed: %1").arg(r.value().status));
                finish(false);
            }
        });
    });
}

} // namespace vornix::api
