#include "VornixAppCore/calls/FloatingWindow.h"

#include "Platform/WindowType.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QWidget>

namespace vornix::calls {

void makeFloating(QWidget* window, FloatingKind kind, double cardRadius)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (kind == FloatingKind::notification) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    }
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // The cards' own rounded corners; shaped where no compositing manager blends them.
    ui::roundWindowCorners(window, cardRadius);
    if (kind == FloatingKind::notification) {
        // Typed before its first map, while the window manager has not looked at it yet.
        platform::markNotificationWindow(window->winId());
        // A call rings on whichever workspace the person is looking at.
        platform::markOnEveryWorkspace(window->winId());
    }
}

} // namespace vornix::calls
