/*
 * Sends method calls to one D-Bus address and hands each reply to a callback without blocking. The
 * reply watchers and the queued work are tied to one context object, so destroying the service
 * drops both. The connection is settled on first use and kept from then on.
 */
#include "Platform/DBusService.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>

namespace vornix::platform {

DBusService::DBusService(std::optional<QDBusConnection> bus, Address address, QString what, int replyTimeoutMs)
    : m_bus(std::move(bus))
    , m_address(std::move(address))
    , m_what(std::move(what))
    , m_replyTimeoutMs(replyTimeoutMs)
    , m_context(std::make_unique<QObject>())
{
}

DBusService::~DBusService() = default;

QDBusConnection& DBusService::bus()
{
    if (!m_bus) {
        m_bus = QDBusConnection::sessionBus();
    }
    return *m_bus;
}

bool DBusService::isConnected()
{
    return bus().isConnected();
}

void DBusService::noBus()
{
    failed(QStringLiteral("no session bus"), bus().lastError().message());
}

void DBusService::failed(const QString& kind, const QString& detail)
{
    // Keyed by kind alone: a repeat of the same kind with another detail stays silent.
    if (m_loggedFailures.insert(kind).second) {
        Log::text(QStringLiteral("[Platform] %1 unavailable (%2): %3").arg(m_what, kind, detail));
    }
}

void DBusService::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

void DBusService::call(const QString& method, const QVariantList& arguments,
                       std::function<void(const QDBusPendingCall&)> finished)
{
    auto message = QDBusMessage::createMethodCall(m_address.service, m_address.path, m_address.interface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, m_replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [finished = std::move(finished)](QDBusPendingCallWatcher* done) {
                         // This only queues the deletion, so the watcher is still alive when the
                         // callback reads it on the next step.
                         done->deleteLater();
                         finished(*done);
                     });
}

} // namespace vornix::platform
