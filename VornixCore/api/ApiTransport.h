#pragma once
// How the account client talks HTTP: request URLs under the base URL, the request shape every
// endpoint shares, and the one send-check-read step.
//
// Threads: lives on the client's thread and sends from there; a call awaited from another thread
// moves to that thread first. Safety: plain "http" only to this computer; redirects stay on the
// origin; nothing here logs.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <type_traits>

#include "Platform/Clock.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/json/JsonLimits.h"

class QNetworkAccessManager;

namespace vornix::api {

// One HTTP answer: status (0 when the answer was not HTTP) and body.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One request of an endpoint.
struct ApiCall {
    // Path under the base URL; an error (a refused path segment) ends the call with it.
    Result<QString> path;
    QByteArray method = "GET";
    // Sent as "application/json" when present; otherwise `body` with `contentType` (if any).
    std::optional<Json> json;
    QByteArray body;
    QByteArray contentType;
    // The Authorization header's token; "" sends "Bearer " alone; absent sends no header.
    std::optional<QString> bearer;
};

// An authorised request: the bearer token, and a JSON body when given.
inline ApiCall authorizedCall(Result<QString> path, QByteArray method, QString bearer, std::optional<Json> json = {})
{
    ApiCall call;
    call.path = std::move(path);
    call.method = std::move(method);
    call.bearer = std::move(bearer);
    call.json = std::move(json);
    return call;
}

// Readers for ApiTransport::fetch over the answer functions that take (status, body) or the
// status alone.
template <auto read>
auto withBody()
{
    return [](const HttpAnswer& answer) { return read(answer.status, answer.body); };
}
template <auto read>
auto withStatus()
{
    return [](const HttpAnswer& answer) { return read(answer.status); };
}

// A path made of a fixed prefix, one value as a single encoded segment, and a fixed suffix;
// invalidURL when the value would step to another path ("." or "..").
Result<QString> pathWith(const QString& prefix, const QString& value, const QString& suffix = {});

class ApiTransport : public QObject {
    Q_OBJECT
public:
    // The longest a request may wait without a byte arriving.
    static constexpr int transferTimeoutMs = 60000;
    // The longest a request may take in all, however steadily its answer trickles in: an answer
    // that late is stale, and the request that waits for it holds up what follows.
    static constexpr int totalTimeLimitMs = 30000;
    // The largest answer read: every answer is one JSON document.
    static constexpr qint64 answerLimit = qint64(json::maxDocumentBytes);

    // Told of every HTTP answer (method, URL, status), as it comes in.
    using AnswerWatch = std::function<void(const QByteArray& method, const QUrl& url, int status)>;

    // `baseURL` and `userAgent` are asked at every request; `answered` must be set; `clock` times
    // each request's total limit.
    ApiTransport(std::function<QString()> baseURL, std::function<QString()> userAgent, AnswerWatch answered,
                 platform::Clock& clock, QObject* parent = nullptr);

    // The request URL for a path; invalidURL when it does not parse or would send the token in
    // clear text to a host that is not this computer.
    Result<QUrl> buildURL(const QString& path) const;
    // A request for a URL: 60 s transfer time-out, no cache, same-origin redirects only.
    static QNetworkRequest requestFor(const QUrl& url);
    static QByteArray bearerHeader(const QString& token) { return "Bearer " + token.toUtf8(); }

    // Requests sent and not yet answered (owner thread).
    int requestsInFlight() const { return m_inFlight; }

    // Sends one request (adding the user agent unless it has one); any HTTP status is an answer,
    // only a failed transfer is networkError. An answer announced or arriving over the answer limit
    // is not read further: the transfer stops there and the request ends with decodingError. A
    // request not finished within totalTimeLimitMs is stopped and ends with networkError (timeout).
    QCoro::Task<Result<HttpAnswer>> perform(QNetworkRequest request, QByteArray method = "GET", QByteArray body = {});
    // Builds and sends one endpoint request.
    QCoro::Task<Result<HttpAnswer>> send(ApiCall call);

    // The one send-check-read step: sends, and hands an answer to `read` (HttpAnswer -> Result);
    // a request that cannot be built or sent ends with its error. `read` runs on the client's
    // thread.
    template <class Read>
    auto fetch(ApiCall call, Read read) -> QCoro::Task<std::invoke_result_t<Read, const HttpAnswer&>>
    {
        const Result<HttpAnswer> answer = co_await send(std::move(call));
        if (!answer) {
            co_return answer.error();
        }
        co_return read(answer.value());
    }

private:
    QNetworkAccessManager& network();

    std::function<QString()> m_baseURL;
    std::function<QString()> m_userAgent;
    AnswerWatch m_answered;
    platform::Clock& m_clock;
    QNetworkAccessManager* m_network = nullptr; // owner thread only
    int m_inFlight = 0;
};

} // namespace vornix::api
