/*
 * Sends notices to the desktop's notification service over D-Bus and asks that service for its
 * name. Both requests go through the one DBusService member, which is given the bus, the service's
 * address and the reply timeout. Every path through post() and probe() hands its result to the
 * callback: through later() when there is no bus, otherwise from the reply handler, where an error
 * or a reply of the wrong type counts as failure.
 */
#include "Platform/DesktopNotifications.h"

#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vornix::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kApplication = QStringLiteral("Vornix");
// The desktop's own default display time.
constexpr int kDefaultExpiry = -1;

// The ellipsis takes one of the allowed places, so a cut text is exactly `limit` long: with 200, a
// text of 201 becomes 199 characters and the ellipsis. `limit` must be at least 1, because left()
// returns the whole text for a negative length.
QString clipped(const QString& text, int limit)
{
    return text.size() <= limit ? text : text.left(limit - 1) + QChar(0x2026);
}
} // namespace

DesktopNotifications::DesktopNotifications() : DesktopNotifications(std::optional<QDBusConnection>()) {}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus)
    : DesktopNotifications(std::optional<QDBusConnection>(bus))
{
}

DesktopNotifications::DesktopNotifications(std::optional<QDBusConnection> bus)
    : m_service(std::move(bus), {kService, kPath, kInterface}, QStringLiteral("desktop notifications"), replyTimeoutMs)
{
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::post(const QString& title, const QString& body, Done done)
{
    if (!m_service.isConnected()) {
        m_service.noBus();
        m_service.later([done = std::move(done)] { done(false); });
        return;
    }
    // Notify has a fixed signature, so order and integer types matter and the unused icon, actions
    // and hints are still passed, empty. The id 0 asks for a new notice instead of replacing an
    // earlier one.
    const QVariantList arguments{kApplication,
                                 QVariant::fromValue(quint32(0)),
                                 QString(),
                                 clipped(title, maxTitleChars),
                                 clipped(body, maxBodyChars),
                                 QStringList(),
                                 QVariantMap(),
                                 QVariant::fromValue(qint32(kDefaultExpiry))};
    m_service.call(QStringLiteral("Notify"), arguments, [this, done = std::move(done)](const QDBusPendingCall& call) {
        const QDBusPendingReply<quint32> reply = call;
        if (reply.isError()) {
            m_service.failed(reply.error().name(), reply.error().message());
            done(false);
            return;
        }
        // A reply of another shape is an error of its own kind in QtDBus.
        if (!reply.isValid()) {
            m_service.failed(QStringLiteral("bad reply"), QStringLiteral("no notice id in the answer"));
            done(false);
            return;
        }
        done(true);
    });
}

// Unlike post(), this reports neither a missing bus nor a failed call to m_service; the caller
// just gets an empty result.
void DesktopNotifications::probe(ServerDone done)
{
    if (!m_service.isConnected()) {
        m_service.later([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    m_service.call(QStringLiteral("GetServerInformation"), {}, [done = std::move(done)](const QDBusPendingCall& call) {
        // All four strings of the answer must be present for the reply to be valid, though only
        // the first, the server's name, is used.
        const QDBusPendingReply<QString, QString, QString, QString> reply = call;
        if (reply.isError() || !reply.isValid()) {
            done(std::nullopt);
            return;
        }
        done(reply.argumentAt<0>());
    });
}

} // namespace vornix::platform
