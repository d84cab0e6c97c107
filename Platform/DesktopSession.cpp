/*
 * Decides from environment variables whether the app can show windows and which Qt platform to ask
 * for. sessionEnvironment() takes a snapshot, and the decisions are made on that value alone; only
 * the isWaylandSession() without arguments takes a fresh one itself. windowSystemChoice() weighs
 * the X display against a platform already named and returns either a choice or a refusal text.
 */
#include "Platform/DesktopSession.h"

#include <QByteArray>
#include <QStringList>

namespace vornix::platform {

namespace {

// The first platform of a list such as "xcb;offscreen" or "wayland:option=value".
QString firstPlatformName(const QString& platforms)
{
    // Blank input gives an empty name, which callers take as no choice made. For example,
    // ";Wayland:option=value;xcb" loses its empty first part, then the option and the capitals,
    // and gives "wayland".
    const QString first = platforms.split(u';', Qt::SkipEmptyParts).value(0).trimmed();
    return first.section(u':', 0, 0).trimmed().toLower();
}

const QString noDisplayText = QStringLiteral(
    "Vornix needs a graphical desktop session: no display was found (DISPLAY is not set). Start Vornix from "
    "your desktop, or set DISPLAY to your X display.");
const QString waylandWithoutXText = QStringLiteral(
    "Vornix needs an X display: this Wayland session offers none (XWayland is not running, DISPLAY is not set). "
    "Switch XWayland on, or sign in to an X11 session.");

} // namespace

SessionEnvironment sessionEnvironment(const QString& platformArgument)
{
    SessionEnvironment environment{qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                                   qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("QT_QPA_PLATFORM")};
    // An empty argument leaves the value of QT_QPA_PLATFORM in place.
    if (!platformArgument.isEmpty())
        environment.qtPlatform = platformArgument;
    return environment;
}

DesktopSessionKind desktopSessionKind(const SessionEnvironment& environment)
{
    // Wayland has to be tested before DISPLAY, since XWayland sets that as well: "wayland-0"
    // together with ":0" is a Wayland session, not an X11 one. Either sign is enough, and a value
    // of blanks counts as unset.
    if (environment.sessionType.trimmed().compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !environment.waylandDisplay.trimmed().isEmpty())
        return DesktopSessionKind::wayland;
    return environment.display.trimmed().isEmpty() ? DesktopSessionKind::none : DesktopSessionKind::x11;
}

bool isWaylandSession(const SessionEnvironment& environment)
{
    return desktopSessionKind(environment) == DesktopSessionKind::wayland;
}

bool isWaylandSession()
{
    return isWaylandSession(sessionEnvironment());
}

WindowSystemChoice windowSystemChoice(const SessionEnvironment& environment)
{
    const bool hasX = !environment.display.trimmed().isEmpty();
    const QString chosen = firstPlatformName(environment.qtPlatform);
    // Only the first name of the list counts. "offscreen;xcb" therefore returns the defaults even
    // without DISPLAY: no request, no refusal and no X display to check.
    if (!chosen.isEmpty()) {
        // The user's own choice; only "xcb" is known here to need what is missing.
        if (chosen != QLatin1String("xcb"))
            return {};
        if (!hasX)
            return {std::nullopt, isWaylandSession(environment) ? waylandWithoutXText : noDisplayText, false};
        // No platform is requested because Qt already follows the user's setting; usesX still
        // tells the launch that the display matters.
        return {std::nullopt, std::nullopt, true};
    }
    // XWayland's display is enough, so a Wayland session with DISPLAY set also gets "xcb".
    if (hasX)
        return {QStringLiteral("xcb"), std::nullopt, true};
    return {std::nullopt, isWaylandSession(environment) ? waylandWithoutXText : noDisplayText, false};
}

QString unreachableDisplayText(const QString& name)
{
    return QStringLiteral("Vornix cannot reach the X display \"%1\" (DISPLAY): no X server answers there. Start "
                          "Vornix from your desktop session.")
        .arg(name);
}

} // namespace vornix::platform
