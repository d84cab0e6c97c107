#pragma once
// Which application a window belongs to, the way the desktop itself decides it: the desktop-file
// id the window announces (GTK application id, KDE or BAMF desktop-file hints), else its WM_CLASS
// class. Process ids are never used: they may be missing, reused, or belong to another machine or
// a sandbox.
#include <QString>

namespace vornix::platform {

// The identity properties of one client window, as read from the server.
struct WindowIdentityHints {
    QString gtkApplicationId; // _GTK_APPLICATION_ID
    QString kdeDesktopFile;   // _KDE_NET_WM_DESKTOP_FILE
    QString bamfDesktopFile;  // _BAMF_DESKTOP_FILE
    QString wmClass;          // WM_CLASS class part
    QString wmInstance;       // WM_CLASS instance part
};

// The application id: the first usable desktop-file hint (a path or "x.desktop" is reduced to
// its desktop-file id), else the WM_CLASS class, else the instance. Empty when the window says
// nothing usable.
QString applicationIdOf(const WindowIdentityHints& hints);

// A desktop-file id taken from a hint: the base name without ".desktop". Empty when the text is
// not a plausible id (empty, too long, control characters, spaces, or only dots).
QString desktopIdFromHint(const QString& hint);

} // namespace vornix::platform
