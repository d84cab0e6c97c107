/*
 * Finds out which input devices the desktop's remote-desktop portal offers and keeps the result
 * for callers on any thread. A pool task makes the blocking property read and stores the outcome
 * in a State shared with this object. support() returns that outcome, or none while it is unknown,
 * and starts another read if none is running. A timeout leaves the outcome unknown, whereas other
 * replies and errors settle it for good.
 */
#include "Platform/portal/RemoteDesktopDevices.h"

#include "Platform/Log.h"
#include "Platform/portal/PortalRequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThreadPool>

#include <mutex>

namespace vornix::platform::portal {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kNoPortal = QStringLiteral("this Wayland session offers no desktop portal for remote input");

} // namespace

InjectionSupport injectionSupportFor(std::optional<uint32_t> deviceTypes, const QString& error)
{
    // No mask means no usable portal; the error, when given, is added in brackets to the reason.
    if (!deviceTypes) {
        return InjectionSupport{false, error.isEmpty() ? kNoPortal : kNoPortal + QStringLiteral(" (") + error + ')'};
    }
    const bool keyboard = (*deviceTypes & kDeviceKeyboard) != 0;
    const bool pointer = (*deviceTypes & kDevicePointer) != 0;
    // Both devices are required: a mask with just the keyboard bit gives "offers no pointer" as
    // the reason, not partial support.
    if (keyboard && pointer) {
        return InjectionSupport{true, {}};
    }
    const QString missing = !keyboard && !pointer ? QStringLiteral("neither a keyboard nor a pointer")
                            : !keyboard           ? QStringLiteral("no keyboard")
                                                  : QStringLiteral("no pointer");
    return InjectionSupport{false, QStringLiteral("this desktop's remote-desktop portal offers ") + missing};
}

// Held by shared pointer because a pool task may outlive the RemoteDesktopDevices that started it;
// the task keeps its own reference and never touches the object.
struct RemoteDesktopDevices::State {
    std::mutex lock; // guards everything below
    std::optional<InjectionSupport> support;
    bool reading = false;
};

RemoteDesktopDevices::RemoteDesktopDevices(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeoutMs(timeoutMs)
    , m_state(std::make_shared<State>())
{
    if (!m_bus.isConnected()) {
        // Stored as a settled answer, so support() will not try to read over a missing bus.
        m_state->support = injectionSupportFor(std::nullopt);
        Log::print(QStringLiteral("[Input] no remote-desktop portal: no session bus"));
        return;
    }
    read();
}

RemoteDesktopDevices::~RemoteDesktopDevices() = default;

void RemoteDesktopDevices::read()
{
    {
        std::lock_guard guard(m_state->lock);
        // Checked and set under one lock. support() lets go of the lock before calling read(), so
        // two threads can both get here; the second sees reading set and leaves, and one call goes
        // out.
        if (m_state->reading || m_state->support) {
            return;
        }
        m_state->reading = true;
    }
    // A blocking call on a pool thread: the bus connection may be used from any thread, and no
    // thread of ours waits for it.
    QThreadPool::globalInstance()->start([state = m_state, bus = m_bus, timeout = m_timeoutMs] {
        QDBusMessage get =
            QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({kRemoteDesktop, QStringLiteral("AvailableDeviceTypes")});
        const QDBusMessage reply = bus.call(get, QDBus::Block, timeout);
        // Left empty by a timeout, which is what lets a later support() ask again.
        std::optional<InjectionSupport> support;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // The property reply wraps its value in a D-Bus variant, which has to be opened before
            // the number can be read.
            const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
            bool ok = false;
            const uint types = value.toUInt(&ok);
            support = ok ? injectionSupportFor(types)
                         : injectionSupportFor(std::nullopt, QStringLiteral("its device types are not a number"));
            Log::print(QStringLiteral("[Input] remote-desktop portal devices=%1: %2")
                           .arg(ok ? QString::number(types) : QStringLiteral("?"),
                                support->available ? QStringLiteral("keyboard and pointer") : support->reason));
        } else if (reply.type() == QDBusMessage::ErrorMessage
                   && (reply.errorName() == QDBusError::errorString(QDBusError::NoReply)
                       || reply.errorName() == QDBusError::errorString(QDBusError::Timeout))) {
            // A desktop still starting its portal: asked again at the next question.
            Log::print(QStringLiteral("[Input] the remote-desktop portal did not answer in %1 ms").arg(timeout));
        } else {
            support = injectionSupportFor(std::nullopt, reply.errorName());
            Log::print(QStringLiteral("[Input] no remote-desktop portal: ") + reply.errorName());
        }
        std::lock_guard guard(state->lock);
        // Both fields change under the same lock, so no caller can see the read as over while its
        // outcome is still missing and start a needless second one.
        state->reading = false;
        state->support = support;
    });
}

std::optional<InjectionSupport> RemoteDesktopDevices::support()
{
    {
        std::lock_guard guard(m_state->lock);
        // While a read is running this returns none, so callers must treat none as not yet known,
        // not as unsupported.
        if (m_state->support || m_state->reading) {
            return m_state->support;
        }
    }
    read();
    return std::nullopt;
}

RemoteDesktopDevices& systemRemoteDesktopDevices()
{
    // Made on first use, which also starts the first read. It is never deleted, so no destructor
    // runs for it at program exit.
    static auto* devices = new RemoteDesktopDevices(QDBusConnection::sessionBus());
    return *devices;
}

} // namespace vornix::platform::portal
