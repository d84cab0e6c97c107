#pragma once
// A test cursor whose picture is easy to check: a square of `size` pixels with its hotspot at
// (hx, hy), black, or invisible when `blank` (an all-clear mask). The caller frees it.
#include <X11/Xlib.h>

namespace vornix::test {

inline Cursor squareCursor(Display* dpy, int size, int hx, int hy, bool blank = false)
{
    const Window root = DefaultRootWindow(dpy);
    const Pixmap source = XCreatePixmap(dpy, root, unsigned(size), unsigned(size), 1);
    const Pixmap mask = XCreatePixmap(dpy, root, unsigned(size), unsigned(size), 1);
    GC gc = XCreateGC(dpy, source, 0, nullptr);
    XSetForeground(dpy, gc, 1);
    XFillRectangle(dpy, source, gc, 0, 0, unsigned(size), unsigned(size));
    XSetForeground(dpy, gc, blank ? 0 : 1);
    XFillRectangle(dpy, mask, gc, 0, 0, unsigned(size), unsigned(size));
    XColor black{};
    XColor white{};
    white.red = white.green = white.blue = 0xffff;
    const Cursor cursor = XCreatePixmapCursor(dpy, source, mask, &black, &white, unsigned(hx), unsigned(hy));
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, source);
    XFreePixmap(dpy, mask);
    return cursor;
}

} // namespace vornix::test
