/*
 * Picks the Wayland or the X11 input backend by asking isWaylandSession() on each call; the
 * display name reaches only the X11 one.
 */
#include "Platform/DesktopSession.h"
#include "Platform/InputInjector.h"

namespace vornix::platform {

std::unique_ptr<InputInjector> systemInputInjector(const QString& displayName, InjectionSupport* support)
{
    return isWaylandSession() ? waylandInputInjector(support) : x11InputInjector(displayName, support);
}

InjectionSupport systemInjectionSupport(const QString& displayName)
{
    return isWaylandSession() ? waylandInjectionSupport() : x11InjectionSupport(displayName);
}

} // namespace vornix::platform
