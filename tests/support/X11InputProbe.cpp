/*
 * Opens a bare X window on a connection of its own, gives it the keyboard focus and turns the
 * events queued for it into a growing list of records. pump() moves the queue into that list;
 * waitFor() alternates between pump(), the caller's test and a bounded sleep on the socket, while
 * typed() and count() read the list without fetching anything new. keysDown(), pointerMask() and
 * serverTime() ask the server directly and leave the list alone. They all share one unlocked
 * Display connection, which the constructor must have opened.
 */
#include "X11InputProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

namespace vornix::test {

namespace {

Display* dpyOf(void* p)
{
    return static_cast<Display*>(p);
}

// Printable Latin-1 keysyms equal their code points, and the Unicode range adds 0x01000000 to
// them: 0x010020ac gives 0x20ac. Others, such as Return (0xff0d), give 0, which typed() skips.
char32_t characterOfKeysym(KeySym sym)
{
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) {
        return char32_t(sym);
    }
    if (sym >= 0x01000100 && sym <= 0x0110ffff) {
        return char32_t(sym - 0x01000000);
    }
    return 0;
}

} // namespace

X11InputProbe::X11InputProbe(const QString& display, const QRect& rect)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    m_dpy = dpy;
    if (dpy == nullptr) {
        return;
    }
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask
                       | StructureNotifyMask | PropertyChangeMask;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), rect.x(), rect.y(), unsigned(rect.width()),
                                   unsigned(rect.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    m_window = uint32_t(w);
    XMapRaised(dpy, w);
    XEvent e;
    // The server refuses focus to a window that is not viewable yet, so the map has to be seen
    // first. Events outside the mask stay queued for pump().
    do {
        XWindowEvent(dpy, w, StructureNotifyMask, &e);
    } while (e.type != MapNotify);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

X11InputProbe::~X11InputProbe()
{
    if (m_dpy != nullptr) {
        XDestroyWindow(dpyOf(m_dpy), m_window);
        XCloseDisplay(dpyOf(m_dpy));
    }
}

void X11InputProbe::fill(uint32_t rgb)
{
    Display* dpy = dpyOf(m_dpy);
    XSetWindowBackground(dpy, m_window, rgb);
    XClearWindow(dpy, m_window);
    XSync(dpy, False);
}

int X11InputProbe::fd() const
{
    return ConnectionNumber(dpyOf(m_dpy));
}

void X11InputProbe::pump()
{
    Display* dpy = dpyOf(m_dpy);
    // XPending reads the socket without blocking, so the loop ends once nothing more has arrived.
    while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        ProbeEvent p;
        switch (e.type) {
        // Xlib caches the keymap per connection. Refreshing it at this point in the event order
        // makes the key events behind it translate with the new map.
        case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); continue;
        case MotionNotify:
            p.kind = ProbeEvent::Kind::motion;
            p.at = QPoint(e.xmotion.x, e.xmotion.y);
            p.root = QPoint(e.xmotion.x_root, e.xmotion.y_root);
            p.state = e.xmotion.state;
            p.serverTime = e.xmotion.time;
            break;
        case ButtonPress:
        case ButtonRelease:
            p.kind = e.type == ButtonPress ? ProbeEvent::Kind::buttonPress : ProbeEvent::Kind::buttonRelease;
            p.at = QPoint(e.xbutton.x, e.xbutton.y);
            p.root = QPoint(e.xbutton.x_root, e.xbutton.y_root);
            p.detail = e.xbutton.button;
            p.state = e.xbutton.state;
            p.serverTime = e.xbutton.time;
            break;
        case KeyPress:
        case KeyRelease: {
            p.kind = e.type == KeyPress ? ProbeEvent::Kind::keyPress : ProbeEvent::Kind::keyRelease;
            p.detail = e.xkey.keycode;
            p.state = e.xkey.state;
            p.serverTime = e.xkey.time;
            char buffer[16];
            KeySym sym = NoSymbol;
            // The lookup applies the modifiers in the event's state, so one keycode can give a or
            // A. The text in the buffer is not used.
            XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
            p.keysym = sym;
            p.character = characterOfKeysym(sym);
            break;
        }
        default: continue;
        }
        m_events.push_back(p);
    }
}

bool X11InputProbe::waitFor(const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                            std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        pump();
        // Tested before the time is checked, so even a deadline of 0 pumps and tests once.
        if (done(m_events)) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd{fd(), POLLIN, 0};
        ::poll(&pfd, 1, int(left.count()));
    }
}

std::u32string X11InputProbe::typed() const
{
    std::u32string out;
    for (const auto& e : m_events) {
        if (e.kind == ProbeEvent::Kind::keyPress && e.character != 0) {
            out.push_back(e.character);
        }
    }
    return out;
}

int X11InputProbe::count(ProbeEvent::Kind kind, unsigned detail) const
{
    int n = 0;
    for (const auto& e : m_events) {
        n += (e.kind == kind && e.detail == detail) ? 1 : 0;
    }
    return n;
}

std::vector<unsigned> X11InputProbe::keysDown()
{
    char keys[32];
    XQueryKeymap(dpyOf(m_dpy), keys);
    std::vector<unsigned> down;
    for (unsigned kc = 0; kc < 256; ++kc) {
        // The server answers with 256 bits, one per keycode: keycode 38 is bit 6 of byte 4.
        if (keys[kc / 8] & (1 << (kc % 8))) {
            down.push_back(kc);
        }
    }
    return down;
}

unsigned X11InputProbe::pointerMask()
{
    Window root = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpyOf(m_dpy), DefaultRootWindow(dpyOf(m_dpy)), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask;
}

uint64_t X11InputProbe::serverTime()
{
    Display* dpy = dpyOf(m_dpy);
    const Atom atom = XInternAtom(dpy, "VORNIX_PROBE_TIME", False);
    const unsigned char nothing = 0;
    // Even a write of zero bytes raises PropertyNotify, and that event carries the server's time.
    // It reaches this connection because the constructor selected PropertyChangeMask.
    XChangeProperty(dpy, m_window, atom, XA_STRING, 8, PropModeReplace, &nothing, 0);
    XEvent e;
    while (true) {
        XWindowEvent(dpy, m_window, PropertyChangeMask, &e);
        if (e.type == PropertyNotify && e.xproperty.atom == atom) {
            return e.xproperty.time;
        }
    }
}

} // namespace vornix::test
