#pragma once
// Change tracking by DAMAGE: the root's record tells what changed on the screen; while windows are
// left out, what changes underneath them never reaches the screen, so each top-level window then
// gets a record of its own. Used on the grabber's thread; destroyed before the connection closes.
#include "Platform/x11/X11GrabConnection.h"
#include "Platform/x11/X11Rect.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <map>
#include <set>

namespace vornix::platform::x11 {

class DamageTracker {
public:
    // Makes the root's record when the connection has the extensions.
    explicit DamageTracker(GrabConnection& connection);
    ~DamageTracker();
    DamageTracker(const DamageTracker&) = delete;
    DamageTracker& operator=(const DamageTracker&) = delete;

    // Whether changes can be told apart from none.
    bool active() const { return m_active; }
    // Takes `ev` when it is a damage report; false for any other event.
    bool handle(const XEvent& ev);
    // Keeps records for exactly the windows `wanted`.
    void trackWindows(const std::set<Window>& wanted);
    // Whether anything in `area` changed since the last query: always true without DAMAGE and at
    // the first query.
    bool takeChanges(const Rect& area);

private:
    GrabConnection& m_connection;
    bool m_active = false;
    Damage m_root = 0;
    XserverRegion m_parts = 0;
    std::map<Window, Damage> m_windows;
    std::set<Damage> m_toClear; // reported records, subtracted at the next change query
    bool m_windowDamaged = false;
    bool m_firstQuery = true;
    bool m_rootPending = true;
};

} // namespace vornix::platform::x11
