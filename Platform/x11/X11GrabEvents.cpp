/*
 * Drains the connection's event queue and sorts each event into damage, monitor or window news.
 * The damage tracker and the window list are updated on the way, while two flags remember window
 * and monitor changes until they are taken. An optional watcher, made on first demand, runs the
 * same read() and so shares those flags.
 */
#include "Platform/x11/X11GrabEvents.h"

// First: the grabber's types come before Xlib's macros (Status among them).
#include "Platform/x11/X11TopLevelWindows.h"

#include "Platform/x11/X11ChangeWatch.h"
#include "Platform/x11/X11DamageTracker.h"
#include "Platform/x11/X11GrabConnection.h"

#include <X11/extensions/Xrandr.h>

#include <utility>

namespace vornix::platform::x11 {

GrabEvents::GrabEvents(GrabConnection& connection, DamageTracker& damage, TopLevelWindows& windows)
    : m_connection(connection)
    , m_damage(damage)
    , m_windows(windows)
{
}

// Defined here because destroying m_watch needs the complete ChangeWatch type, which the header
// only declares.
GrabEvents::~GrabEvents() = default;

GrabEvents::Recheck::~Recheck()
{
    if (m_events.m_watch) {
        m_events.m_watch->recheckQueue();
    }
}

bool GrabEvents::read()
{
    if (m_connection.lost()) {
        return false;
    }
    Display* dpy = m_connection.display();
    const int randrBase = m_connection.randrEventBase();
    bool news = false;
    // XPending flushes pending requests and reads what has arrived, so XNextEvent never has to
    // wait here.
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (m_damage.handle(ev)) {
            news = true;
        } else if (m_connection.hasRandr()
                   && (ev.type == randrBase + RRScreenChangeNotify || ev.type == randrBase + RRNotify)) {
            // Xlib's cached screen size changes only through this call.
            XRRUpdateConfiguration(&ev);
            m_monitorsChanged = true;
            news = true;
        } else if (ev.type == CreateNotify || ev.type == DestroyNotify || ev.type == MapNotify || ev.type == UnmapNotify
                   || ev.type == ConfigureNotify || ev.type == ReparentNotify || ev.type == CirculateNotify
                   || (ev.type == PropertyNotify
                       && m_windows.propertyMatters(ev.xproperty.window, ev.xproperty.atom))) {
            // What lies below a top-level window is read again only after a change there.
            m_windows.changedAt(ev.xany.window);
            if (ev.type == CreateNotify) {
                m_windows.changedAt(ev.xcreatewindow.parent);
            } else if (ev.type == ReparentNotify) {
                // The event names the window it was selected on, which need not be the new parent:
                // for a window moved from the root into a frame, the root is marked above and the
                // frame here.
                m_windows.changedAt(ev.xreparent.parent);
            }
            if (ev.type == DestroyNotify) {
                // The destroyed window has its own field; the general window field used above
                // holds the one the event was reported on.
                m_windows.forget(ev.xdestroywindow.window);
            } else if (ev.type == CreateNotify) {
                m_windows.noteCreated(ev.xcreatewindow.window);
            }
            m_windows.markDirty();
            m_windowsChanged = true;
            news = true;
        }
    }
    return news;
}

bool GrabEvents::hasQueued() const
{
    // QueuedAlready counts only events already in the client's queue, without reading the socket
    // or flushing, which are the ones the descriptor no longer announces.
    return !m_connection.lost() && XEventsQueued(m_connection.display(), QueuedAlready) > 0;
}

std::shared_ptr<void> GrabEvents::watch(std::function<void()> onNews)
{
    // Without damage records a change cannot be told apart from none: the caller asks every frame.
    if (!m_damage.active() || m_connection.lost()) {
        return nullptr;
    }
    if (!m_watch) {
        // The callbacks hold a bare `this`, which works because this object owns the watch and
        // cannot be copied.
        m_watch = std::make_unique<ChangeWatch>(ChangeWatch::Connection{
            ConnectionNumber(m_connection.display()),
            [this] { return read(); },
            [this] { return hasQueued(); },
            [this] { return m_connection.lost(); },
        });
    }
    return m_watch->add(std::move(onNews));
}

bool GrabEvents::takeWindowsChanged()
{
    // Taking clears the flag, so three window events before a call give one true and then false.
    return std::exchange(m_windowsChanged, false);
}

bool GrabEvents::takeMonitorsChanged()
{
    return std::exchange(m_monitorsChanged, false);
}

} // namespace vornix::platform::x11
