#include "Platform/x11/X11Monitors.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11ScreenGrabber.h"

#include <X11/extensions/Xrandr.h>

#include <mutex>

namespace vornix::platform::x11 {

namespace {

QString atomName(Display* d, Atom a)
{
    char* name = XGetAtomName(d, a);
    if (name == nullptr) {
        return {};
    }
    QString out = QString::fromUtf8(name);
    XFree(name);
    return out;
}

} // namespace

std::vector<MonitorInfo> readMonitors(Display* dpy, Window root, bool randr)
{
    std::vector<MonitorInfo> out;
    if (randr) {
        int n = 0;
        ErrorTrap trap(dpy);
        XRRMonitorInfo* mons = XRRGetMonitors(dpy, root, True, &n);
        trap.sync();
        if (mons != nullptr) {
            for (int k = 0; k < n; ++k) {
                MonitorInfo m;
                m.id = static_cast<uint32_t>(mons[k].name);
                m.name = atomName(dpy, mons[k].name);
                m.x = mons[k].x;
                m.y = mons[k].y;
                m.width = mons[k].width;
                m.height = mons[k].height;
                m.primary = mons[k].primary != 0;
                if (m.width > 0 && m.height > 0) {
                    out.push_back(m);
                }
            }
            XRRFreeMonitors(mons);
            markPrimaryMonitor(out);
            return out;
        }
    }
    // No RandR: the whole screen is the one display.
    const int screen = DefaultScreen(dpy);
    out.push_back(
        MonitorInfo{1, QStringLiteral("screen"), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), true});
    return out;
}

std::optional<std::vector<MonitorInfo>> listMonitors(const QString& displayName, QString* error)
{
    // One read at a time in the process: two threads each opening, reading the monitors of and
    // closing a connection at once (the pool's size read as a call connects, the share button's
    // list) corrupted the heap in the display library's close.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> guard(oneAtATime);
    installErrorHandlers();
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = static_cast<Display*>(x11::openDisplay(displayName.isEmpty() ? QByteArray() : name));
    if (dpy == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot open the X display");
        }
        return std::nullopt;
    }
    watchConnection(dpy);
    int eventBase = 0, errorBase = 0;
    const bool randr = XRRQueryExtension(dpy, &eventBase, &errorBase) != 0;
    auto out = readMonitors(dpy, DefaultRootWindow(dpy), randr);
    closeDisplay(dpy);
    return out;
}

} // namespace vornix::platform::x11

namespace vornix::platform {

std::optional<std::vector<MonitorInfo>> systemMonitors(const QString& displayName, QString* error)
{
    return x11::listMonitors(displayName, error);
}

} // namespace vornix::platform
