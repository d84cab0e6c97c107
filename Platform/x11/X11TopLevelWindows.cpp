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
    , m_embedded(std::make_unique<EmbeddedCache>())
{
    m_clientListStacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
    m_supportingCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    m_wmState = XInternAtom(dpy, "WM_STATE", False);
    m_windowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    m_typeNotification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    m_neverCaptured = XInternAtom(dpy, kNeverCapturedProperty, False);
}

TopLevelWindows::~TopLevelWindows() = default;

void TopLevelWindows::changedAt(Window window)
{
    m_embedded->changedAt(window);
}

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

bool TopLevelWindows::younger(Window owner, Window subject) const
{
    const auto ownerBorn = m_born.find(owner);
    const auto subjectBorn = m_born.find(subject);
    return ownerBorn != m_born.end() && (subjectBorn == m_born.end() || ownerBorn->second > subjectBorn->second);
}

bool TopLevelWindows::refresh()
{
    if (connectionLost(m_dpy)) {
        return false;
    }
    // A walk that met a window vanishing under it is repeated once at once, and again at the
    // next refresh; either way its list stands, with that window judged in doubt.
    for (int attempt = 0; attempt < 2 && m_dirty; ++attempt) {
        walk();
    }
    return m_rootRead;
}

std::map<Window, Window> TopLevelWindows::framesOfClients(bool* managed)
{
    std::map<Window, Window> clientOfFrame;
    *managed = windowManagerRunning();
    if (!*managed) {
        return clientOfFrame;
    }
    for (Window client : clientStacking()) {
        // The window manager's list may still name a client that is gone: it shows nothing.
        ErrorTrap gone(m_dpy);
        const Window frame = topAncestor(client);
        if (frame != 0 && !gone.failed()) {
            clientOfFrame[frame] = client;
        }
    }
    return clientOfFrame;
}

bool TopLevelWindows::readWindow(Window w, const std::map<Window, Window>& clientOfFrame, WalkState& walk)
{
    XWindowAttributes attr{};
    if (XGetWindowAttributes(m_dpy, w, &attr) == 0 || attr.c_class != InputOutput) {
        return false;
    }
    walk.watch(w);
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
        walk.lastClient[w] = client;
    } else if (const auto it = m_lastClient.find(w); it != m_lastClient.end() && client == 0) {
        // The client closed or left its frame; the frame may still show its last picture.
        cw.inDoubt = true;
        walk.lastClient[w] = it->second;
    }
    // A bare popup (override-redirect, no WM_CLASS or WM_STATE) carries its type itself.
    t.notification = isNotification(w);
    t.neverCaptured = hasWindowProperty(m_dpy, w, m_neverCaptured);
    const Window subject = client != 0 ? client : w;
    if (client != 0) {
        walk.watch(client);
        t.notification = t.notification || isNotification(client);
        t.neverCaptured = t.neverCaptured || (client != w && hasWindowProperty(m_dpy, client, m_neverCaptured));
    }
    // Every link X gives counts, whatever the window's own class says: the window it is for, its
    // client leader, and what is embedded below it. A window without a class of its own (a popup,
    // a tooltip) takes its identity from the first link that names one, else from its process.
    t.links = m_properties->ownerLinks(
        subject, m_root, [this](unsigned long owner, unsigned long popup) { return younger(owner, popup); });
    // A window manager's frame holds its client from before it is shown until after the client
    // went: shown without one, it holds what a client showed last (a frame's own background is
    // often left unpainted), and whose that was cannot be told. Until the window manager takes
    // it away, or a client is found in it, it is treated as anyone's.
    if (client == 0 && walk.managed && t.viewable && !t.overrideRedirect) {
        t.links.push_back({WindowLink::Kind::embedded, {}, true});
    }
    // What lies below a window that is not mapped shows nothing; it is read once the window maps.
    if (t.viewable) {
        const EmbeddedWindows& below = m_embedded->below(*m_properties, w, client);
        for (unsigned long seen : below.seen) {
            walk.watch(seen);
        }
        for (const auto& [window, hints] : below.named) {
            t.links.push_back({WindowLink::Kind::embedded, resolveApplicationId(hints), false});
            walk.named.push_back({window, hints});
        }
        if (!below.complete) {
            t.links.push_back({WindowLink::Kind::embedded, {}, true});
        }
    }
    WindowIdentityHints hints = m_properties->identity(subject);
    if (!namesApplication(hints)) {
        walk.borrowing.push_back(m_cache.size());
        hints = m_properties->ownerIdentity(subject);
        // A popup without a class whose owner is lost may be anyone's, under every filter.
        cw.ownerLost = std::any_of(t.links.begin(), t.links.end(), [](const WindowLink& link) {
            return link.kind == WindowLink::Kind::transientFor && link.broken;
        });
    }
    if (namesApplication(hints)) {
        setIdentity(t, hints);
        walk.named.push_back({subject, hints});
    } else {
        walk.unnamed.push_back(m_cache.size());
    }
    walk.subjects.push_back(subject);
    m_cache.push_back(std::move(cw));
    return true;
}

