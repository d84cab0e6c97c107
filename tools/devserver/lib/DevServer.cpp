/*
 * Matches HTTP requests against a route table filled at construction and writes the answers, and
 * hands WebSockets opened at /cable to the signalling handler. A request passes the loopback
 * check, the /cable and upgrade checks and the size limit before the routes are tried in order of
 * registration. A handler answers at once, or a deferred one keeps a PendingResponse and answers
 * later on the raw socket. Bearer tokens are looked up in the DevStore that the server owns.
 */
#include "tools/devserver/lib/DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTextStream>
#include <QWebSocket>

namespace vornix::devserver {

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

// Used for both patterns and request paths, so the two compare segment by segment. "/a/b" gives
// "a", "b", while "/a/b/" gives a third, empty segment and so does not match the same pattern.
QStringList splitPath(const QString& encodedPath)
{
    QStringList parts = encodedPath.split(u'/');
    if (!parts.isEmpty() && parts.first().isEmpty()) {
        parts.removeFirst();
    }
    return parts;
}

bool isUpgrade(const QHttpServerRequest& request)
{
    return !request.value("Upgrade").isEmpty();
}

// Gives an empty string for any other scheme, which userForToken() refuses. The scheme is compared
// case-sensitively.
QString bearerToken(const QByteArray& authorization)
{
    const QByteArray value = authorization.trimmed();
    if (!value.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(value.mid(7).trimmed());
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    default: return status < 400 ? "OK" : "Error";
    }
}

} // namespace

DevServer::DevServer(QObject* parent) : QAbstractHttpServer(parent)
{
    m_store.setMailHook([this](const MailMessage& mail) {
        // Read for each mail, so setEchoMail() also takes effect after construction.
        if (!m_echoMail) {
            return;
        }
        QTextStream out(stdout);
        out << "[mailbox] to " << mail.to << ": " << mail.subject;
        if (!mail.link.isEmpty()) {
            out << "\n[mailbox]   link: " << mail.link;
        }
        if (!mail.code.isEmpty()) {
            out << "\n[mailbox]   code: " << mail.code;
        }
        // Qt::endl flushes, so a waiting developer sees the link or code at once.
        out << Qt::endl;
    });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &DevServer::acceptWebSockets);
    registerSignInRoutes(*this);
    registerAccountRoutes(*this);
    registerContactRoutes(*this);
    registerCallRoutes(*this);
    registerUploadRoutes(*this);
    registerFeedbackRoutes(*this);
    registerDevelopmentRoutes(*this);
}

DevServer::~DevServer() = default;

quint16 DevServer::listenLoopback(quint16 port)
{
    // Keeps the port actually bound, which differs from the argument when that is 0; baseURL() is
    // only meaningful after this call.
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port;
}

QString DevServer::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::optional<qint64> DevServer::authenticate(const QByteArray& authorization, const QUrlQuery& query) const
{
    // A header that is present decides alone: if its token is bad, the query item is not tried.
    if (!authorization.isEmpty()) {
        return m_store.userForToken(bearerToken(authorization));
    }
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    return m_store.userForToken(token);
}

std::optional<QString> DevServer::callOf(qint64 userId) const
{
    // Without a probe every user counts as being in no call.
    return m_inCallProbe ? m_inCallProbe(userId) : std::nullopt;
}

void DevServer::route(const QByteArray& method, const QString& pattern, Auth auth, Handler handler)
{
    // Exactly one of the two handler members is filled in; handleRequest() tells the kinds of
    // route apart by testing `deferred`.
    m_routes.push_back(Route{method, splitPath(pattern), auth, std::move(handler), {}});
}

void DevServer::routeDeferred(const QByteArray& method, const QString& pattern, Auth auth, DeferredHandler handler)
{
    m_routes.push_back(Route{method, splitPath(pattern), auth, {}, std::move(handler)});
}

