/*
 * Turns an endpoint's call into one HTTP exchange and hands back either an answer or an error. A
 * call's path is checked first, then joined to the base URL, given its headers and passed to the
 * sending step, which waits for the reply while a timer and a size check watch over it. Both of
 * these share one small record with the waiting coroutine, and the flags in it decide the result
 * afterwards. Network objects are touched on the owner's thread alone, so the sending step moves
 * there before anything else.
 */
#include "VornixCore/api/ApiTransport.h"

#include <stdexcept>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <QCoroNetworkReply>
#include <QCoroThread>

#include <memory>

namespace vornix::api {

Result<QString> pathWith(const QString& prefix, const QString& value, const QString& suffix)
{
    // A value "a/b" between "/x/" and "/y" gives "/x/a%2Fb/y": only the value is encoded, so
    // slashes meant as separators belong in prefix or suffix.
    const auto segment = pathSegment(value);
    if (!segment) {
        return VornixAPIError::of(VornixAPIError::Kind::invalidURL);
    }
    return prefix + *segment + suffix;
}

ApiTransport::ApiTransport(std::function<QString()> baseURL, std::function<QString()> userAgent, AnswerWatch answered,
                           platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_userAgent(std::move(userAgent))
    , m_answered(std::move(answered))
    , m_clock(clock)
{
    // perform() calls the watcher without testing it, so an empty one is refused here rather than
    // at the first answer.
    if (!m_answered) {
        throw std::invalid_argument("ApiTransport needs a watcher of its answers");
    }
}

QNetworkAccessManager& ApiTransport::network()
{
    // Made at the first request, when perform() has already moved to the owner's thread; the
    // manager must live on the thread that uses it.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Nothing is cached; redirects may not leave the origin.
        m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *m_network;
}

Result<QUrl> ApiTransport::buildURL(const QString& path) const
{
    // Nothing is put between base and path, so the path brings its own leading slash. Strict mode
    // rejects malformed text instead of repairing it into some other URL.
    const QUrl url(m_baseURL() + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return VornixAPIError::of(VornixAPIError::Kind::invalidURL);
    }
    // The bearer token travels in clear text only to this computer.
    if (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host())) {
        return VornixAPIError::of(VornixAPIError::Kind::invalidURL);
    }
    return url;
}

QNetworkRequest ApiTransport::requestFor(const QUrl& url)
{
    QNetworkRequest req(url);
    req.setTransferTimeout(transferTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return req;
}

QCoro::Task<Result<HttpAnswer>> ApiTransport::perform(QNetworkRequest req, QByteArray method, QByteArray body)
{
    // The manager, the reply and m_inFlight are used without locks, which holds only because
    // everything below runs on this one thread.
    if (QThread::currentThread() != thread()) {
        co_await QCoro::moveToThread(thread());
    }
    if (!req.hasRawHeader("User-Agent")) {
        req.setRawHeader("User-Agent", m_userAgent().toUtf8());
    }
    // get() is called without a body here, so a GET that has one goes out as a custom request,
    // like the other methods.
    QNetworkReply* reply =
        (method == "GET" && body.isEmpty()) ? network().get(req) : network().sendCustomRequest(req, method, body);
    // The body is taken as it arrives and never past the limit: a server cannot make the client
    // hold more than one answer's worth, however much it sends or announces.
    struct Download {
        QByteArray body;
        bool overLimit = false;
        bool timedOut = false;
    };
    auto download = std::make_shared<Download>();
    // The transfer time-out only counts silence; this counts the whole request. Stopped with the
    // request (the handle goes with this frame) or with the reply.
    const platform::Timer totalLimit = m_clock.singleShot(
        std::chrono::milliseconds(totalTimeLimitMs),
        [reply, download] {
            // Set before abort(), which finishes the reply and wakes the wait below; the flag is
            // what tells this stop from a network failure.
            download->timedOut = true;
            reply->abort();
        },
        reply);
    const qint64 limit = answerLimit;
    const auto stop = [reply, download] {
        download->overLimit = true;
        reply->abort();
    };
    const auto take = [reply, download, limit, stop] {
        if (download->overLimit) {
            return;
        }
        // Asks for one byte more than may be kept, to tell "full" from "too much". With a limit of
        // 10 and 8 bytes held it reads up to 3: a total of 10 passes, 11 stops the transfer. The
        // size asked for stays at least 1, as a body past the limit has set overLimit.
        download->body += reply->read(limit + 1 - download->body.size());
        if (download->body.size() > limit) {
            stop();
        }
    };
    const auto announced =
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, download, limit, stop] {
            // Without a readable Content-Length, known stays false and only the count in take()
            // enforces the limit.
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > limit && !download->overLimit) {
                stop();
            }
        });
    const auto arriving = QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    ++m_inFlight;
    co_await qCoro(reply).waitForFinished();
    --m_inFlight;
    // Collects bytes still buffered when the reply finished. They can pass the limit too, so
    // overLimit is read only after this.
    take();
    QObject::disconnect(announced);
    QObject::disconnect(arriving);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Result<HttpAnswer> result = HttpAnswer{status.isValid() ? status.toInt() : 0, std::move(download->body)};
    // The client's own stops are tested before the reply's error, since abort() leaves a
    // cancellation there that would hide the reason. The last branch needs a missing status: a 404
    // also sets reply->error(), yet remains an answer.
    if (download->timedOut) {
        result = VornixAPIError::networkError(
            QNetworkReply::TimeoutError,
            QStringLiteral("The request took longer than %1 s").arg(totalTimeLimitMs / 1000));
    } else if (download->overLimit) {
        result = VornixAPIError::of(VornixAPIError::Kind::decodingError);
    } else if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
        result = VornixAPIError::networkError(reply->error(), reply->errorString());
    }
    // An answer over the limit is still reported, because its status did arrive; a timed-out
    // request is not.
    if (status.isValid() && !download->timedOut) {
        m_answered(method, req.url(), status.toInt());
    }
    // The coroutine may be resumed from within the reply's own finished signal, so the reply is
    // deleted later, not here.
    reply->deleteLater();
    co_return result;
}

QCoro::Task<Result<HttpAnswer>> ApiTransport::send(ApiCall call)
{
    if (!call.path) {
        co_return call.path.error();
    }
    const auto url = buildURL(call.path.value());
    if (!url) {
        co_return url.error();
    }
    QNetworkRequest req = requestFor(url.value());
    if (call.bearer) {
        req.setRawHeader("Authorization", bearerHeader(*call.bearer));
    }
    QByteArray body = std::move(call.body);
    if (call.json) {
        req.setRawHeader("Content-Type", "application/json");
        body = QByteArray::fromStdString(call.json->dump());
    } else if (!call.contentType.isEmpty()) {
        req.setRawHeader("Content-Type", call.contentType);
    }
    co_return co_await perform(req, call.method, body);
}

} // namespace vornix::api
