#include "Platform/OverlayWindows.h"

#include "Platform/ScreenGrabber.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace vornix::platform {

namespace {
Display* qtDisplay()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
} // namespace

bool compositingManagerRunning()
{
    Display* display = qtDisplay();
    if (!display) {
        return false;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

bool hasEmptyInputShape(quintptr windowId)
{
    Display* display = qtDisplay();
    int eventBase = 0;
    int errorBase = 0;
    if (!display || windowId == 0 || !XShapeQueryExtension(display, &eventBase, &errorBase)) {
        return false;
    }
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, static_cast<Window>(windowId), ShapeInput, &count, &ordering);
    if (rects) {
        XFree(rects);
    }
    return rects == nullptr || count == 0;
}

void markNeverCaptured(quintptr windowId)
{
    Display* display = qtDisplay();
    if (!display || windowId == 0) {
        return;
    }
    const Atom mark = XInternAtom(display, kNeverCapturedProperty, False);
    const long one = 1;
    XChangeProperty(display, static_cast<Window>(windowId), mark, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&one), 1);
    // On the server before the window is mapped, so no picture shows it unmarked.
    XFlush(display);
}

void syncWindowSystem()
{
    if (Display* display = qtDisplay()) {
        // One connection under Xlib and Qt's own requests: the round trip sends those too.
        XSync(display, False);
    }
}

} // namespace vornix::platform
