/*
 * Reads back over the application's own Qt connection what the X server holds for a window: its
 * input shape and its workspace marks. Both checks need an X11 session and a nonzero window id,
 * answer false without them and change nothing on the window.
 */
#include "support/X11WindowChecks.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace vornix::test {

namespace {

// Null without an application or on another platform plugin. The connection belongs to Qt and must
// not be closed here.
Display* appDisplay()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

std::vector<unsigned long> longsOf(Display* display, Window window, Atom property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Xlib hands out format 32 items as longs, even where a long has 64 bits. At most 64 items are
    // read; a missing property or one of another type gives an empty list.
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actual, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return out;
}

} // namespace

bool hasEmptyInputShape(quintptr windowId)
{
    Display* display = appDisplay();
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
    // A window whose input shape was never set reports one rectangle covering it, and so counts as
    // taking input.
    return rects == nullptr || count == 0;
}

bool isMarkedOnEveryWorkspace(quintptr windowId)
{
    constexpr unsigned long allDesktops = 0xFFFFFFFFUL;
    Display* display = appDisplay();
    if (!display || windowId == 0) {
        return false;
    }
    const auto window = static_cast<Window>(windowId);
    const auto desktops = longsOf(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL);
    const auto states = longsOf(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    // Only the low 32 bits are compared, since a 64-bit long can carry the value sign-extended.
    return desktops.size() == 1 && (desktops[0] & allDesktops) == allDesktops
           && std::find(states.begin(), states.end(), sticky) != states.end();
}

} // namespace vornix::test
