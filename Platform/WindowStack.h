#pragma once
// The on-screen windows as masking needs them, front to back, with the application each belongs
// to, and the application of the active window. Read on the capture queue for every masked frame,
// so an implementation answers from what it already knows unless the server said something
// changed. The X11 one is real; tests of masking logic use their own.
//
// Used from one thread at a time.
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vornix::platform {

struct StackedWindow {
    QString applicationId; // WindowIdentity's id; empty when the window says nothing
    QRect bounds;          // outer rectangle in root coordinates (frame and border included)
    bool ordinary = true;  // a normal or dialog window on the normal layer; menus, docks, popups,
                           // notifications and always-on-top panels are not
    // Other applications X ties the window to (WindowLink): the window it is for, its client
    // leader, its process, and windows embedded below it.
    std::vector<QString> linkedApplicationIds;
    // Whose window it is cannot be told now: a window manager's frame shown with no client in it
    // (it may hold what a client showed last), or a window that could not be read whole.
    bool ownerUnknown = false;
    bool operator==(const StackedWindow&) const = default;
};

class WindowStack {
public:
    virtual ~WindowStack() = default;
    // Viewable windows, frontmost first. A window that vanishes while the list is read is left
    // out (it shows nothing). Nothing when the list cannot be read at all (the connection broke).
    virtual std::optional<std::vector<StackedWindow>> frontToBack() = 0;
    // The application of the active window; empty when none is active or it cannot be told.
    virtual QString activeApplicationId() = 0;
};

// A window stack on the display `displayName` (empty: the session's own) over a connection of its
// own; nothing, with the reason, when the display cannot be reached.
std::unique_ptr<WindowStack> openWindowStack(const QString& displayName = {}, QString* error = nullptr);

} // namespace vornix::platform
