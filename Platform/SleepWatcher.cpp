/*
 * Turns the one D-Bus signal PrepareForSleep into two Qt signals, chosen by its boolean argument.
 * The subscription is made in the constructor and ended in the destructor, and m_watching records
 * whether it succeeded.
 */
#include "Platform/SleepWatcher.h"

namespace vornix::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
} // namespace

SleepWatcher::SleepWatcher(QObject* parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    if (m_bus.isConnected()) {
        // SLOT() is matched as text at run time, so a changed slot signature would still compile
        // but fail to connect.
        m_watching = m_bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
    }
}

SleepWatcher::~SleepWatcher()
{
    if (m_watching) {
        m_bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(onPrepareForSleep(bool)));
    }
}

void SleepWatcher::onPrepareForSleep(bool start)
{
    if (start) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

} // namespace vornix::platform
