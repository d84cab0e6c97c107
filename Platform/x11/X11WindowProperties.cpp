/*
 * Reads properties and window trees through Xlib to tell which application a window belongs to.
 * The free functions fetch raw values, which WindowProperties turns into identity hints, owner
 * links, process marks and a kind. EmbeddedCache keeps the search below a top-level window until a
 * change there is reported, and ProcessIdentities ties windows to applications through their
 * process. Links and searches run under error traps of their own, so a window vanishing midway
 * ends as a broken link or an incomplete result. While remembering is on, identities and existence
 * checks are answered from what was read before.
 */
#include "Platform/x11/X11WindowProperties.h"

#include "Platform/ScreenGrabber.h"
#include "Platform/x11/X11Errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace vornix::platform::x11 {

// A missing property, one of another type and a failed request all give an empty list, so callers
// cannot tell them apart. At most maxItems values are read and a longer list is cut without
// notice.
std::vector<unsigned long> propertyList(void* display, unsigned long window, unsigned long property, unsigned long type,
                                        long maxItems)
{
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(static_cast<Display*>(display), window, property, 0, maxItems, False, type, &actual, &format,
                           &count, &after, &data)
            == Success
        && data != nullptr) {
        if (actual == type && format == 32) {
            // Xlib hands over 32-bit items as C longs, which take 64 bits each on common 64-bit
            // Unix systems; reading them as uint32_t would give wrong values there.
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.assign(items, items + count);
        }
        // Freed outside the type check, because Xlib can return a buffer even when the type did
        // not match.
        XFree(data);
    }
    return out;
}

