#include "Platform/x11/X11ScreenGrabber.h"

#include "Platform/x11/X11ChangeWatch.h"
#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11Monitors.h"
#include "Platform/x11/X11Pixels.h"
#include "Platform/x11/X11ShmPool.h"
#include "Platform/x11/X11WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace vornix::platform::x11 {
namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    Rect intersected(const Rect& o) const
    {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(x + w, o.x + o.w), b = std::min(y + h, o.y + o.h);
        return Rect{l, t, r - l, b - t};
    }
};

struct CachedWindow {
    TopLevelWindow info;
    int depth = 0;
    Visual* visual = nullptr;
};

// Holds other clients' requests while the picture and the window stack are read, so both show the
// same moment: a window left out of the picture that moved, shrank or closed between the two
// reads would otherwise show where the stack no longer says it is.
class ServerHold {
public:
    ServerHold(Display* dpy, bool hold) : m_dpy(hold ? dpy : nullptr)
    {
        if (m_dpy) {
            XGrabServer(m_dpy);
        }
    }
    ~ServerHold()
    {
        if (m_dpy) {
            XUngrabServer(m_dpy);
            XFlush(m_dpy);
        }
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    Display* m_dpy;
};

} // namespace

struct X11ScreenGrabber::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    int screen = 0;
    Visual* rootVisual = nullptr;
    int rootDepth = 0;
    bool shm = false;
    bool composite = false;
    bool damage = false;
    bool randr = false;
    int damageEventBase = 0;
    int randrEventBase = 0;
    Damage damageHandle = 0;
    XserverRegion damageParts = 0;
    bool redirected = false;
    // While windows are left out, what changes underneath them never reaches the screen, so the
    // root's damage misses it: each top-level window then gets a damage record of its own.
    std::map<Window, Damage> windowDamage;
    std::set<Damage> windowDamageToClear; // reported records, subtracted at the next change query
    bool windowDamaged = false;
    bool firstChangeQuery = true;
    bool damagePending = true;
    bool windowsDirty = true;
    bool windowsReliable = false; // the last walk of the window stack saw every window
    bool windowsChangedFlag = false;
    bool monitorsChangedFlag = false;
    std::shared_ptr<ShmPool> pool;
    std::shared_ptr<ShmSegment> scratch; // window and background pieces land here
    std::vector<CachedWindow> cache;     // root's children, bottom first
    std::set<uint32_t> excludedIds;      // named by the owner
    ExclusionRule rule;                  // judged on every window at each grab
    std::set<uint32_t> excluded;         // what the current picture leaves out: the ids and the rule's
    std::unique_ptr<WindowProperties> properties;
    std::unique_ptr<ChangeWatch> watch; // made when the first watcher comes
    uint32_t lastBackground = 0xFF000000u;
    Atom atomClientListStacking = 0, atomSupportingCheck = 0, atomRootPmap = 0, atomEsetroot = 0, atomWmState = 0,
         atomWindowType = 0, atomTypeNotification = 0, atomNeverCaptured = 0;

    ~Impl()
    {
        watch.reset();
        if (pool) {
            pool->shutDown();
        }
        scratch.reset();
        if (dpy != nullptr) {
            if (!connectionLost(dpy)) {
                if (damageHandle != 0) {
                    XDamageDestroy(dpy, damageHandle);
                }
                ErrorTrap trap(dpy);
                for (const auto& [w, dmg] : windowDamage) {
                    (void)w;
                    XDamageDestroy(dpy, dmg);
                }
                trap.sync();
                if (damageParts != 0) {
                    XFixesDestroyRegion(dpy, damageParts);
                }
            }
            forgetConnection(dpy);
            XCloseDisplay(dpy);
        }
    }

    bool lost() const { return dpy == nullptr || connectionLost(dpy); }

    // --- events -------------------------------------------------------------------------------

    // Reads every event the connection holds, without waiting, into the change flags. True when
    // any of them may have changed the screen, the window stack or the monitors.
    bool readEvents()
    {
        if (lost()) {
            return false;
        }
        bool news = false;
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (damage && ev.type == damageEventBase + XDamageNotify) {
                const auto* de = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
                if (de->drawable == root) {
                    damagePending = true;
                } else {
                    windowDamageToClear.insert(de->damage);
                    windowDamaged = true;
                }
                news = true;
            } else if (randr
                       && (ev.type == randrEventBase + RRScreenChangeNotify || ev.type == randrEventBase + RRNotify)) {
                XRRUpdateConfiguration(&ev);
                monitorsChangedFlag = true;
                news = true;
            } else if (ev.type == CreateNotify || ev.type == DestroyNotify || ev.type == MapNotify
                       || ev.type == UnmapNotify || ev.type == ConfigureNotify || ev.type == ReparentNotify
                       || ev.type == CirculateNotify || ev.type == PropertyNotify) {
                windowsDirty = true;
                windowsChangedFlag = true;
                news = true;
            }
        }
        return news;
    }

    bool hasQueuedEvents() const { return !lost() && XEventsQueued(dpy, QueuedAlready) > 0; }

    // Requests with a reply read the events sent before it into the client's queue, where the
    // connection's descriptor no longer shows them: the watchers look there after each call.
    struct QueueRecheck {
        Impl& impl;
        ~QueueRecheck()
        {
            if (impl.watch) {
                impl.watch->recheckQueue();
            }
        }
    };

    // --- window stack -------------------------------------------------------------------------

    bool propertyWindow(Window w, Atom prop, Window* out)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data)
            != Success) {
            return false;
        }
        bool ok = false;
        if (data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
            *out = reinterpret_cast<unsigned long*>(data)[0];
            ok = true;
        }
        if (data != nullptr) {
            XFree(data);
        }
        return ok;
    }

    bool wmRunning()
    {
        ErrorTrap trap(dpy);
        Window check = 0, self = 0;
        if (!propertyWindow(root, atomSupportingCheck, &check)) {
            return false;
        }
        // A killed window manager leaves the root's property behind: trust it only when the check
        // window still exists and points at itself.
        const bool ok = propertyWindow(check, atomSupportingCheck, &self) && self == check;
        trap.sync();
        return ok && !trap.failed();
    }

    std::vector<Window> clientStacking()
    {
        std::vector<Window> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, root, atomClientListStacking, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                               &after, &data)
                == Success
            && data != nullptr) {
            if (type == XA_WINDOW && format == 32) {
                auto* ids = reinterpret_cast<unsigned long*>(data);
                out.assign(ids, ids + count);
            }
            XFree(data);
        }
        return out;
    }

    bool hasProperty(Window w, Atom prop) { return hasWindowProperty(dpy, w, prop); }

    Window findClient(Window w, int depth) { return findClientWindow(dpy, w, atomWmState, depth); }

    Window topAncestor(Window w)
    {
        for (int guard = 0; guard < 16; ++guard) {
            Window rootRet = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(dpy, w, &rootRet, &parent, &children, &n) == 0) {
                return 0;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root || parent == 0) {
                return w;
            }
            w = parent;
        }
        return 0;
    }

    bool isNotification(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(dpy, w, atomWindowType, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr) {
            if (type == XA_ATOM && format == 32) {
                auto* atoms = reinterpret_cast<unsigned long*>(data);
                found = std::find(atoms, atoms + count, atomTypeNotification) != atoms + count;
            }
            XFree(data);
        }
        return found;
    }

    // Reads the window stack when it may have changed; false when it could not be read completely
    // (a window vanished during the walk twice in a row, or the server refused the walk).
    bool refreshWindows()
    {
        if (lost()) {
            return false;
        }
        for (int attempt = 0; attempt < 2 && windowsDirty; ++attempt) {
            walkWindows();
        }
        windowsReliable = !windowsDirty;
        return windowsReliable;
    }

    void walkWindows()
    {
        windowsDirty = false;
        cache.clear();
        ErrorTrap trap(dpy);
        // Clients as the window manager lists them, mapped to the root child (frame) holding each.
        std::map<Window, Window> clientOfFrame;
        if (wmRunning()) {
            for (Window client : clientStacking()) {
                if (Window frame = topAncestor(client); frame != 0) {
                    clientOfFrame[frame] = client;
                }
            }
        }
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, root, &rootRet, &parent, &children, &n) == 0) {
            windowsDirty = true;
            return;
        }
        for (unsigned int i = 0; i < n; ++i) {
            const Window w = children[i];
            XWindowAttributes attr{};
            if (XGetWindowAttributes(dpy, w, &attr) == 0 || attr.c_class != InputOutput) {
                continue;
            }
            CachedWindow cw;
            cw.depth = attr.depth;
            cw.visual = attr.visual;
            TopLevelWindow& t = cw.info;
            t.frameId = static_cast<uint32_t>(w);
            t.x = attr.x;
            t.y = attr.y;
            t.width = attr.width + 2 * attr.border_width;
            t.height = attr.height + 2 * attr.border_width;
            t.viewable = attr.map_state == IsViewable;
            t.overrideRedirect = attr.override_redirect != 0;
            Window client = 0;
            if (auto it = clientOfFrame.find(w); it != clientOfFrame.end()) {
                client = it->second;
            } else {
                client = findClient(w, 3);
            }
            t.id = static_cast<uint32_t>(client != 0 ? client : w);
            // A bare popup (override-redirect, no WM_CLASS or WM_STATE) carries its type itself.
            t.notification = isNotification(w);
            t.neverCaptured = hasProperty(w, atomNeverCaptured);
            if (client != 0) {
                const WindowIdentityHints hints = properties->identity(client);
                t.wmInstance = hints.wmInstance;
                t.wmClass = hints.wmClass;
                t.applicationId = resolveApplicationId(hints);
                t.notification = t.notification || isNotification(client);
                t.neverCaptured = t.neverCaptured || (client != w && hasProperty(client, atomNeverCaptured));
            }
            cache.push_back(cw);
        }
        if (children != nullptr) {
            XFree(children);
        }
        trap.sync();
        if (trap.failed()) {
            // Something vanished during the walk; read again next time.
            windowsDirty = true;
        }
        syncWindowDamage();
    }

    void syncWindowDamage()
    {
        if (!damage || lost()) {
            return;
        }
        std::set<Window> wanted;
        if (leaving()) {
            for (const CachedWindow& cw : cache) {
                if (cw.info.viewable) {
                    wanted.insert(cw.info.frameId);
                }
            }
        }
        ErrorTrap trap(dpy);
        for (auto it = windowDamage.begin(); it != windowDamage.end();) {
            if (wanted.count(it->first) == 0) {
                XDamageDestroy(dpy, it->second);
                it = windowDamage.erase(it);
            } else {
                ++it;
            }
        }
        for (Window w : wanted) {
            if (windowDamage.count(w) == 0) {
                windowDamage[w] = XDamageCreate(dpy, w, XDamageReportNonEmpty);
            }
        }
        trap.sync(); // a window that vanished meanwhile only costs its record
    }

    // Whether pictures may leave windows out: then they are taken with other clients held.
    bool leaving() const { return !excludedIds.empty() || static_cast<bool>(rule); }

    // The windows the picture about to be taken leaves out, from the window stack as it is now.
    void judgeWindows()
    {
        excluded = excludedIds;
        if (!rule) {
            return;
        }
        for (const CachedWindow& cw : cache) {
            if (rule(cw.info)) {
                excluded.insert(cw.info.id);
                excluded.insert(cw.info.frameId);
            }
        }
    }

    // Automatic redirection keeps the screen as it is and gives each top-level window its own
    // picture, which is what lets us show what lies behind a window we leave out.
    void redirect()
    {
        if (!composite || redirected || lost()) {
            return;
        }
        ErrorTrap trap(dpy);
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        trap.sync();
        redirected = !trap.failed();
        if (!redirected) {
            composite = false;
        }
    }

    bool isExcluded(const TopLevelWindow& t) const
    {
        return excluded.count(t.id) != 0 || excluded.count(t.frameId) != 0;
    }

    // --- pictures -----------------------------------------------------------------------------

    // Reads `area` (drawable coordinates) of `drawable` into the scratch segment; returns the
    // stride, or 0 on failure.
    int readPiece(Drawable drawable, Visual* visual, int depth, const Rect& area)
    {
        if (!scratch) {
            return 0;
        }
        XImage* img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &scratch->info,
                                      static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
        if (img == nullptr) {
            return 0;
        }
        if (static_cast<size_t>(img->bytes_per_line) * area.h > scratch->size || img->bits_per_pixel != 32) {
            XDestroyImage(img);
            return 0;
        }
        img->data = scratch->info.shmaddr;
        ErrorTrap trap(dpy);
        // A request with a reply: its error, if any, has arrived when it returns.
        const Bool ok = XShmGetImage(dpy, drawable, img, area.x, area.y, AllPlanes);
        const int stride = img->bytes_per_line;
        img->data = nullptr;
        XDestroyImage(img);
        return (ok != 0 && !trap.failed()) ? stride : 0;
    }

    Pixmap rootPixmap()
    {
        for (Atom a : {atomRootPmap, atomEsetroot}) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, a, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data)
                    == Success
                && data != nullptr) {
                Pixmap p =
                    (type == XA_PIXMAP && format == 32 && count == 1) ? reinterpret_cast<unsigned long*>(data)[0] : 0;
                XFree(data);
                if (p != 0) {
                    return p;
                }
            }
        }
        return 0;
    }

    // The desktop's own colour where no window covers it (a solid root background), sampled
    // from the grabbed picture; the previous sample when every point is covered.
    void sampleBackground(const uint8_t* data, int stride, const Rect& area)
    {
        for (int gy = 0; gy < 8; ++gy) {
            for (int gx = 0; gx < 8; ++gx) {
                const int px = area.x + (area.w - 1) * gx / 7;
                const int py = area.y + (area.h - 1) * gy / 7;
                bool covered = false;
                for (const CachedWindow& cw : cache) {
                    const TopLevelWindow& t = cw.info;
                    if (t.viewable && px >= t.x && px < t.x + t.width && py >= t.y && py < t.y + t.height) {
                        covered = true;
                        break;
                    }
                }
                if (!covered) {
                    lastBackground =
                        reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(py - area.y) * stride)[px - area.x]
                        | 0xFF000000u;
                    return;
                }
            }
        }
    }

    void paintBackground(uint8_t* data, int stride, const Rect& grabArea, const Rect& r)
    {
        uint8_t* dst =
            data + static_cast<size_t>(r.y - grabArea.y) * stride + static_cast<size_t>(r.x - grabArea.x) * 4;
        if (Pixmap p = rootPixmap(); p != 0) {
            Window gr = 0;
            int gx = 0, gy = 0;
            unsigned int gw = 0, gh = 0, gb = 0, gd = 0;
            ErrorTrap trap(dpy);
            if (XGetGeometry(dpy, p, &gr, &gx, &gy, &gw, &gh, &gb, &gd) != 0 && (gd == 24 || gd == 32)) {
                const Rect piece = r.intersected(Rect{0, 0, static_cast<int>(gw), static_cast<int>(gh)});
                if (piece.w == r.w && piece.h == r.h) {
                    if (int s = readPiece(p, rootVisual, static_cast<int>(gd), piece); s > 0) {
                        blit(reinterpret_cast<uint8_t*>(scratch->info.shmaddr), s, dst, stride, r.w, r.h);
                        return;
                    }
                }
            }
        }
        fill(dst, stride, r.w, r.h, lastBackground);
    }

    // Rebuilds `r` from the desktop and the windows that are not left out, bottom to top.
    void composeRegion(uint8_t* data, int stride, const Rect& grabArea, const Rect& r)
    {
        paintBackground(data, stride, grabArea, r);
        if (!composite) {
            return;
        }
        for (const CachedWindow& cw : cache) {
            const TopLevelWindow& t = cw.info;
            if (!t.viewable || isExcluded(t) || (cw.depth != 24 && cw.depth != 32)) {
                continue;
            }
            const Rect piece = r.intersected(Rect{t.x, t.y, t.width, t.height});
            if (piece.empty()) {
                continue;
            }
            ErrorTrap trap(dpy);
            const Pixmap pix = XCompositeNameWindowPixmap(dpy, t.frameId);
            trap.sync();
            if (trap.failed() || pix == 0) {
                continue;
            }
            const Rect local{piece.x - t.x, piece.y - t.y, piece.w, piece.h};
            if (int s = readPiece(pix, cw.visual, cw.depth, local); s > 0) {
                uint8_t* dst = data + static_cast<size_t>(piece.y - grabArea.y) * stride
                               + static_cast<size_t>(piece.x - grabArea.x) * 4;
                blit(reinterpret_cast<uint8_t*>(scratch->info.shmaddr), s, dst, stride, piece.w, piece.h);
            }
            XFreePixmap(dpy, pix);
        }
    }

    // Leaves the excluded windows out of the picture; the reason when that could not be done.
    std::optional<QString> leaveOutExcluded(uint8_t* data, int stride, const Rect& area)
    {
        if (excluded.empty()) {
            return std::nullopt;
        }
        bool any = false;
        for (const CachedWindow& cw : cache) {
            if (cw.info.viewable && isExcluded(cw.info)
                && !area.intersected(Rect{cw.info.x, cw.info.y, cw.info.width, cw.info.height}).empty()) {
                any = true;
                break;
            }
        }
        if (!any) {
            return std::nullopt;
        }
        const size_t bytes = static_cast<size_t>(area.w) * area.h * 4;
        if (!scratch || scratch->size != bytes) {
            scratch.reset();
            scratch = shm ? pool->take(bytes) : nullptr;
            if (!scratch) {
                return QStringLiteral("no shared memory to compose the picture in");
            }
        }
        sampleBackground(data, stride, area);
        for (const CachedWindow& cw : cache) {
            const TopLevelWindow& t = cw.info;
            if (!t.viewable || !isExcluded(t)) {
                continue;
            }
            const Rect r = area.intersected(Rect{t.x, t.y, t.width, t.height});
            if (!r.empty()) {
                composeRegion(data, stride, area, r);
            }
        }
        return std::nullopt;
    }
};

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
X11ScreenGrabber::~X11ScreenGrabber() = default;

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const QString& displayName, QString* error)
{
    auto* dpy = static_cast<Display*>(openWatchedDisplay(displayName, error));
    if (dpy == nullptr) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    Impl& i = *impl;
    i.dpy = dpy;
    i.screen = DefaultScreen(dpy);
    i.root = RootWindow(dpy, i.screen);
    i.rootVisual = DefaultVisual(dpy, i.screen);
    i.rootDepth = DefaultDepth(dpy, i.screen);
    i.pool = std::make_shared<ShmPool>(dpy);
    i.properties = std::make_unique<WindowProperties>(dpy);
    i.atomClientListStacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    i.atomSupportingCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    i.atomRootPmap = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    i.atomEsetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
    i.atomWmState = XInternAtom(dpy, "WM_STATE", False);
    i.atomWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    i.atomTypeNotification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    i.atomNeverCaptured = XInternAtom(dpy, kNeverCapturedProperty, False);

    int major = 0, minor = 0;
    Bool pixmaps = False;
    i.shm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) != 0;
    int eventBase = 0, errorBase = 0;
    if (XCompositeQueryExtension(dpy, &eventBase, &errorBase) != 0) {
        major = 0;
        minor = 4;
        i.composite = XCompositeQueryVersion(dpy, &major, &minor) != 0 && (major > 0 || minor >= 2);
    }
    int fixesEvent = 0, fixesError = 0;
    const bool fixes = XFixesQueryExtension(dpy, &fixesEvent, &fixesError) != 0;
    if (fixes) {
        major = 5;
        minor = 0;
        XFixesQueryVersion(dpy, &major, &minor);
    }
    if (fixes && XDamageQueryExtension(dpy, &i.damageEventBase, &errorBase) != 0) {
        major = 1;
        minor = 1;
        XDamageQueryVersion(dpy, &major, &minor);
        ErrorTrap trap(dpy);
        i.damageHandle = XDamageCreate(dpy, i.root, XDamageReportNonEmpty);
        i.damageParts = XFixesCreateRegion(dpy, nullptr, 0);
        trap.sync();
        i.damage = !trap.failed();
    }
    if (XRRQueryExtension(dpy, &i.randrEventBase, &errorBase) != 0) {
        i.randr = true;
        XRRSelectInput(dpy, i.root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    XSelectInput(dpy, i.root, SubstructureNotifyMask | PropertyChangeMask);
    XSync(dpy, False);
    // The installed applications are read now rather than in the first walk, which may run while
    // other clients are held.
    (void)resolveApplicationId({});
    return std::unique_ptr<X11ScreenGrabber>(new X11ScreenGrabber(std::move(impl)));
}

bool X11ScreenGrabber::hasShm() const
{
    return d->shm;
}
bool X11ScreenGrabber::hasComposite() const
{
    return d->composite;
}
bool X11ScreenGrabber::hasDamage() const
{
    return d->damage;
}
bool X11ScreenGrabber::isLost() const
{
    return d->lost();
}
int X11ScreenGrabber::screenWidth() const
{
    return DisplayWidth(d->dpy, d->screen);
}
int X11ScreenGrabber::screenHeight() const
{
    return DisplayHeight(d->dpy, d->screen);
}

std::vector<MonitorInfo> X11ScreenGrabber::monitors()
{
    if (d->lost()) {
        return {};
    }
    const Impl::QueueRecheck recheck{*d};
    return readMonitors(d->dpy, d->root, d->randr);
}

bool X11ScreenGrabber::windowManagerRunning()
{
    return !d->lost() && d->wmRunning();
}

std::optional<std::vector<TopLevelWindow>> X11ScreenGrabber::windows()
{
    const Impl::QueueRecheck recheck{*d};
    d->windowsDirty = true;
    if (!d->refreshWindows()) {
        return std::nullopt;
    }
    std::vector<TopLevelWindow> out;
    out.reserve(d->cache.size());
    for (const CachedWindow& cw : d->cache) {
        out.push_back(cw.info);
    }
    return out;
}

void X11ScreenGrabber::setExcludedWindows(const std::set<uint32_t>& ids)
{
    const Impl::QueueRecheck recheck{*d};
    d->excludedIds = ids;
    if (d->leaving()) {
        d->redirect();
    }
    d->windowsDirty = true;
    d->syncWindowDamage();
}

void X11ScreenGrabber::setExclusionRule(ExclusionRule rule)
{
    const Impl::QueueRecheck recheck{*d};
    d->rule = std::move(rule);
    if (d->leaving()) {
        d->redirect();
    }
    d->windowsDirty = true;
    d->syncWindowDamage();
}

bool X11ScreenGrabber::composesExcludedWindows() const
{
    return d->composite;
}

GrabResult X11ScreenGrabber::grab(int x, int y, int width, int height)
{
    if (d->lost()) {
        return GrabResult::failed(QStringLiteral("the connection to the X server was lost"));
    }
    const Impl::QueueRecheck recheck{*d};
    if (width <= 0 || height <= 0) {
        return GrabResult::failed(QStringLiteral("empty rectangle"));
    }
    const Rect screenRect{0, 0, screenWidth(), screenHeight()};
    const Rect area = Rect{x, y, width, height};
    if (area.intersected(screenRect).w != width || area.intersected(screenRect).h != height) {
        return GrabResult::failed(QStringLiteral("the rectangle is not on the screen"));
    }
    GrabbedImage out;
    out.width = width;
    out.height = height;
    const ServerHold hold(d->dpy, d->leaving());
    if (d->leaving()) {
        // With other clients held, the events they caused so far are all on their way to us once
        // a round trip returns: a window moved, raised, mapped or marked meanwhile is read again,
        // so what is left out is judged on the same moment the picture shows.
        XSync(d->dpy, False);
        d->readEvents();
        if (!d->refreshWindows()) {
            d->excluded = d->excludedIds;
            return GrabResult::exclusionFailed(QStringLiteral("the window stack could not be read"));
        }
        d->judgeWindows();
    } else {
        d->excluded.clear();
    }
    if (d->shm && d->rootDepth >= 24) {
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        auto seg = d->pool->take(bytes);
        if (!seg) {
            return GrabResult::failed(QStringLiteral("no shared memory for the picture"));
        }
        XImage* img = XShmCreateImage(d->dpy, d->rootVisual, static_cast<unsigned>(d->rootDepth), ZPixmap, nullptr,
                                      &seg->info, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (img == nullptr) {
            return GrabResult::failed(QStringLiteral("the picture could not be made"));
        }
        img->data = seg->info.shmaddr;
        ErrorTrap trap(d->dpy);
        const Bool ok = XShmGetImage(d->dpy, d->root, img, x, y, AllPlanes);
        const bool layoutOk = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->blue_mask == 0xFF;
        out.stride = img->bytes_per_line;
        img->data = nullptr;
        XDestroyImage(img);
        if (ok == 0 || trap.failed() || !layoutOk) {
            return GrabResult::failed(QStringLiteral("the server gave no picture"));
        }
        out.data = reinterpret_cast<uint8_t*>(seg->info.shmaddr);
        out.owner = seg;
    } else {
        ErrorTrap trap(d->dpy);
        XImage* img = XGetImage(d->dpy, d->root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                AllPlanes, ZPixmap);
        trap.sync();
        if (img == nullptr) {
            return GrabResult::failed(QStringLiteral("the server gave no picture"));
        }
        if (img->bits_per_pixel != 32 || img->red_mask != 0xFF0000 || img->blue_mask != 0xFF) {
            XDestroyImage(img);
            return GrabResult::failed(QStringLiteral("the picture has an unexpected pixel layout"));
        }
        auto buffer = std::shared_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(width) * height * 4]);
        for (int row = 0; row < height; ++row) {
            std::memcpy(buffer.get() + static_cast<size_t>(row) * width * 4,
                        img->data + static_cast<size_t>(row) * img->bytes_per_line, static_cast<size_t>(width) * 4);
        }
        XDestroyImage(img);
        out.stride = width * 4;
        out.data = buffer.get();
        out.owner = buffer;
    }
    forceOpaque(out.data, width, height, out.stride);
    if (auto why = d->leaveOutExcluded(out.data, out.stride, area)) {
        return GrabResult::exclusionFailed(*why);
    }
    return GrabResult::ok(std::move(out));
}

