#pragma once
// One service on a D-Bus connection, called asynchronously: a service that does not answer never
// stalls the caller. The pending calls belong to this object, so replies that come after it went
// are dropped; each kind of failure is logged once, since a desktop without the service fails the
// same way every time.
//
// Main thread only (replies arrive there).
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QObject;

namespace vornix::platform {

class DBusService {
public:
    struct Address {
        QString service;
        QString path;
        QString interface;
    };

    // `bus` none: the session bus, looked up on first use. Failures are logged as
    // "[Platform] <what> unavailable (<kind>): <detail>".
    DBusService(std::optional<QDBusConnection> bus, Address address, QString what, int replyTimeoutMs);
    ~DBusService();
    DBusService(const DBusService&) = delete;
    DBusService& operator=(const DBusService&) = delete;

    bool isConnected();
    // Logs, once, that the bus cannot be reached.
    void noBus();
    void failed(const QString& kind, const QString& detail);
    // Runs `work` on a later turn, as a reply would.
    void later(std::function<void()> work);
    // Calls `method` with `arguments`; `finished` runs with the answered (or failed) call.
    void call(const QString& method, const QVariantList& arguments,
              std::function<void(const QDBusPendingCall&)> finished);

private:
    QDBusConnection& bus();

    std::optional<QDBusConnection> m_bus;
    Address m_address;
    QString m_what;
    int m_replyTimeoutMs;
    std::unique_ptr<QObject> m_context; // parent of the pending calls
    std::set<QString> m_loggedFailures;
};

} // namespace vornix::platform
