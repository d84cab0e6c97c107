#pragma once
// The development service with its signalling endpoint on an ephemeral loopback port. stop() and
// start() model the service going away and coming back on the same port, its accounts kept.
#include "tools/devserver/lib/DevServer.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include <QTcpServer>

#include <memory>

namespace vornix::test {

class SignalingServerFixture {
public:
    struct User {
        QString id;
        QString token;
    };

    SignalingServerFixture() : m_server(std::make_unique<devserver::DevServer>())
    {
        m_server->setEchoMail(false);
        devserver::registerSignalingEndpoint(*m_server);
    }

    User addUser(const QString& firstName)
    {
        auto& account = m_server->store().createAccount(firstName.toLower() + QStringLiteral("@vornix.test"));
        account.firstName = firstName;
        return {QString::number(account.id), m_server->store().issueToken(account.id)};
    }
    void makeContacts(const User& a, const User& b) { m_server->store().connect(a.id.toLongLong(), b.id.toLongLong()); }

    // Listens on `port` (0: any free one) and returns the port, 0 on failure.
    quint16 start(quint16 port = 0)
    {
        m_port = m_server->listenLoopback(port);
        return m_port;
    }
    // Stops listening and drops every signalling socket.
    void stop()
    {
        for (QTcpServer* listener : m_server->servers()) {
            listener->close();
        }
        hub().dropAllConnections();
    }

    devserver::DevServer& server() { return *m_server; }
    devserver::SignalingHub& hub() { return *devserver::signalingHub(*m_server); }
    quint16 port() const { return m_port; }
    QString cableURL() const { return QStringLiteral("ws://127.0.0.1:%1/cable").arg(m_port); }

private:
    std::unique_ptr<devserver::DevServer> m_server;
    quint16 m_port = 0;
};

} // namespace vornix::test
