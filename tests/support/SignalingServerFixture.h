#pragma once
// The development service's signalling endpoint on an ephemeral loopback port, with a small
// in-memory account directory; stop() and start() model a restart of the service.
#include "tools/devserver/lib/SignalingHub.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>

#include <map>
#include <memory>

namespace vornix::test {

class SignalingServerFixture : public devserver::SignalingDirectory {
public:
    SignalingServerFixture() = default;
    ~SignalingServerFixture() override { stop(); }

    void addUser(const QString& id, const QString& name, const QString& token) { m_users[token] = {id, name}; }
    void makeContacts(const QString& a, const QString& b)
    {
        m_contacts[a] << b;
        m_contacts[b] << a;
    }

    // Listens on `port` (0: any free one) and returns the port, 0 on failure.
    quint16 start(quint16 port = 0)
    {
        m_http = std::make_unique<QHttpServer>();
        m_hub = std::make_unique<devserver::SignalingHub>(*this);
        m_hub->install(*m_http);
        m_http->setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
            responder.write(QByteArray(R"({"error":"unauthorized"})"), "application/json",
                            QHttpServerResponder::StatusCode::Unauthorized);
        });
        m_port = static_cast<quint16>(m_http->listen(QHostAddress::LocalHost, port));
        return m_port;
    }
    void stop()
    {
        m_hub.reset();
        m_http.reset();
    }

    devserver::SignalingHub& hub() { return *m_hub; }
    quint16 port() const { return m_port; }
    QString cableURL() const { return QStringLiteral("ws://127.0.0.1:%1/cable").arg(m_port); }

    std::optional<devserver::SignalingUser> userForToken(const QString& token) const override
    {
        const auto it = m_users.find(token);
        return it == m_users.end() ? std::nullopt : std::optional(it->second);
    }
    QStringList contactsOf(const QString& userId) const override
    {
        const auto it = m_contacts.find(userId);
        return it == m_contacts.end() ? QStringList{} : it->second;
    }

private:
    std::map<QString, devserver::SignalingUser> m_users;
    std::map<QString, QStringList> m_contacts;
    std::unique_ptr<QHttpServer> m_http;
    std::unique_ptr<devserver::SignalingHub> m_hub;
    quint16 m_port = 0;
};

} // namespace vornix::test