void TopLevelWindows::walk()
{
    m_dirty = false;
    m_cache.clear();
    m_properties->rememberDuringWalk(true);
    const std::shared_ptr<void> forget(nullptr, [this](void*) { m_properties->rememberDuringWalk(false); });
    ErrorTrap trap(m_dpy);
    WalkState walk;
    // Clients as the window manager lists them, mapped to the root child (frame) holding each.
    const std::map<Window, Window> clientOfFrame = framesOfClients(&walk.managed);
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(m_dpy, m_root, &rootRet, &parent, &children, &n) == 0) {
        m_dirty = true;
        m_rootRead = false;
        return;
    }
    // Watched before anything is read, so a mark set after the read is reported to us. Selected
    // at every walk, a request without a reply: a window id is reused once its window is gone, and
    // a new window under an id watched before would otherwise never report its marks. Changes
    // below a window (a window embedded into it) are reported too.
    walk.watch = [&](Window window) {
        XSelectInput(m_dpy, window, PropertyChangeMask | SubstructureNotifyMask);
        walk.watched.insert(window);
    };
    for (unsigned int i = 0; i < n; ++i) {
        const Window w = children[i];
        const size_t before = m_cache.size();
        const std::map<Window, Window> lastClientBefore = walk.lastClient;
        ErrorTrap one(m_dpy);
        const bool read = readWindow(w, clientOfFrame, walk);
        one.sync();
        if (!one.failed()) {
            continue;
        }
        // Something of this window vanished while it was read. If the window itself is gone it
        // shows nothing and is left off the list; if it is still there, what it is cannot be told
        // for sure now: in doubt until the next walk reads it whole.
        ErrorTrap still(m_dpy);
        XWindowAttributes attr{};
        const bool exists = XGetWindowAttributes(m_dpy, w, &attr) != 0 && !still.failed();
        if (!exists) {
            if (read) {
                m_cache.resize(before);
                walk.forget(before);
            }
            walk.lastClient = lastClientBefore;
            continue;
        }
        m_dirty = true;
        if (read) {
            m_cache[before].info.links.push_back({WindowLink::Kind::embedded, {}, true});
        }
    }
    // Every window of a process that names its applications ties the process's other windows on
    // the screen to them; a window without a name of its own takes its identity from them too.
    ProcessIdentities processes;
    std::map<Window, ProcessMark> marks;
    const auto markOf = [&](Window window) {
        auto it = marks.find(window);
        if (it == marks.end()) {
            it = marks.emplace(window, m_properties->process(window)).first;
        }
        return it->second;
    };
    {
        ErrorTrap gone(m_dpy);
        for (const auto& [window, hints] : walk.named) {
            processes.noteIdentified(markOf(window), hints);
        }
        for (size_t index = 0; index < m_cache.size(); ++index) {
            TopLevelWindow& t = m_cache[index].info;
            const ProcessMark mark = markOf(walk.subjects[index]);
            for (const QString& app : processes.applications(mark)) {
                if (app != t.applicationId) {
                    t.links.push_back({WindowLink::Kind::process, app, false});
                }
            }
        }
        for (size_t index : walk.unnamed) {
            if (const auto hints = processes.of(markOf(walk.subjects[index]))) {
                setIdentity(m_cache[index].info, *hints);
            }
        }
    }
    // A popup whose owner closed, or whose owner's id now names another window, still shows
    // what it showed for its application.
    std::map<Window, QString> lastBorrowed;
    for (size_t index : walk.borrowing) {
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
    m_watched = std::move(walk.watched);
    m_embedded->keepOnly({children, children + n});
    if (children != nullptr) {
        XFree(children);
    }
    // Late errors (of requests without a reply) are of windows gone since: they show nothing.
    trap.sync();
    m_rootRead = true;
    m_lastClient = std::move(walk.lastClient);
    m_lastBorrowed = std::move(lastBorrowed);
    m_walked();
}

} // namespace vornix::platform::x11
