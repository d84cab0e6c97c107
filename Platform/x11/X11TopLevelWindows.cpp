#include "Platform/x11/X11TopLevelWindows.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace vornix::platform::x11 {

TopLevelWindows::TopLevelWindows(Display* dpy, Window root, std::function<void()> walked)
    : m_dpy(dpy)
    , m_root(root)
    , m_walked(std::move(walked))
    , m_properties(std::make_unique<WindowProperties>(dpy))
{
    m_clientListStacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    m_supportingCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    m_wmState = XInternAtom(dpy, "WM_STATE", False);
    m_windowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    m_typeNotification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    m_neverCaptured = XInternAtom(dpy, kNeverCapturedProperty, False);
}

TopLevelWindows::~TopLevelWindows() = default;

bool TopLevelWindows::propertyWindow(Window w, Atom prop, Window* out)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_dpy, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success) {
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

bool TopLevelWindows::windowManagerRunning()
{
    ErrorTrap trap(m_dpy);
    Window check = 0, self = 0;
    if (!propertyWindow(m_root, m_supportingCheck, &check)) {
        return false;
    }
    // A killed window manager leaves the root's property behind: trust it only when the check
    // window still exists and points at itself.
    const bool ok = propertyWindow(check, m_supportingCheck, &self) && self == check;
    trap.sync();
    return ok && !trap.failed();
}

std::vector<Window> TopLevelWindows::clientStacking()
{
    return propertyList(m_dpy, m_root, m_clientListStacking, XA_WINDOW, 4096);
}

Window TopLevelWindows::topAncestor(Window w)
{
    for (int guard = 0; guard < 16; ++guard) {
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(m_dpy, w, &rootRet, &parent, &children, &n) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == m_root || parent == 0) {
            return w;
        }
        w = parent;
    }
    return 0;
}

bool TopLevelWindows::isNotification(Window w)
{
    const auto types = propertyList(m_dpy, w, m_windowType, XA_ATOM, 16);
    return std::find(types.begin(), types.end(), m_typeNotification) != types.end();
}

void TopLevelWindows::setIdentity(TopLevelWindow& t, const WindowIdentityHints& hints)
{
    t.wmInstance = hints.wmInstance;
    t.wmClass = hints.wmClass;
    t.applicationId = resolveApplicationId(hints);
}

bool TopLevelWindows::propertyMatters(Window window, Atom property) const
{
    return window == m_root || (m_watched.count(window) != 0 && m_properties->mattersForIdentity(property));
}

void TopLevelWindows::forget(Window window)
{
    m_lastClient.erase(window);
    m_lastBorrowed.erase(window);
    m_born.erase(window);
}

bool TopLevelWindows::ownerLost(Window subject)
{
    // Its own trap: an owner that is gone says something about the popup, not about the walk.
    ErrorTrap trap(m_dpy);
    Window owner = 0;
    if (XGetTransientForHint(m_dpy, subject, &owner) == 0 || owner == 0 || owner == subject || trap.failed()) {
        return false;
    }
    XWindowAttributes attr{};
    if (XGetWindowAttributes(m_dpy, owner, &attr) == 0 || trap.failed()) {
        return true;
    }
    const auto ownerBorn = m_born.find(owner);
    const auto subjectBorn = m_born.find(subject);
    return ownerBorn != m_born.end() && (subjectBorn == m_born.end() || ownerBorn->second > subjectBorn->second);
}

bool TopLevelWindows::refresh()
{
    if (connectionLost(m_dpy)) {
        return false;
    }
    for (int attempt = 0; attempt < 2 && m_dirty; ++attempt) {
        walk();
    }
    return !m_dirty;
}