ScreenGrabberFactory X11ScreenGrabber::factory(const QString& displayName)
{
    return [displayName](QString* error) -> std::unique_ptr<ScreenGrabber> { return open(displayName, error); };
}

bool X11ScreenGrabber::takeChanges(int x, int y, int width, int height)
{
    if (d->lost()) {
        return false;
    }
    const Impl::QueueRecheck recheck{*d};
    Display* dpy = d->dpy;
    d->readEvents();
    if (!d->windowDamageToClear.empty()) {
        // Records of windows destroyed meanwhile are gone with them: trapped, not reported.
        ErrorTrap trap(dpy);
        for (Damage dmg : d->windowDamageToClear) {
            XDamageSubtract(dpy, dmg, None, None);
        }
        trap.sync();
        d->windowDamageToClear.clear();
    }
    bool changed = d->firstChangeQuery || !d->damage || std::exchange(d->windowDamaged, false);
    d->firstChangeQuery = false;
    if (d->damage && d->damagePending) {
        d->damagePending = false;
        XDamageSubtract(dpy, d->damageHandle, None, d->damageParts);
        int n = 0;
        XRectangle* rects = XFixesFetchRegion(dpy, d->damageParts, &n);
        const Rect area{x, y, width, height};
        for (int k = 0; k < n && !changed; ++k) {
            changed = !area.intersected(Rect{rects[k].x, rects[k].y, rects[k].width, rects[k].height}).empty();
        }
        if (rects != nullptr) {
            XFree(rects);
        }
    }
    return changed;
}

std::shared_ptr<void> X11ScreenGrabber::watchChanges(std::function<void()> onNews)
{
    // Without damage records a change cannot be told apart from none: the caller asks every frame.
    if (!d->damage || d->lost()) {
        return nullptr;
    }
    if (!d->watch) {
        Impl* impl = d.get();
        d->watch = std::make_unique<ChangeWatch>(ChangeWatch::Connection{
            ConnectionNumber(d->dpy),
            [impl] { return impl->readEvents(); },
            [impl] { return impl->hasQueuedEvents(); },
            [impl] { return impl->lost(); },
        });
    }
    return d->watch->add(std::move(onNews));
}

bool X11ScreenGrabber::takeWindowsChanged()
{
    return std::exchange(d->windowsChangedFlag, false);
}
bool X11ScreenGrabber::takeMonitorsChanged()
{
    return std::exchange(d->monitorsChangedFlag, false);
}

} // namespace vornix::platform::x11

namespace vornix::platform {

ScreenGrabberFactory systemScreenGrabber(const QString& displayName)
{
    return x11::X11ScreenGrabber::factory(displayName);
}

} // namespace vornix::platform
