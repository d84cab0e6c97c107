#pragma once
// The local development service: the account REST interface under /api/v1/ and the signalling
// WebSocket at /cable on one loopback port, with in-memory data seeded from a JSON file.
//
// Every REST route but the sign-in POSTs and the loopback-only /dev/ routes checks the bearer
// token. The /cable upgrade is accepted only with a valid token (header "Authorization: Bearer"
// or query item "token"), checked before the handshake; the signalling part plugs in through
// setCableHandler().
#include <QAbstractHttpServer>
#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tools/devserver/lib/DevHttp.h"
#include "tools/devserver/lib/DevStore.h"

class QTcpSocket;
class QWebSocket;

namespace vornix::devserver {

// An answer that a route gives later (a join that waits for someone's consent). It answers at
// most once, and not at all once the client has gone; `onGone` hears of a client that left first.
class PendingResponse {
public:
    explicit PendingResponse(QTcpSocket* socket);
    PendingResponse(const PendingResponse&) = delete;
    PendingResponse& operator=(const PendingResponse&) = delete;

    // False once answered or once the client went away.
    bool isOpen() const;
    void answer(const DevResponse& response);
    void setOnGone(std::function<void()> onGone) { m_onGone = std::move(onGone); }

private:
    friend class DevServer;
    void clientGone();

    QPointer<QTcpSocket> m_socket;
    std::function<void()> m_onGone;
    bool m_done = false;
};

class DevServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    enum class Auth {
        None,   // open: sign-in requests and the /dev/ routes (the whole server is loopback-only)
        Bearer, // a valid bearer token is required; DevRequest::userId is set
    };
    using Handler = std::function<DevResponse(DevRequest&)>;
    // A route that may answer later: it returns its answer now, or nothing and answers through the
    // pending response.
    using DeferredHandler =
        std::function<std::optional<DevResponse>(DevRequest&, const std::shared_ptr<PendingResponse>&)>;
    using CableHandler = std::function<void(std::unique_ptr<QWebSocket> socket, qint64 userId)>;

    explicit DevServer(QObject* parent = nullptr);
    ~DevServer() override;

    // Binds 127.0.0.1 only (port 0 picks a free port). Returns the port, 0 when it failed.
    quint16 listenLoopback(quint16 port = 0);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    QString baseURL() const;

    DevStore& store() { return m_store; }

    // The user a bearer token belongs to.
    std::optional<qint64> userForToken(const QString& token) const { return m_store.userForToken(token); }
    // The user of a request: "Authorization: Bearer <token>", else the query item "token".
    std::optional<qint64> authenticate(const QByteArray& authorization, const QUrlQuery& query) const;

    // Adds a route. `pattern` is a path whose "<>" segments match any one segment, handed to the
    // handler percent-decoded in DevRequest::captures.
    void route(const QByteArray& method, const QString& pattern, Auth auth, Handler handler);
    void routeDeferred(const QByteArray& method, const QString& pattern, Auth auth, DeferredHandler handler);

    // The signalling endpoint: called with every WebSocket accepted at /cable and its user.
    // Until a handler is set, /cable answers 404.
    void setCableHandler(CableHandler handler) { m_cableHandler = std::move(handler); }

    // Which call a user is in (session id), used by call-link creation; set by the signalling part.
    void setInCallProbe(std::function<std::optional<QString>(qint64 userId)> probe)
    {
        m_inCallProbe = std::move(probe);
    }
    std::optional<QString> callOf(qint64 userId) const;

    // Largest request body accepted; larger ones get 413.
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    // Prints sign-in mails on standard output (the console mailbox).
    void setEchoMail(bool echo) { m_echoMail = echo; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Auth auth;
        Handler handler;
        DeferredHandler deferred;
    };

    void acceptWebSockets();
    static void send(const QHttpServerRequest& request, QTcpSocket* socket, const DevResponse& response);

    DevStore m_store;
    std::vector<Route> m_routes;
    CableHandler m_cableHandler;
    std::function<std::optional<QString>(qint64)> m_inCallProbe;
    qint64 m_maxBodyBytes = 16 * 1024 * 1024;
    quint16 m_port = 0;
    bool m_echoMail = true;
};

// Registered by the DevServer constructor, one function per area of the service.
void registerSignInRoutes(DevServer& server);
void registerAccountRoutes(DevServer& server);
void registerContactRoutes(DevServer& server);
void registerCallRoutes(DevServer& server);
void registerUploadRoutes(DevServer& server);
void registerFeedbackRoutes(DevServer& server);
void registerDevelopmentRoutes(DevServer& server);

} // namespace vornix::devserver