void TopLevelWindows::walk()
{
    m_dirty = false;
    m_cache.clear();
    ErrorTrap trap(m_dpy);
    // Clients as the window manager lists them, mapped to the root child (frame) holding each.
    std::map<Window, Window> clientOfFrame;
    if (windowManagerRunning()) {
        for (Window client : clientStacking()) {
            if (Window frame = topAncestor(client); frame != 0) {
                clientOfFrame[frame] = client;
            }
        }
    }
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(m_dpy, m_root, &rootRet, &parent, &children, &n) == 0) {
        m_dirty = true;
        return;
    }
    std::set<Window> watched;
    // Watched before anything is read, so a mark set after the read is reported to us. Selected
    // at every walk, a request without a reply: a window id is reused once its window is gone, and
    // a new window under an id watched before would otherwise never report its marks.
    const auto watch = [&](Window window) {
        XSelectInput(m_dpy, window, PropertyChangeMask);
        watched.insert(window);
    };
    // The windows that name their application, and those that do not (by place in the cache).
    std::vector<std::pair<Window, WindowIdentityHints>> named;
    std::vector<std::pair<size_t, Window>> unnamed;
    std::vector<size_t> borrowing; // by place in the cache: windows named by their owner or process
    std::map<Window, Window> lastClient;
    std::map<Window, QString> lastBorrowed;
    for (unsigned int i = 0; i < n; ++i) {
        const Window w = children[i];
        XWindowAttributes attr{};
        if (XGetWindowAttributes(m_dpy, w, &attr) == 0 || attr.c_class != InputOutput) {
            continue;
        }
        watch(w);
        CachedWindow cw;
        cw.depth = attr.depth;
        cw.border = attr.border_width;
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
            client = findClientWindow(m_dpy, w, m_wmState, 3);
        }
        t.id = static_cast<uint32_t>(client != 0 ? client : w);
        if (client != 0 && client != w) {
            lastClient[w] = client;
        } else if (const auto it = m_lastClient.find(w); it != m_lastClient.end() && client == 0) {
            // The client closed or left its frame; the frame may still show its last picture.
            cw.inDoubt = true;
            lastClient[w] = it->second;
        }
        // A bare popup (override-redirect, no WM_CLASS or WM_STATE) carries its type itself.
        t.notification = isNotification(w);
        t.neverCaptured = hasWindowProperty(m_dpy, w, m_neverCaptured);
        const Window subject = client != 0 ? client : w;
        if (client != 0) {
            watch(client);
            t.notification = t.notification || isNotification(client);
            t.neverCaptured = t.neverCaptured || (client != w && hasWindowProperty(m_dpy, client, m_neverCaptured));
        }
        // A window without a class of its own (a popup, a tooltip) belongs to the window it is
        // for, else to its process's application.
        WindowIdentityHints hints = m_properties->identity(subject);
        if (!namesApplication(hints)) {
            borrowing.push_back(m_cache.size());
            cw.ownerLost = ownerLost(subject);
            hints = m_properties->ownerIdentity(subject);
        }
        if (namesApplication(hints)) {
            setIdentity(t, hints);
            named.push_back({subject, hints});
        } else {
            unnamed.emplace_back(m_cache.size(), subject);
        }
        m_cache.push_back(cw);
    }
    if (!unnamed.empty()) {
        ProcessIdentities processes;
        for (const auto& [subject, hints] : named) {
            processes.noteIdentified(m_properties->process(subject), hints);
        }
        for (const auto& [index, subject] : unnamed) {
            if (const auto hints = processes.of(m_properties->process(subject))) {
                setIdentity(m_cache[index].info, *hints);
            }
        }
    }
    // A popup whose owner closed, or whose owner's id now names another window, still shows
    // what it showed for its application.
    for (size_t index : borrowing) {
        CachedWindow& cw = m_cache[index];
        const Window w = cw.info.frameId;
        const auto it = m_lastBorrowed.find(w);
        if (it != m_lastBorrowed.end() && cw.info.applicationId != it->second) {
            cw.inDoubt = true;
            lastBorrowed[w] = it->second;
        } else if (!cw.info.applicationId.isEmpty()) {
            lastBorrowed[w] = cw.info.applicationId;
        }
    }
    // A window that left the stack may still report changes; they no longer count.
    m_watched = std::move(watched);
    if (children != nullptr) {
        XFree(children);
    }
    trap.sync();
    if (trap.failed()) {
        // Something vanished during the walk; read again next time, with what was known before.
        m_dirty = true;
    } else {
        m_lastClient = std::move(lastClient);
        m_lastBorrowed = std::move(lastBorrowed);
    }
    m_walked();
}

} // namespace vornix::platform::x11
