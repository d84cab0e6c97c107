/*
 * Answers two separate questions. The supply functions read small sysfs files afresh at each call
 * and keep nothing. PowerSaverMode keeps the last answer of a D-Bus service instead: refresh()
 * sends a request and returns, and a later turn of the event loop sets the state and raises the
 * answer count.
 */
#include "Platform/PowerSupply.h"

#include "Platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QObject>

namespace vornix::platform {

namespace {
// The kernel ends these values with a newline, so without the trim the comparisons below would
// fail. A file that cannot be opened reads as an empty string.
QString readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(64)).trimmed();
}

const QString kProfilesService = QStringLiteral("net.hadess.PowerProfiles");
const QString kProfilesPath = QStringLiteral("/net/hadess/PowerProfiles");
} // namespace

bool hasInternalBattery(const QString& sysfsRoot)
{
    const QDir root(sysfsRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(name);
        if (readSmall(dir + QStringLiteral("/type")) != QLatin1String("Battery")) {
            continue;
        }
        // A battery without a scope file gives an empty string here, which is not "Device", so it
        // counts as the computer's own.
        if (readSmall(dir + QStringLiteral("/scope")) == QLatin1String("Device")) {
            continue;
        }
        return true;
    }
    return false;
}

std::optional<bool> onMainsPower(const QString& sysfsRoot)
{
    const QDir root(sysfsRoot);
    if (!root.exists()) {
        return std::nullopt;
    }
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(name);
        const QString type = readSmall(dir + QStringLiteral("/type"));
        // The prefix also takes in longer type names such as "USB_PD".
        const bool external = type == QLatin1String("Mains") || type.startsWith(QLatin1String("USB"));
        if (external && readSmall(dir + QStringLiteral("/online")) == QLatin1String("1")) {
            return true;
        }
    }
    // Nothing external is online: a laptop with its mains supply at 0 gives false, a desktop that
    // lists no supplies gives true.
    return !hasInternalBattery(sysfsRoot);
}

PowerSaverMode::PowerSaverMode() : m_context(std::make_unique<QObject>()) {}

PowerSaverMode::PowerSaverMode(const QDBusConnection& bus) : m_bus(bus), m_context(std::make_unique<QObject>()) {}

PowerSaverMode::~PowerSaverMode() = default;

QDBusConnection& PowerSaverMode::bus()
{
    if (!m_bus) {
        m_bus = QDBusConnection::systemBus();
    }
    return *m_bus;
}

void PowerSaverMode::refresh()
{
    if (!bus().isConnected()) {
        // Queued, so the count rises only after refresh() has returned, as with a real reply; a
        // caller can note answers() and wait for it to grow.
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                m_on = false;
                ++m_answers;
            },
            Qt::QueuedConnection);
        return;
    }
    auto call = QDBusMessage::createMethodCall(
        kProfilesService, kProfilesPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kProfilesService << QStringLiteral("ActiveProfile");
    // The context owns the watcher and receives its signal: destroying this object drops the calls
    // still pending, so no handler runs with a dangling `this`.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, replyTimeoutMs), m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context.get(),
                     [this](QDBusPendingCallWatcher* finished) {
                         // Deleted later because the watcher is still emitting this signal.
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *finished;
                         ++m_answers;
                         if (reply.isError() || !reply.isValid()) {
                             // Logged once per object, since without the service every refresh
                             // would fail the same way.
                             if (!m_loggedFailure) {
                                 m_loggedFailure = true;
                                 Log::text(QStringLiteral("[Platform] power profile unknown: ")
                                           + (reply.isError() ? reply.error().name() : QStringLiteral("bad reply")));
                             }
                             m_on = false;
                             return;
                         }
                         m_on = reply.value().variant().toString() == QLatin1String("power-saver");
                     });
}

} // namespace vornix::platform
