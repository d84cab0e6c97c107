#include "VornixAppCore/calls/FloatingWindow.h"

#include "Platform/WindowType.h"

#include <QWidget>

namespace vornix::calls {

void makeFloating(QWidget* window, FloatingKind kind)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (kind == FloatingKind::notification) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    }
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    if (kind == FloatingKind::notification) {
        // Typed before its first map, while the window manager has not looked at it yet.
        platform::markNotificationWindow(window->winId());
    }
}

} // namespace vornix::calls
