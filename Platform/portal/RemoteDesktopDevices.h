#pragma once
// Whether the desktop's remote-desktop portal can take a controlling peer's input: its
// AvailableDeviceTypes property (keyboard 1, pointer 2) must offer both, as a peer in control
// types and points. The property is read on a pool thread with a short timeout, so no caller ever
// waits for the bus: until the portal has answered, input is taken as possible (the portal's own
// session, asked at the first event, finds out). A read that timed out is tried again at the next
// question; a portal that answered, or one that is not there, is not asked again.
//
// Any thread.
#include "Platform/InputInjector.h"

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::platform::portal {

inline constexpr uint32_t kDeviceKeyboard = 1;
inline constexpr uint32_t kDevicePointer = 2;

// What the portal's answer means for injection: its device types, or, where it gave none, the
// D-Bus error it answered with (empty: no bus to ask on).
InjectionSupport injectionSupportFor(std::optional<uint32_t> deviceTypes, const QString& error = {});

class RemoteDesktopDevices {
public:
    static constexpr int kTimeoutMs = 2000;

    // Starts the read at once.
    explicit RemoteDesktopDevices(QDBusConnection bus, int timeoutMs = kTimeoutMs);
    ~RemoteDesktopDevices();

    // None until the portal answered (or said it is not there).
    std::optional<InjectionSupport> support();

private:
    struct State;
    void read();

    QDBusConnection m_bus;
    int m_timeoutMs;
    std::shared_ptr<State> m_state; // shared with a read under way, which may outlive this
};

// The session bus's portal, read from the first question on.
RemoteDesktopDevices& systemRemoteDesktopDevices();

} // namespace vornix::platform::portal
