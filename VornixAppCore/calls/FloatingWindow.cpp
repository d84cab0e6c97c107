#include "VornixAppCore/calls/FloatingWindow.h"

#include <QWidget>
#include <QWindow>

namespace vornix::calls {

namespace {
// The X11 platform plugin reads this window property when it creates the native window and
// sets _NET_WM_WINDOW_TYPE from it; 0x800 is its "notification" type.
constexpr const char* windowTypeProperty = "_q_xcb_wm_window_type";
constexpr int notificationType = 0x800;
} // namespace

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
        // The window handle exists before the native window once the widget has top-level extras.
        window->setWindowTitle(window->windowTitle());
        if (QWindow* handle = window->windowHandle()) {
            handle->setProperty(windowTypeProperty, notificationType);
        }
    }
}

} // namespace vornix::calls
