/*
 * Turns damage reports from the X server into one answer: did the picture change since the last
 * query. Events passed to handle() only set flags and collect record ids; takeChanges() reads
 * those, empties the reported records and resets the flags. The emptying matters because a record
 * made with XDamageReportNonEmpty reports once and then stays silent until it is subtracted.
 */
#include "Platform/x11/X11DamageTracker.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11GrabConnection.h"

#include <X11/extensions/Xfixes.h>

#include <utility>

namespace vornix::platform::x11 {

DamageTracker::DamageTracker(GrabConnection& connection) : m_connection(connection)
{
    if (!connection.hasDamageExtension()) {
        return;
    }
    Display* dpy = connection.display();
    ErrorTrap trap(dpy);
    m_root = XDamageCreate(dpy, connection.root(), XDamageReportNonEmpty);
    m_parts = XFixesCreateRegion(dpy, nullptr, 0);
    trap.sync();
    m_active = !trap.failed();
}

DamageTracker::~DamageTracker()
{
    Display* dpy = m_connection.display();
    if (m_connection.lost()) {
        return;
    }
    if (m_root != 0) {
        XDamageDestroy(dpy, m_root);
    }
    ErrorTrap trap(dpy);
    for (const auto& [w, dmg] : m_windows) {
        (void)w;
        XDamageDestroy(dpy, dmg);
    }
    trap.sync();
    if (m_parts != 0) {
        XFixesDestroyRegion(dpy, m_parts);
    }
}

bool DamageTracker::handle(const XEvent& ev)
{
    if (!m_active || ev.type != m_connection.damageEventBase() + XDamageNotify) {
        return false;
    }
    const auto* de = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
    if (de->drawable == m_connection.root()) {
        m_rootPending = true;
    } else {
        // Unlike the root's damage, a window's is not compared with the queried area later: any
        // report counts as a change.
        m_toClear.insert(de->damage);
        m_windowDamaged = true;
    }
    return true;
}

void DamageTracker::trackWindows(const std::set<Window>& wanted)
{
    if (!m_active || m_connection.lost()) {
        return;
    }
    Display* dpy = m_connection.display();
    ErrorTrap trap(dpy);
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (wanted.count(it->first) == 0) {
            XDamageDestroy(dpy, it->second);
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
    for (Window w : wanted) {
        if (m_windows.count(w) == 0) {
            m_windows[w] = XDamageCreate(dpy, w, XDamageReportNonEmpty);
        }
    }
    trap.sync(); // a window that vanished meanwhile only costs its record
}

bool DamageTracker::takeChanges(const Rect& area)
{
    Display* dpy = m_connection.display();
    if (!m_toClear.empty()) {
        // Records of windows destroyed meanwhile are gone with them: trapped, not reported.
        ErrorTrap trap(dpy);
        // None for both regions empties the whole record, so the window's next drawing is reported
        // again.
        for (Damage dmg : m_toClear) {
            XDamageSubtract(dpy, dmg, None, None);
        }
        trap.sync();
        m_toClear.clear();
    }
    bool changed = m_firstQuery || !m_active || std::exchange(m_windowDamaged, false);
    m_firstQuery = false;
    if (m_active && m_rootPending) {
        m_rootPending = false;
        // Runs even when a change is already known, since the root's record must be emptied to
        // report again. What it held moves into m_parts.
        XDamageSubtract(dpy, m_root, None, m_parts);
        int n = 0;
        XRectangle* rects = XFixesFetchRegion(dpy, m_parts, &n);
        for (int k = 0; k < n && !changed; ++k) {
            // A queried area of 100x100 at 0,0 and damage of 20x20 at 90,90 share 10x10 pixels, so
            // that is a change; damage at 100,0 shares none.
            changed = !area.intersected(Rect{rects[k].x, rects[k].y, rects[k].width, rects[k].height}).empty();
        }
        if (rects != nullptr) {
            XFree(rects);
        }
    }
    return changed;
}

} // namespace vornix::platform::x11
