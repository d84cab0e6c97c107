#include "Platform/OverlayWindows.h"

#include <QByteArray>
#include <QGuiApplication>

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

void syncWindowSystem()
{
    if (Display* display = qtDisplay()) {
        // One connection under Xlib and Qt's own requests: the round trip sends those too.
        XSync(display, False);
    }
}

} // namespace vornix::platform