bool hasWindowProperty(void* display, unsigned long window, unsigned long property)
{
    auto* dpy = static_cast<Display*>(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for zero items moves no value but still reports the property's type, which is None
    // only when the property is missing. A property that exists with an empty value therefore
    // counts as present.
    if (XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success) {
        return false;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return type != None;
}

// Searches depth first for the first window with WM_STATE or WM_CLASS, the given one included, and
// returns 0 when there is none. The depth counts levels below the start: with 3, the window and up
// to three generations under it are tested.
unsigned long findClientWindow(void* display, unsigned long window, unsigned long wmStateAtom, int depth)
{
    if (hasWindowProperty(display, window, wmStateAtom) || hasWindowProperty(display, window, XA_WM_CLASS)) {
        return window;
    }
    if (depth <= 0) {
        return 0;
    }
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(static_cast<Display*>(display), window, &rootRet, &parent, &children, &n) == 0) {
        return 0;
    }
    unsigned long found = 0;
    // XQueryTree lists children bottom first, so counting down from n tries the topmost first. The
    // index is i - 1 because an unsigned i could not go below zero to end the loop.
    for (unsigned int i = n; i > 0 && found == 0; --i) {
        found = findClientWindow(display, children[i - 1], wmStateAtom, depth - 1);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}
namespace {

Display* dpyOf(void* p)
{
    return static_cast<Display*>(p);
}

std::vector<unsigned long> atomList(Display* dpy, Window w, Atom property)
{
    return propertyList(dpy, w, property, XA_ATOM, 32);
}

bool holds(const std::vector<unsigned long>& list, unsigned long atom)
{
    for (unsigned long a : list) {
        if (a == atom) {
            return true;
        }
    }
    return false;
}

} // namespace

WindowProperties::WindowProperties(void* display) : m_display(display)
{
    Display* dpy = dpyOf(display);
    // False creates an atom that does not exist yet instead of returning None, so a property that
    // some program first uses later still compares equal.
    m_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    m_gtkAppId = XInternAtom(dpy, "_GTK_APPLICATION_ID", False);
    m_kdeDesktop = XInternAtom(dpy, "_KDE_NET_WM_DESKTOP_FILE", False);
    m_bamfDesktop = XInternAtom(dpy, "_BAMF_DESKTOP_FILE", False);
    m_type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    m_state = XInternAtom(dpy, "_NET_WM_STATE", False);
    m_typeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    m_typeDialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    m_typeNotification = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    m_stateAbove = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
    m_stateHidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    m_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    m_clientLeader = XInternAtom(dpy, "WM_CLIENT_LEADER", False);
    m_neverCaptured = XInternAtom(dpy, kNeverCapturedProperty, False);
}

bool namesApplication(const WindowIdentityHints& hints)
{
    return !applicationIdOf(hints).isEmpty();
}

// Pid 0 stands for an unknown process: without the check, all windows lacking a pid would be tied
// together as one. The first hints noted for a process stay, so the order of calls decides what
// of() returns, while the set gathers every application.
void ProcessIdentities::noteIdentified(const ProcessMark& process, const WindowIdentityHints& hints)
{
    if (process.pid != 0 && namesApplication(hints)) {
        m_known.emplace(process, hints); // the bottom-most identified window of the process speaks
        m_applications[process].insert(resolveApplicationId(hints));
    }
}

std::set<QString> ProcessIdentities::applications(const ProcessMark& process) const
{
    if (process.pid == 0) {
        return {};
    }
    const auto it = m_applications.find(process);
    return it == m_applications.end() ? std::set<QString>{} : it->second;
}

// Reuses the stored result only if it is complete and was read for the same client; an incomplete
// one is searched again at each call. The reference points into the cache entry, which a later
// search for the same top overwrites.
const EmbeddedWindows& EmbeddedCache::below(const WindowProperties& properties, unsigned long top, unsigned long client)
{
    auto it = m_byTop.find(top);
    if (it != m_byTop.end() && it->second.client == client && it->second.found.complete) {
        return it->second.found;
    }
    // The old reverse entries go before the new search: a window that has since moved out of this
    // tree would otherwise still send its changes to this top.
    if (it != m_byTop.end()) {
        for (unsigned long seen : it->second.found.seen) {
            m_topOf.erase(seen);
        }
    }
    Entry& entry = m_byTop[top];
    entry.client = client;
    entry.found = properties.embedded(top, client);
    for (unsigned long seen : entry.found.seen) {
        m_topOf[seen] = top;
    }
    return entry.found;
}

// The window may be a top itself or one seen below it; for an unknown window no entry is found and
// nothing happens. The entry is marked rather than erased, since its seen list is still needed to
// clean up m_topOf.
void EmbeddedCache::changedAt(unsigned long window)
{
    const auto seen = m_topOf.find(window);
    const unsigned long top = seen != m_topOf.end() ? seen->second : window;
    if (auto it = m_byTop.find(top); it != m_byTop.end()) {
        it->second.found.complete = false; // read again at the next walk
    }
}

// Drops tops that are no longer children of the root, together with their reverse entries, so that
// a new window given an old id does not inherit what was found below the former one.
void EmbeddedCache::keepOnly(const std::set<unsigned long>& tops)
{
    for (auto it = m_byTop.begin(); it != m_byTop.end();) {
        if (tops.count(it->first) != 0) {
            ++it;
            continue;
        }
        for (unsigned long seen : it->second.found.seen) {
            m_topOf.erase(seen);
        }
        it = m_byTop.erase(it);
    }
}

// Walks the tree with an explicit stack instead of recursion. The client's own name is left out of
// the result, but the windows below it are searched like the others.
EmbeddedWindows WindowProperties::embedded(unsigned long top, unsigned long client) const
{
    EmbeddedWindows out;
    Display* dpy = dpyOf(m_display);
    // Its own trap: a window below that vanishes says the walk of this one is incomplete, no more.
    ErrorTrap trap(m_display);
    std::vector<std::pair<Window, int>> pending{{top, 0}};
    while (!pending.empty()) {
        const auto [window, depth] = pending.back();
        pending.pop_back();
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        // This window is probably gone; the rest of the tree is still searched, so what can be
        // found is returned though marked incomplete.
        if (XQueryTree(dpy, window, &rootRet, &parent, &children, &n) == 0) {
            out.complete = false;
            continue;
        }
        for (unsigned int i = 0; i < n; ++i) {
            const Window child = children[i];
            // The top has depth 0 and its children depth 1, so a window at kEmbeddedMaxDepth is
            // listed but its children are not. A break, not a return, lets the child list be freed
            // below.
            if (depth + 1 > kEmbeddedMaxDepth || static_cast<int>(out.seen.size()) >= kEmbeddedMaxWindows) {
                out.complete = false;
                break;
            }
            out.seen.push_back(child);
            // The search goes on below a window with a class: a tray icon sits in a panel's tree.
            if (child != client && hasWindowProperty(m_display, child, XA_WM_CLASS)) {
                if (WindowIdentityHints hints = identity(child); namesApplication(hints)) {
                    out.named.emplace_back(child, hints);
                }
            }
            pending.emplace_back(child, depth + 1);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    // A window that vanished looks to hasWindowProperty like one without a class; only the trap
    // tells the two apart.
    if (trap.failed()) {
        out.complete = false;
    }
    return out;
}

std::optional<WindowIdentityHints> ProcessIdentities::of(const ProcessMark& process) const
{
    if (process.pid == 0) {
        return std::nullopt;
    }
    const auto it = m_known.find(process);
    if (it == m_known.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The link ends in one of three states: broken, carrying an application id, or neither when the
// target exists but names no application. The callback may be empty, and then no check for a
// reused id is made.
WindowLink WindowProperties::linkTo(WindowLink::Kind kind, unsigned long target, unsigned long from,
                                    const std::function<bool(unsigned long, unsigned long)>& reused) const
{
    WindowLink link;
    link.kind = kind;
    // Its own trap: a linked window that is gone says something about this window, not the walk.
    ErrorTrap trap(m_display);
    const auto exists = [&] {
        if (const auto it = m_exists.find(target); m_remembering && it != m_exists.end()) {
            return it->second;
        }
        XWindowAttributes attr{};
        const bool there = XGetWindowAttributes(dpyOf(m_display), target, &attr) != 0 && !trap.failed();
        if (m_remembering) {
            // A missing target is remembered too, so several popups of one lost owner cost a
            // single request.
            m_exists.emplace(target, there);
        }
        return there;
    };
    // A transient-for id that names a window made after its popup was reused: the owner is gone.
    // (A client leader is often made after the first window that names it.)
    if (!exists() || (kind == WindowLink::Kind::transientFor && reused && reused(target, from))) {
        link.broken = true;
        return link;
    }
    const WindowIdentityHints hints = identity(target);
    // The target may vanish after the existence check, and its empty hints would then pass for a
    // window that merely names nothing.
    if (trap.failed()) {
        link.broken = true;
    } else if (namesApplication(hints)) {
        link.applicationId = resolveApplicationId(hints);
    }
    return link;
}

// A popup of a dialog of a main window gives two transientFor links, nearest first, then the
// leader of the popup itself if it has one. Two windows naming each other as owner stop after four
// steps. An owner equal to the root counts as none.
std::vector<WindowLink>
WindowProperties::ownerLinks(unsigned long subject, unsigned long root,
                             const std::function<bool(unsigned long, unsigned long)>& reused) const
{
    std::vector<WindowLink> links;
    Display* dpy = dpyOf(m_display);
    ErrorTrap trap(m_display);
    // A dialog of a dialog of the main window: a few steps up the chain, never a loop.
    unsigned long current = subject;
    for (int step = 0; step < 4; ++step) {
        Window owner = 0;
        if (XGetTransientForHint(dpy, current, &owner) == 0 || trap.failed() || owner == 0 || owner == current
            || owner == root) {
            break;
        }
        links.push_back(linkTo(WindowLink::Kind::transientFor, owner, current, reused));
        // Behind a broken link the id may name nothing or an unrelated window, so climbing further
        // would tie the popup to strangers.
        if (links.back().broken) {
            break;
        }
        current = owner;
    }
    const auto leader = propertyList(dpy, subject, m_clientLeader, XA_WINDOW, 1);
    if (!trap.failed() && !leader.empty() && leader.front() != 0 && leader.front() != subject) {
        links.push_back(linkTo(WindowLink::Kind::clientLeader, leader.front(), subject, reused));
    }
    return links;
}

// Unlike ownerLinks, this stops at the first owner that names an application and falls back to the
// client leader at every step. A popup whose nameless dialog has only a leader thus still reaches
// the leader's identity. Empty hints mean none was found.
WindowIdentityHints WindowProperties::ownerIdentity(unsigned long window) const
{
    Display* dpy = dpyOf(m_display);
    // An owner may have closed before its popup: a window of that id is no more, which says only
    // that the popup has no owner, not that the window stack could not be read.
    ErrorTrap ownersGone(m_display);
    unsigned long current = window;
    // A popup's parent may itself be a dialog of the main window: a few steps, never a loop.
    for (int step = 0; step < 4; ++step) {
        Window owner = 0;
        if (XGetTransientForHint(dpy, current, &owner) == 0 || owner == 0 || owner == current) {
            const auto leader = propertyList(dpy, current, m_clientLeader, XA_WINDOW, 1);
            owner = leader.empty() ? 0 : leader.front();
        }
        // A client leader commonly names itself as leader, which ends the climb here.
        if (owner == 0 || owner == current) {
            return {};
        }
        WindowIdentityHints hints = identity(owner);
        if (namesApplication(hints)) {
            return hints;
        }
        current = owner;
    }
    return {};
}

ProcessMark WindowProperties::process(unsigned long window) const
{
    ProcessMark mark;
    const auto pid = propertyList(dpyOf(m_display), window, m_pid, XA_CARDINAL, 1);
    if (!pid.empty()) {
        mark.pid = pid.front();
        // A pid is unique on one machine only and X clients may run on another, so the host name
        // is part of the mark.
        mark.machine = text(window, XA_WM_CLIENT_MACHINE);
    }
    return mark;
}

// Has to cover the properties this class reads: TopLevelWindows::propertyMatters relies on it, and
// a change of one left out would be taken as irrelevant.
bool WindowProperties::mattersForIdentity(unsigned long property) const
{
    return property == XA_WM_CLASS || property == XA_WM_TRANSIENT_FOR || property == m_clientLeader || property == m_pid
           || property == XA_WM_CLIENT_MACHINE || property == m_type || property == m_state || property == m_gtkAppId
           || property == m_kdeDesktop || property == m_bamfDesktop || property == m_neverCaptured;
}

QString WindowProperties::text(unsigned long window, unsigned long property) const
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    // The length is counted in 32-bit units, so 256 reads up to 1024 bytes. Any type is accepted,
    // letting one request serve both encodings told apart below.
    if (XGetWindowProperty(dpyOf(m_display), window, property, 0, 256, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            == Success
        && data != nullptr) {
        if (format == 8 && (type == m_utf8 || type == XA_STRING)) {
            const auto* bytes = reinterpret_cast<const char*>(data);
            const QByteArray raw(bytes, static_cast<qsizetype>(count));
            out = type == m_utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
            // Some properties end in or are split by NUL bytes; only the part before the first is
            // kept.
            if (const qsizetype nul = out.indexOf(QChar(0)); nul >= 0) {
                out.truncate(nul);
            }
        }
        XFree(data);
    }
    return out;
}

// While remembering, a window is read once and later callers get the same hints, even if its
// properties changed in between or the first read came back empty.
WindowIdentityHints WindowProperties::identity(unsigned long window) const
{
    if (m_remembering) {
        if (const auto it = m_identities.find(window); it != m_identities.end()) {
            return it->second;
        }
        WindowIdentityHints hints = readIdentity(window);
        m_identities.emplace(window, hints);
        return hints;
    }
    return readIdentity(window);
}

WindowIdentityHints WindowProperties::readIdentity(unsigned long window) const
{
    WindowIdentityHints hints;
    hints.gtkApplicationId = text(window, m_gtkAppId);
    hints.kdeDesktopFile = text(window, m_kdeDesktop);
    hints.bamfDesktopFile = text(window, m_bamfDesktop);
    XClassHint hint{};
    // On success both strings belong to the caller and are freed one by one; either may be null.
    if (XGetClassHint(dpyOf(m_display), window, &hint) != 0) {
        hints.wmInstance = QString::fromUtf8(hint.res_name != nullptr ? hint.res_name : "");
        hints.wmClass = QString::fromUtf8(hint.res_class != nullptr ? hint.res_class : "");
        if (hint.res_name != nullptr) {
            XFree(hint.res_name);
        }
        if (hint.res_class != nullptr) {
            XFree(hint.res_class);
        }
    }
    return hints;
}

WindowKind WindowProperties::kind(unsigned long window) const
{
    WindowKind k;
    Display* dpy = dpyOf(m_display);
    const auto types = atomList(dpy, window, m_type);
    // Notification counts anywhere in the list, but ordinary looks at the first type alone: dialog
    // followed by notification sets both.
    k.notification = holds(types, m_typeNotification);
    // The first listed type is the one the window prefers; no type at all is a normal window.
    if (!types.empty()) {
        k.ordinary = types.front() == m_typeNormal || types.front() == m_typeDialog;
    }
    const auto state = atomList(dpy, window, m_state);
    // The state is judged last and overrides the type: a normal window kept above others or hidden
    // is not ordinary.
    if (holds(state, m_stateAbove) || holds(state, m_stateHidden)) {
        k.ordinary = false;
    }
    return k;
}

} // namespace vornix::platform::x11
