/*
 * Downloads one https address into memory, up to a size the caller sets. fetch returns while the
 * download runs; the reply's signals later lead to `finish`, which reports a body or an error text
 * through `done`. Several signals can reach `finish` for one reply, and only the first counts.
 */
#include "VornixCore/update/HttpsUpdateTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace vornix::update {

HttpsUpdateTransport::HttpsUpdateTransport() : m_network(new QNetworkAccessManager) {}

HttpsUpdateTransport::~HttpsUpdateTransport()
{
    delete m_network;
}

void HttpsUpdateTransport::fetch(const QUrl& url, qint64 maximumBytes, Done done)
{
    // Here `done` runs before fetch returns, unlike the outcomes below.
    if (url.scheme() != QLatin1String("https")) {
        done(std::nullopt, QStringLiteral("refused: not https"));
        return;
    }
    QNetworkRequest request(url);
    // A redirect may move to another https address, never down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // In milliseconds, and counted while no data moves: a slow download that keeps going is not
    // cut off.
    request.setTransferTimeout(60'000);
    QNetworkReply* reply = m_network->get(request);
    // Shared, because each connected lambda holds its own copy of `finish` and all must see the
    // same flag.
    auto finished = std::make_shared<bool>(false);
    auto finish = [reply, finished, done](std::optional<QByteArray> body, const QString& error) {
        if (*finished)
            return;
        *finished = true;
        // Deleted later, since this runs inside one of the reply's own signals.
        reply->deleteLater();
        done(std::move(body), error);
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maximumBytes, finish](qint64 received, qint64 total) {
                         // `total` is -1 while the length is unknown, so `received` has to be
                         // checked as well.
                         if (received > maximumBytes || total > maximumBytes) {
                             // Must come before abort, which emits finished with an error; the
                             // size message would otherwise be lost to a network error.
                             finish(std::nullopt, QStringLiteral("refused: larger than %1 bytes").arg(maximumBytes));
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, maximumBytes, finish] {
        if (reply->error() != QNetworkReply::NoError) {
            // Without an HTTP answer the attribute is empty and becomes 0, so Qt's error code is
            // reported instead.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            finish(std::nullopt, status > 0 ? QStringLiteral("HTTP %1").arg(status)
                                            : QStringLiteral("network error %1").arg(int(reply->error())));
            return;
        }
        if (reply->url().scheme() != QLatin1String("https")) {
            finish(std::nullopt, QStringLiteral("refused: not https"));
            return;
        }
        // One byte more than allowed shows an excess: with a limit of 1000, a body of 1000 passes
        // and a read of 1001 is refused.
        const QByteArray body = reply->read(maximumBytes + 1);
        if (body.size() > maximumBytes) {
            finish(std::nullopt, QStringLiteral("refused: larger than %1 bytes").arg(maximumBytes));
            return;
        }
        finish(body, {});
    });
}

} // namespace vornix::update
