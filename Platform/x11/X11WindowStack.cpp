#include "Platform/x11/X11WindowStack.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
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
    EmbeddedCache embedded;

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
            case PropertyNotify:
                dirty = true;
                // What lies below a top-level window is read again only after a change there.
                embedded.changedAt(ev.xany.window);
                if (ev.type == CreateNotify) {
                    embedded.changedAt(ev.xcreatewindow.parent);
                } else if (ev.type == ReparentNotify) {
                    embedded.changedAt(ev.xreparent.parent);
                }
                break;
            default: break;
            }
        }
    }

    // Reads one root child (`w`) into `fresh`; false when it is no window to show.
    bool readWindow(Window w, bool managed, std::vector<Entry>& fresh, std::set<Window>& clients,
                    std::vector<std::pair<Window, WindowIdentityHints>>& named, std::vector<size_t>& unnamed,
                    std::vector<Window>& subjects)
    {
        XWindowAttributes attr{};
        if (XGetWindowAttributes(dpy, w, &attr) == 0 || attr.c_class != InputOutput || attr.map_state != IsViewable) {
            return false;
        }
        Entry e;
        e.frame = w;
        e.client = findClient(w, 3);
        const Window subject = e.client != 0 ? e.client : w;
        e.info.bounds = QRect(attr.x, attr.y, attr.width + 2 * attr.border_width, attr.height + 2 * attr.border_width);
        // A frame shown without a client in it: the client may have just gone, its picture still
        // in the frame, or not be in it yet.
        e.info.ownerUnknown = e.client == 0 && managed && attr.override_redirect == 0;
        // Every link X gives ties the window to an application, whatever its own class says.
        for (const WindowLink& link : properties->ownerLinks(subject, root, nullptr)) {
            if (!link.applicationId.isEmpty()) {
                e.info.linkedApplicationIds.push_back(link.applicationId);
            }
        }
        const EmbeddedWindows& below = embedded.below(*properties, w, e.client);
        for (const auto& [window, hints] : below.named) {
            e.info.linkedApplicationIds.push_back(resolveApplicationId(hints));
            named.push_back({window, hints});
        }
        for (unsigned long seen : below.seen) {
            clients.insert(seen); // a class given below later is reported too
        }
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
            unnamed.push_back(fresh.size());
        }
        const WindowKind kind = properties->kind(subject);
        e.info.ordinary = attr.override_redirect == 0 && kind.ordinary && !kind.notification;
        clients.insert(e.client != 0 ? e.client : w); // a bare popup carries its marks itself
        subjects.push_back(subject);
        fresh.push_back(std::move(e));
        return true;
    }

    // False only when the root's children could not be read; a window that vanished meanwhile
    // is left out, and the list is read again at the next ask.
    bool walk()
    {
        ++walks;
        properties->rememberDuringWalk(true);
        const std::shared_ptr<void> forget(nullptr, [this](void*) { properties->rememberDuringWalk(false); });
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
        std::vector<size_t> unnamed;
        std::vector<Window> subjects;
        const bool managed = windowProperty(root, atomSupportingCheck) != 0;
        for (unsigned int i = n; i > 0; --i) { // the tree lists bottom first
            const Window w = children[i - 1];
            const size_t before = fresh.size();
            ErrorTrap one(dpy);
            const bool read = readWindow(w, managed, fresh, clients, named, unnamed, subjects);
            one.sync();
            if (!one.failed() || !read) {
                continue;
            }
            ErrorTrap still(dpy);
            XWindowAttributes attr{};
            if (XGetWindowAttributes(dpy, w, &attr) != 0 && !still.failed()) {
                // Still there, but not read whole: whose it is is not known until the next walk.
                fresh[before].info.ownerUnknown = true;
            } else {
                // Gone while it was read: it shows nothing.
                fresh.resize(before);
                subjects.resize(before);
                unnamed.erase(
                    std::remove_if(unnamed.begin(), unnamed.end(), [before](size_t k) { return k >= before; }),
                    unnamed.end());
            }
            dirty = true; // read it whole next time
        }
        embedded.keepOnly({children, children + n});
        if (children != nullptr) {
            XFree(children);
        }
        {
            ErrorTrap gone(dpy);
            ProcessIdentities processes;
            for (const auto& [subject, hints] : named) {
                processes.noteIdentified(properties->process(subject), hints);
            }
            for (size_t index = 0; index < fresh.size(); ++index) {
                const ProcessMark mark = properties->process(subjects[index]);
                StackedWindow& info = fresh[index].info;
                if (std::find(unnamed.begin(), unnamed.end(), index) != unnamed.end()) {
                    if (const auto hints = processes.of(mark)) {
                        info.applicationId = resolveApplicationId(*hints);
                    }
                }
                for (const QString& app : processes.applications(mark)) {
                    if (app != info.applicationId) {
                        info.linkedApplicationIds.push_back(app);
                    }
                }
            }
        }
        // Property changes of clients (identity, type, state) mark the list stale too. Selected
        // at every walk: a window id is reused once its window is gone, and a new window under an
        // id we watched before would otherwise never report its marks.
        for (Window c : clients) {
            XSelectInput(dpy, c, PropertyChangeMask | SubstructureNotifyMask);
        }
        watched = std::move(clients);
        // Late errors (of requests without a reply) are of windows gone since.
        trap.sync();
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
        d->dirty = false;
        if (!d->walk()) {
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
