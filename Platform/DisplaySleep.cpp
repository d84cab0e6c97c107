#include "Platform/DisplaySleep.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

namespace vornix::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kApplication = QStringLiteral("Vornix");
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor() : m_context(std::make_unique<QObject>()) {}

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus)
    : m_bus(bus)
    , m_context(std::make_unique<QObject>())
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() = default;

QDBusConnection& ScreenSaverInhibitor::bus()
{
    if (!m_bus) {
        m_bus = QDBusConnection::sessionBus();
    }
    return *m_bus;
}

void ScreenSaverInhibitor::failed(const QString& kind, const QString& detail)
{
    if (m_loggedFailures.insert(kind).second) {
        Log::text(QStringLiteral("[Platform] display sleep hold unavailable (%1): %2").arg(kind, detail));
    }
}

void ScreenSaverInhibitor::inhibit(const QString& reason, Done done)
{
    if (!bus().isConnected()) {
        failed(QStringLiteral("no session bus"), bus().lastError().message());
        // Answered on a later turn like a real reply, so callers see one order of events.
        QMetaObject::invokeMethod(
            m_context.get(), [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << kApplication << reason;
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<quint32> reply = *finished;
                         if (reply.isError()) {
                             failed(reply.error().name(), reply.error().message());
                             done(std::nullopt);
                             return;
                         }
                         // A reply of another shape is an error of its own kind in QtDBus.
                         if (!reply.isValid()) {
                             failed(QStringLiteral("bad reply"), QStringLiteral("no cookie in the answer"));
                             done(std::nullopt);
                             return;
                         }
                         done(reply.value());
                     });
}

void ScreenSaverInhibitor::uninhibit(quint32 id)
{
    if (!bus().isConnected()) {
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (finished->isError()) {
                             failed(finished->error().name(), finished->error().message());
                         }
                     });
}

} // namespace vornix::platform
