#pragma once
// The desktop session the process runs in, read from its environment: whether its windows reach an
// X display, whether the session is Wayland's (where the app's windows are X11 clients of
// XWayland, and the screen can be neither captured nor given injected input through X11: XWayland
// sees no other program's windows), and which Qt platform the application object is made with.
//
// Pure functions over a `SessionEnvironment`, so that each case is a row of a table; the
// environment-reading overloads are what the app calls.
#include <QString>

#include <optional>

namespace vornix::platform {

struct SessionEnvironment {
    QString sessionType;    // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString display;        // DISPLAY
    QString qtPlatform;     // QT_QPA_PLATFORM, or the value of a "-platform" argument (which wins)
    bool operator==(const SessionEnvironment&) const = default;
};

// The process's environment; `platformArgument` is the "-platform" argument given, if any.
SessionEnvironment sessionEnvironment(const QString& platformArgument = {});

enum class DesktopSessionKind {
    x11,     // an X display, no Wayland compositor
    wayland, // XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set (XWayland's DISPLAY or not)
    none,    // no display at all
};

DesktopSessionKind desktopSessionKind(const SessionEnvironment& environment);
bool isWaylandSession(const SessionEnvironment& environment);
bool isWaylandSession();

// What the launch does with Qt's choice of window system.
struct WindowSystemChoice {
    // The Qt platform the application object is asked for; none: Qt's (or the user's) own choice.
    std::optional<QString> qtPlatform;
    // Why the app cannot show a window here; the launch prints it and exits 1 before any window.
    std::optional<QString> refusal;
    // The windows go to the X display named by DISPLAY (worth checking that it answers).
    bool usesX = false;
    bool operator==(const WindowSystemChoice&) const = default;
};

// The app's windows are X11 clients wherever an X display exists, XWayland's included: a platform
// the user named (QT_QPA_PLATFORM or "-platform") is kept, else "xcb" is asked for. Without an X
// display (nor a platform of the user's that needs none) the launch is refused with a message.
WindowSystemChoice windowSystemChoice(const SessionEnvironment& environment);

// Whether a connection to the X display `name` can be opened now (a short round trip).
bool xDisplayReachable(const QString& name);
// The launch's message when DISPLAY names a display that does not answer.
QString unreachableDisplayText(const QString& name);

} // namespace vornix::platform
