/*
 * Sets window-manager hints on a given window through Qt's own X11 connection: one function gives
 * it the notification type, the other puts it on every desktop and makes it sticky. Both return
 * without effect when there is no X11 display or the window id is 0. Both end with a flush,
 * because Xlib may otherwise hold the requests in its buffer.
 */
#include "Platform/WindowType.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace vornix::platform {

namespace {

Display* appDisplay()
{
    // Null before the application object exists or when Qt runs on another platform. The
    // connection belongs to Qt, so it must not be closed here.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

constexpr unsigned long kAllDesktops = 0xFFFFFFFFUL;

// The 32-bit items of a property (Xlib hands them back as longs), empty when unset.
std::vector<unsigned long> longsOf(Display* display, Window window, Atom property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so at most 64 items are read. A property of another type
    // comes back with a count of 0 and gives an empty list.
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actual, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

bool isMapped(Display* display, Window window)
{
    XWindowAttributes attributes{};
    // A window that is mapped under an unmapped ancestor (IsUnviewable) counts as mapped too.
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

void sendToRoot(Display* display, Window window, Atom message, long a, long b)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1; // from a normal application
    // Sent to the root with the substructure masks, since that is where a window manager listens;
    // the window field says which window is meant.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace

void markNotificationWindow(quintptr windowId)
{
    Display* display = appDisplay();
    if (!display || windowId == 0) {
        return;
    }
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom notification = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    XChangeProperty(display, static_cast<Window>(windowId), type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&notification), 1);
    XFlush(display);
}

} // namespace vornix::platform

namespace vornix::platform {

void markOnEveryWorkspace(quintptr windowId)
{
    Display* display = appDisplay();
    if (!display || windowId == 0) {
        return;
    }
    const auto window = static_cast<Window>(windowId);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const unsigned long all = kAllDesktops;
    XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    // Replace mode rewrites the whole list, so the present states are read first and kept: a list
    // holding only "above" becomes "above, sticky". A list that already has sticky is not written
    // again.
    std::vector<unsigned long> states = longsOf(display, window, state, XA_ATOM);
    if (std::find(states.begin(), states.end(), sticky) == states.end()) {
        states.push_back(sticky);
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    }
    // For an unmapped window the properties written above are enough: the window manager reads
    // them when the window is mapped.
    if (isMapped(display, window)) {
        // A mapped window's properties belong to the window manager: ask it.
        sendToRoot(display, window, desktop, long(all), 0);
        sendToRoot(display, window, state, 1 /* add */, long(sticky));
    }
    XFlush(display);
}

} // namespace vornix::platform
