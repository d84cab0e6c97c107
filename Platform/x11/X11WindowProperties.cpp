#include "Platform/x11/X11WindowProperties.h"

#include "Platform/ScreenGrabber.h"
#include "Platform/x11/X11Errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace vornix::platform::x11 {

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
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.assign(items, items + count);
        }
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
    if (XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success) {
        return false;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return type != None;
}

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

void ProcessIdentities::noteIdentified(const ProcessMark& process, const WindowIdentityHints& hints)
{
    if (process.pid != 0 && namesApplication(hints)) {
        m_known.emplace(process, hints); // the bottom-most identified window of the process speaks
    }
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
        mark.machine = text(window, XA_WM_CLIENT_MACHINE);
    }
    return mark;
}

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
    if (XGetWindowProperty(dpyOf(m_display), window, property, 0, 256, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            == Success
        && data != nullptr) {
        if (format == 8 && (type == m_utf8 || type == XA_STRING)) {
            const auto* bytes = reinterpret_cast<const char*>(data);
            const QByteArray raw(bytes, static_cast<qsizetype>(count));
            out = type == m_utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
            if (const qsizetype nul = out.indexOf(QChar(0)); nul >= 0) {
                out.truncate(nul);
            }
        }
        XFree(data);
    }
    return out;
}

WindowIdentityHints WindowProperties::identity(unsigned long window) const
{
    WindowIdentityHints hints;
    hints.gtkApplicationId = text(window, m_gtkAppId);
    hints.kdeDesktopFile = text(window, m_kdeDesktop);
    hints.bamfDesktopFile = text(window, m_bamfDesktop);
    XClassHint hint{};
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
    k.notification = holds(types, m_typeNotification);
    // The first listed type is the one the window prefers; no type at all is a normal window.
    if (!types.empty()) {
        k.ordinary = types.front() == m_typeNormal || types.front() == m_typeDialog;
    }
    const auto state = atomList(dpy, window, m_state);
    if (holds(state, m_stateAbove) || holds(state, m_stateHidden)) {
        k.ordinary = false;
    }
    return k;
}

} // namespace vornix::platform::x11
