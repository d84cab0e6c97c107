#pragma once
// Which application a window belongs to, the way the desktop itself decides it: the desktop-file
// id the window announces (GTK application id, KDE or BAMF desktop-file hints), else its WM_CLASS
// class. A process id never names an application by itself: it may be missing, reused, or belong
// to another machine or a sandbox (the X11 walk only uses it to join a class-less window to another
// window on the screen from the same process and machine).
#include <QString>

#include <map>
#include <vector>

namespace vornix::platform {

struct DesktopEntry;

// The identity properties of one client window, as read from the server.
struct WindowIdentityHints {
    QString gtkApplicationId; // _GTK_APPLICATION_ID
    QString kdeDesktopFile;   // _KDE_NET_WM_DESKTOP_FILE
    QString bamfDesktopFile;  // _BAMF_DESKTOP_FILE
    QString wmClass;          // WM_CLASS class part
    QString wmInstance;       // WM_CLASS instance part
};

// A tie X gives between a window and an application besides the window's own identity. A window
// belongs to every application its links name: the window it is transient for (and that one's,
// a few steps up), its client leader, its process (the applications of the other windows of the
// same process on the same machine), and every window of another application embedded below it
// (a tray icon reparented into a panel shows inside the panel's picture).
struct WindowLink {
    enum class Kind { transientFor, clientLeader, process, embedded };
    Kind kind = Kind::transientFor;
    QString applicationId; // empty when the linked window names no application
    // The linked window is gone, its id now names a window made after this one, or it could not
    // be read: whose the window is cannot be known.
    bool broken = false;
    bool operator==(const WindowLink&) const = default;
};

// The application id: the first usable desktop-file hint (a path or "x.desktop" is reduced to
// its desktop-file id), else the WM_CLASS class, else the instance. Empty when the window says
// nothing usable.
QString applicationIdOf(const WindowIdentityHints& hints);

// How the installed desktop files name their applications' windows: many applications carry a
// WM_CLASS that is not their desktop-file id ("Signal" for signal-desktop), and say so in the file's
// StartupWMClass.
struct DesktopIdIndex {
    std::map<QString, QString> idOfWmClass;       // StartupWMClass -> desktop-file id (first in precedence)
    std::map<QString, QString> idOfFoldedWmClass; // case-folded StartupWMClass -> desktop-file id
    std::map<QString, QString> idOfName;          // desktop-file id -> itself
    std::map<QString, QString> idOfFolded;        // case-folded desktop-file id -> desktop-file id
};
DesktopIdIndex makeDesktopIdIndex(const std::vector<DesktopEntry>& entries);

// The application id with the installed desktop files known: a desktop-file hint first; else the
// desktop file whose StartupWMClass is the window's WM_CLASS class (then instance), or whose id is
// the class or the instance, exactly first, then ignoring case (as window managers and docks match
// them); else what applicationIdOf(hints) gives.
QString applicationIdOf(const WindowIdentityHints& hints, const DesktopIdIndex& index);

// The same over the system's installed desktop files, read again when one of the applications
// folders changed (looked at no more than every few seconds). Thread-safe.
QString resolveApplicationId(const WindowIdentityHints& hints);

// A desktop-file id taken from a hint: the base name without ".desktop". Empty when the text is
// not a plausible id (empty, too long, control characters, spaces, or only dots).
QString desktopIdFromHint(const QString& hint);

} // namespace vornix::platform