// Returning true means that the request is dealt with, either answered or left to a pending
// response or the WebSocket handshake. Returning false passes it on to missingHandler().
bool DevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (!request.remoteAddress().isLoopback()) {
        send(request, socket, DevResponse::error(403, QStringLiteral("loopback only")));
        return true;
    }
    // Kept percent-encoded until it has been split, so an encoded slash stays inside its segment:
    // "a%2Fb" is one segment and is captured as "a/b".
    const QString path = request.url().path(QUrl::FullyEncoded);

    if (path == QLatin1String("/cable")) {
        if (!m_cableHandler) {
            return false;
        }
        if (!isUpgrade(request)) {
            send(request, socket, DevResponse::error(426, QStringLiteral("WebSocket upgrade required")));
            return true;
        }
        // Accepted: write nothing, the WebSocket server answers the handshake. Refused: the
        // missing handler answers 401 and the handshake never happens.
        return authenticate(request.value("Authorization"), request.query()).has_value();
    }
    if (isUpgrade(request)) {
        return false; // an upgrade to a REST route must not get both a REST answer and a 101
    }
    // A body of exactly the limit still passes: by default 16777216 bytes are accepted and one
    // more gets 413.
    if (request.body().size() > m_maxBodyBytes) {
        send(request, socket, DevResponse::error(413, QStringLiteral("request body too large")));
        return true;
    }

    const QStringList segments = splitPath(path);
    const QByteArray method = methodName(request.method());
    bool pathMatched = false;
    for (const Route& r : m_routes) {
        if (r.segments.size() != segments.size()) {
            continue;
        }
        QStringList captures;
        bool ok = true;
        for (int i = 0; i < segments.size() && ok; ++i) {
            if (r.segments[i] == QLatin1String("<>")) {
                const QString decoded = QUrl::fromPercentEncoding(segments[i].toUtf8());
                // A "<>" segment must hold something, so a doubled or trailing slash never yields
                // an empty capture.
                ok = !decoded.isEmpty();
                captures << decoded;
            } else {
                ok = r.segments[i] == segments[i];
            }
        }
        if (!ok) {
            continue;
        }
        // Remembered across the loop, because a later route may have the same path with the right
        // method. Only when none does is the answer 405 instead of 404.
        pathMatched = true;
        if (r.method != method) {
            continue;
        }
        DevRequest req;
        req.method = method;
        req.path = path;
        req.captures = captures;
        req.query = request.query();
        req.body = request.body();
        req.contentType = request.value("Content-Type");
        req.authorization = request.value("Authorization");
        req.userAgent = request.value("User-Agent");
        req.remoteAddress = request.remoteAddress();
        if (r.auth == Auth::Bearer) {
            req.userId = m_store.userForToken(bearerToken(req.authorization));
            // The token must also lead to an existing account, so handlers of Bearer routes can
            // rely on userId naming one when they start.
            if (!req.userId || !m_store.account(*req.userId)) {
                send(request, socket, DevResponse::unauthorized());
                return true;
            }
        }
        if (r.deferred) {
            auto pending = std::make_shared<PendingResponse>(socket);
            // The connection holds only a weak reference, so the handler decides how long the
            // pending response lives. While clientGone() runs, the locked pointer keeps the object
            // alive even if the callback drops the last other reference.
            const std::weak_ptr<PendingResponse> weak = pending;
            connect(socket, &QTcpSocket::disconnected, this, [weak] {
                if (const auto p = weak.lock()) {
                    p->clientGone();
                }
            });
            // A returned value is sent now through the same object, which closes it. With nothing
            // returned, the handler must have kept `pending`, or no one is left to answer the
            // client.
            if (const auto now = r.deferred(req, pending)) {
                pending->answer(*now);
            }
            return true;
        }
        send(request, socket, r.handler(req));
        return true;
    }
    if (pathMatched) {
        send(request, socket, DevResponse::error(405, QStringLiteral("method not allowed")));
        return true;
    }
    return false;
}

void DevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Reached with a cable handler set only when handleRequest() refused the token. Without a
    // handler /cable is treated like any unknown path.
    if (request.url().path() == QLatin1String("/cable") && m_cableHandler) {
        send(request, socket, DevResponse::unauthorized());
        return;
    }
    send(request, socket, DevResponse::error(404, QStringLiteral("not found")));
}

void DevServer::send(const QHttpServerRequest& request, QTcpSocket* socket, const DevResponse& response)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    if (!response.contentType.isEmpty()) {
        responder.writeHeader("Content-Type", response.contentType);
    }
    for (const auto& [name, value] : response.headers) {
        responder.writeHeader(name, value);
    }
    // Written even for an empty body, as 0, so the client knows where the answer ends on a
    // connection that stays open.
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

void DevServer::acceptWebSockets()
{
    // Drains the queue, since several sockets may be waiting by the time the slot runs.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws) {
            continue;
        }
        // Checked again on the socket itself: the handshake path above is the first line.
        const auto user = authenticate(ws->request().rawHeader("Authorization"), QUrlQuery(ws->requestUrl()));
        if (!user || !m_cableHandler) {
            // Ownership leaves the unique_ptr so that the socket is deleted from the event loop
            // and not at the end of this block, right after the close was started.
            QWebSocket* raw = ws.release();
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
            raw->deleteLater();
            continue;
        }
        m_cableHandler(std::move(ws), *user);
    }
}

PendingResponse::PendingResponse(QTcpSocket* socket) : m_socket(socket) {}

bool PendingResponse::isOpen() const
{
    // m_socket is a QPointer and turns null when the socket is deleted, so a late answer does not
    // touch a dead object.
    return !m_done && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void PendingResponse::answer(const DevResponse& response)
{
    if (!isOpen()) {
        return;
    }
    // Set before writing, so a second answer() does nothing and a later disconnect no longer runs
    // the onGone callback.
    m_done = true;
    // Written by hand: the server's responder belongs to the request, which has gone by now.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty()) {
        out += "Content-Type: " + response.contentType + "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    // The blank line ends the headers, and the length is the body's size in bytes.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body;
    m_socket->write(out);
}

void PendingResponse::clientGone()
{
    if (m_done) {
        return;
    }
    // Closed before the callback runs, so an answer() made from inside it is ignored.
    m_done = true;
    // Moved out so that the callback, and whatever it captured, is released once it has run.
    if (auto onGone = std::move(m_onGone)) {
        onGone();
    }
}

} // namespace vornix::devserver
