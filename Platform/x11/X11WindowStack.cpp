#include "Platform/x11/X11WindowStack.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <set>

namespace vornix::platform::x11 {
namespace {

struct Entry {
    Window frame = 0;
    Window client = 0;
    StackedWindow info;
};

} // namespace

struct X11WindowStack::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    std::unique_ptr<WindowProperties> properties;
    Atom atomWmState = 0, atomActive = 0, atomSupportingCheck = 0;
    bool dirty = true;
    int walks = 0;
    std::vector<Entry> entries; // front to back
    std::set<Window> watched;   // clients whose property changes we listen to

    ~Impl()
    {
        if (dpy != nullptr) {
            closeDisplay(dpy);
        }
    }

    bool lost() const { return dpy == nullptr || connectionLost(dpy); }

    bool hasProperty(Window w, Atom prop) { return hasWindowProperty(dpy, w, prop); }

    Window findClient(Window w, int depth) { return findClientWindow(dpy, w, atomWmState, depth); }

    Window windowProperty(Window w, Atom prop)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window out = 0;
        if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data != nullptr) {
            if (type == XA_WINDOW && format == 32 && count == 1) {
                out = reinterpret_cast<unsigned long*>(data)[0];
            }
            XFree(data);
        }
        return out;
    }

    // Reads pending events after a round trip: every change the server made before this call has
    // been reported by the time XSync returns.
    void drainEvents()
    {
        XSync(dpy, False);
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            switch (ev.type) {
            case CreateNotify:
            case DestroyNotify:
            case MapNotify:
            case UnmapNotify:
            case ConfigureNotify:
            case ReparentNotify:
            case CirculateNotify:
            case GravityNotify:
            case PropertyNotify: dirty = true; break;
            default: break;
            }
        }
    }

    bool walk()
    {
        ++walks;
        std::vector<Entry> fresh;
        ErrorTrap trap(dpy);
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, root, &rootRet, &parent, &children, &n) == 0) {
            return false;
        }
        std::set<Window> clients;
        std::vector<std::pair<Window, WindowIdentityHints>> named;
        std::vector<std::pair<size_t, Window>> unnamed;
        for (unsigned int i = n; i > 0; --i) { // the tree lists bottom first
            const Window w = children[i - 1];
            XWindowAttributes attr{};
            if (XGetWindowAttributes(dpy, w, &attr) == 0 || attr.c_class != InputOutput
                || attr.map_state != IsViewable) {
                continue;
            }
            Entry e;
            e.frame = w;
            e.client = findClient(w, 3);
            const Window subject = e.client != 0 ? e.client : w;
            e.info.bounds =
                QRect(attr.x, attr.y, attr.width + 2 * attr.border_width, attr.height + 2 * attr.border_width);
            WindowIdentityHints hints = properties->identity(subject);
            if (!namesApplication(hints)) {
                // A popup without a class of its own belongs to the window it is for, else to
                // its process's application.
                hints = properties->ownerIdentity(subject);
            }
            if (namesApplication(hints)) {
                e.info.applicationId = resolveApplicationId(hints);
                named.push_back({subject, hints});
            } else {
                unnamed.emplace_back(fresh.size(), subject);
            }
            const WindowKind kind = properties->kind(subject);
            e.info.ordinary = attr.override_redirect == 0 && kind.ordinary && !kind.notification;
            if (e.client != 0) {
                clients.insert(e.client);
            } else {
                clients.insert(w); // a bare popup carries its marks itself
            }
            fresh.push_back(std::move(e));
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (!unnamed.empty()) {
            ProcessIdentities processes;
            for (const auto& [subject, hints] : named) {
                processes.noteIdentified(properties->process(subject), hints);
            }
            for (const auto& [index, subject] : unnamed) {
                if (const auto hints = processes.of(properties->process(subject))) {
                    fresh[index].info.applicationId = resolveApplicationId(*hints);
                }
            }
        }
        // Property changes of clients (identity, type, state) mark the list stale too. Selected
        // at every walk: a window id is reused once its window is gone, and a new window under an
        // id we watched before would otherwise never report its marks.
        for (Window c : clients) {
            XSelectInput(dpy, c, PropertyChangeMask);
        }
        watched = std::move(clients);
        trap.sync();
        if (trap.failed()) {
            return false; // something vanished during the walk
        }
        entries = std::move(fresh);
        return true;
    }
};

X11WindowStack::X11WindowStack(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
X11WindowStack::~X11WindowStack() = default;

std::unique_ptr<X11WindowStack> X11WindowStack::open(const QString& displayName, QString* error)
{
    auto* dpy = static_cast<Display*>(openWatchedDisplay(displayName, error));
    if (dpy == nullptr) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->root = DefaultRootWindow(dpy);
    impl->properties = std::make_unique<WindowProperties>(dpy);
    impl->atomWmState = XInternAtom(dpy, "WM_STATE", False);
    impl->atomActive = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    impl->atomSupportingCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    XSelectInput(dpy, impl->root, SubstructureNotifyMask | PropertyChangeMask);
    XSync(dpy, False);
    return std::unique_ptr<X11WindowStack>(new X11WindowStack(std::move(impl)));
}

std::optional<std::vector<StackedWindow>> X11WindowStack::frontToBack()
{
    if (d->lost()) {
        return std::nullopt;
    }
    d->drainEvents();
    if (d->lost()) {
        return std::nullopt;
    }
    if (d->dirty) {
        // Windows vanishing mid-walk make it fail; one more try, then the list is unknown.
        d->dirty = false;
        if (!d->walk() && !d->walk()) {
            d->dirty = true;
            return std::nullopt;
        }
    }
    std::vector<StackedWindow> out;
    out.reserve(d->entries.size());
    for (const Entry& e : d->entries) {
        out.push_back(e.info);
    }
    return out;
}

QString X11WindowStack::activeApplicationId()
{
    if (d->lost()) {
        return {};
    }
    ErrorTrap trap(d->dpy);
    Window active = 0;
    if (d->windowProperty(d->root, d->atomSupportingCheck) != 0) {
        active = d->windowProperty(d->root, d->atomActive);
    } else {
        // No window manager: the window with the input focus.
        int revert = 0;
        XGetInputFocus(d->dpy, &active, &revert);
    }
    if (active == 0 || active == PointerRoot || active == d->root) {
        return {};
    }
    for (const Entry& e : d->entries) {
        if (e.client == active || e.frame == active) {
            return e.info.applicationId;
        }
    }
    // A child of a listed window (a focus proxy): climb to the root's child.
    for (int guard = 0; guard < 16 && active != 0; ++guard) {
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d->dpy, active, &rootRet, &parent, &children, &n) == 0) {
            return {};
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == d->root) {
            for (const Entry& e : d->entries) {
                if (e.frame == active) {
                    return e.info.applicationId;
                }
            }
            return {};
        }
        active = parent;
    }
    return {};
}

int X11WindowStack::walks() const
{
    return d->walks;
}

} // namespace vornix::platform::x11

namespace vornix::platform {

std::unique_ptr<WindowStack> openWindowStack(const QString& displayName, QString* error)
{
    return x11::X11WindowStack::open(displayName, error);
}

} // namespace vornix::platform
