/*
 * Opens a display, records its default screen, root window and visual, and asks once which
 * extensions can be used. The answers are stored as plain flags and event bases, so later queries
 * cost no round trip. Events start to arrive only after selectEvents(), and the display is closed
 * with the object, so nothing may use it after that.
 */
#include "Platform/x11/X11GrabConnection.h"

#include "Platform/x11/X11Errors.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace vornix::platform::x11 {

GrabConnection::GrabConnection(Display* dpy) : m_dpy(dpy)
{
    m_screen = DefaultScreen(dpy);
    m_root = RootWindow(dpy, m_screen);
    m_rootVisual = DefaultVisual(dpy, m_screen);
    m_rootDepth = DefaultDepth(dpy, m_screen);
}

GrabConnection::~GrabConnection()
{
    closeDisplay(m_dpy);
}

std::unique_ptr<GrabConnection> GrabConnection::open(const QString& displayName, QString* error)
{
    auto* dpy = static_cast<Display*>(openWatchedDisplay(displayName, error));
    if (dpy == nullptr) {
        return nullptr;
    }
    // From here the object owns the display, so every way out closes it.
    std::unique_ptr<GrabConnection> c(new GrabConnection(dpy));
    int major = 0, minor = 0;
    Bool pixmaps = False;
    c->m_shm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) != 0;
    int eventBase = 0, errorBase = 0;
    if (XCompositeQueryExtension(dpy, &eventBase, &errorBase) != 0) {
        major = 0;
        minor = 4;
        // The call takes the version the client knows and overwrites it with the server's; 0.2 or
        // 1.0 passes, 0.1 does not.
        c->m_composite = XCompositeQueryVersion(dpy, &major, &minor) != 0 && (major > 0 || minor >= 2);
    }
    int fixesEvent = 0, fixesError = 0;
    const bool fixes = XFixesQueryExtension(dpy, &fixesEvent, &fixesError) != 0;
    if (fixes) {
        // XFixes expects the client to state its version before other requests of that extension.
        major = 5;
        minor = 0;
        XFixesQueryVersion(dpy, &major, &minor);
    }
    if (fixes && XDamageQueryExtension(dpy, &c->m_damageEventBase, &errorBase) != 0) {
        major = 1;
        minor = 1;
        XDamageQueryVersion(dpy, &major, &minor);
        c->m_damageExtension = true;
    }
    c->m_randr = XRRQueryExtension(dpy, &c->m_randrEventBase, &errorBase) != 0;
    return c;
}

void GrabConnection::selectEvents()
{
    if (m_randr) {
        XRRSelectInput(m_dpy, m_root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // This replaces the connection's whole event mask on the root, so further root events must be
    // added here rather than selected elsewhere.
    XSelectInput(m_dpy, m_root, SubstructureNotifyMask | PropertyChangeMask);
    XSync(m_dpy, False);
}

bool GrabConnection::lost() const
{
    return connectionLost(m_dpy);
}

// Xlib answers from its own copy of the screen size, which follows a resize only once
// XRRUpdateConfiguration has seen the event, as GrabEvents::read does.
int GrabConnection::screenWidth() const
{
    return DisplayWidth(m_dpy, m_screen);
}

int GrabConnection::screenHeight() const
{
    return DisplayHeight(m_dpy, m_screen);
}

} // namespace vornix::platform::x11
