#include "tools/devserver/lib/SignalingEndpoint.h"

#include "tools/devserver/lib/DevServer.h"

#include <QPointer>
#include <QWebSocket>

namespace vornix::devserver {

namespace {

// Reads the server's store for as long as the server lives. While the server is being destroyed
// its store is already gone but its listening sockets still close theirs and tell the hub.
class StoreDirectory final : public SignalingDirectory {
public:
    explicit StoreDirectory(DevServer& server) : m_server(&server) {}
    QStringList contactsOf(const QString& userId) const override
    {
        QStringList out;
        bool ok = false;
        const qint64 id = userId.toLongLong(&ok);
        if (!m_server || !ok) {
            return out;
        }
        if (const Account* account = m_server->store().account(id)) {
            for (const qint64 contact : account->contacts) {
                out << QString::number(contact);
            }
        }
        return out;
    }

private:
    QPointer<DevServer> m_server;
};

// Owns the directory and the hub for as long as the server lives.
class SignalingEndpoint final : public SignalingHub {
public:
    SignalingEndpoint(std::unique_ptr<StoreDirectory> directory, QObject* parent)
        : SignalingHub(*directory, parent)
        , m_directory(std::move(directory))
    {
    }

private:
    std::unique_ptr<StoreDirectory> m_directory;
};

} // namespace

QString signalingName(const Account& account)
{
    if (account.displayName && !account.displayName->trimmed().isEmpty()) {
        return account.displayName->trimmed();
    }
    const QString name = account.name();
    return name.isEmpty() ? account.email : name;
}

void registerSignalingEndpoint(DevServer& server)
{
    auto* hub = new SignalingEndpoint(std::make_unique<StoreDirectory>(server), &server);
    hub->setObjectName(QStringLiteral("signalingHub"));
    DevServer* srv = &server;
    server.setCableHandler([hub, srv](std::unique_ptr<QWebSocket> socket, qint64 userId) {
        const Account* account = srv->store().account(userId);
        if (!account) {
            socket.release()->deleteLater();
            return;
        }
        hub->attach(std::move(socket), SignalingUser{QString::number(userId), signalingName(*account)});
    });
    server.setInCallProbe([hub](qint64 userId) { return hub->callSessionOf(QString::number(userId)); });
    server.store().setContactsChangedHook([hub](qint64 a, qint64 b) {
        hub->notifyContactsChanged(QString::number(a));
        hub->notifyContactsChanged(QString::number(b));
    });
}

SignalingHub* signalingHub(DevServer& server)
{
    return server.findChild<SignalingHub*>(QStringLiteral("signalingHub"), Qt::FindDirectChildrenOnly);
}

} // namespace vornix::devserver
