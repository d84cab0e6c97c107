#include "Platform/DesktopNotifications.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QVariantMap>

namespace vornix::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kApplication = QStringLiteral("Vornix");
// The desktop's own default display time.
constexpr int kDefaultExpiry = -1;

QString clipped(const QString& text, int limit)
{
    return text.size() <= limit ? text : text.left(limit - 1) + QChar(0x2026);
}
} // namespace

DesktopNotifications::DesktopNotifications() : m_context(std::make_unique<QObject>()) {}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus)
    : m_bus(bus)
    , m_context(std::make_unique<QObject>())
{
}

DesktopNotifications::~DesktopNotifications() = default;

QDBusConnection& DesktopNotifications::bus()
{
    if (!m_bus) {
        m_bus = QDBusConnection::sessionBus();
    }
    return *m_bus;
}

void DesktopNotifications::failed(const QString& kind, const QString& detail)
{
    if (m_loggedFailures.insert(kind).second) {
        Log::text(QStringLiteral("[Platform] desktop notifications unavailable (%1): %2").arg(kind, detail));
    }
}

void DesktopNotifications::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

void DesktopNotifications::post(const QString& title, const QString& body, Done done)
{
    if (!bus().isConnected()) {
        failed(QStringLiteral("no session bus"), bus().lastError().message());
        later([done = std::move(done)] { done(false); });
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << kApplication << quint32(0) << QString() << clipped(title, maxTitleChars) << clipped(body, maxBodyChars)
         << QStringList() << QVariantMap() << qint32(kDefaultExpiry);
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<quint32> reply = *finished;
                         if (reply.isError()) {
                             failed(reply.error().name(), reply.error().message());
                             done(false);
                             return;
                         }
                         // A reply of another shape is an error of its own kind in QtDBus.
                         if (!reply.isValid()) {
                             failed(QStringLiteral("bad reply"), QStringLiteral("no notice id in the answer"));
                             done(false);
                             return;
                         }
                         done(true);
                     });
}

void DesktopNotifications::probe(ServerDone done)
{
    if (!bus().isConnected()) {
        later([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QString, QString, QString, QString> reply = *finished;
                         if (reply.isError() || !reply.isValid()) {
                             done(std::nullopt);
                             return;
                         }
                         done(reply.argumentAt<0>());
                     });
}

} // namespace vornix::platform
