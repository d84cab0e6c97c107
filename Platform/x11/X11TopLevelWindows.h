#pragma once
// The grabber's view of the window stack: the root's children in stacking order, each with the
// client the window manager lists for it, read again only after the server reported a change.
// Used on the grabber's thread.
#include "Platform/ScreenGrabber.h"
#include "Platform/WindowIdentity.h"

#include <X11/Xlib.h>

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vornix::platform::x11 {

class EmbeddedCache;
class WindowProperties;

struct CachedWindow {
    TopLevelWindow info;
    int depth = 0;
    int border = 0;
    Visual* visual = nullptr;
    // What the window shows may still be what it was before, and what it is now is not known by
    // itself: a frame whose client went (the window manager has not yet taken the frame away),
    // or a window without a class of its own whose owner went or changed.
    bool inDoubt = false;
    // A window without a class of its own whose owner is gone, or whose owner's id names a window
    // made after it (the id was reused): whose it is cannot be known.
    bool ownerLost = false;
};

class TopLevelWindows {
public:
    // `walked` runs after every walk of the stack that read the root's children.
    TopLevelWindows(Display* dpy, Window root, std::function<void()> walked);
    ~TopLevelWindows();
    TopLevelWindows(const TopLevelWindows&) = delete;
    TopLevelWindows& operator=(const TopLevelWindows&) = delete;

    // True when a window manager announces itself and its check window is genuine.
    bool windowManagerRunning();
    // The stack may have changed: the next refresh walks it.
    void markDirty() { m_dirty = true; }
    // Reads the stack when it may have changed; false only when the root's children could not be
    // read (or the connection is lost). A window that vanishes during the walk is left off the
    // list; one that is still there but could not be read whole is kept, in doubt.
    bool refresh();
    // Root's children, bottom first.
    const std::vector<CachedWindow>& windows() const { return m_cache; }
    // Whether a property change on `window` may change what a window of the stack is: any change
    // on the root, and changes of identity, type, owner, process or mark on the windows a walk
    // watches (each root child and its client, watched from the walk that first read them).
    bool propertyMatters(Window window, Atom property) const;
    // The server reported `window` destroyed: what was remembered of it no longer holds, even if
    // a new window gets its id.
    void forget(Window window);
    // The server reported `window` made: windows made later are younger.
    void noteCreated(Window window) { m_born[window] = ++m_births; }
    // The server reported a change on `window` (see EmbeddedCache::changedAt).
    void changedAt(Window window);

private:
    // What one walk gathers beside the cache, by place in the cache where it says "index".
    struct WalkState {
        std::function<void(Window)> watch;
        std::set<Window> watched;
        std::vector<std::pair<Window, WindowIdentityHints>> named; // windows naming their application
        std::vector<size_t> unnamed;                               // windows naming none, even through their owner
        std::vector<size_t> borrowing;                             // windows named by their owner or process
        std::vector<Window> subjects;                              // per index: the client, else the top-level window
        std::map<Window, Window> lastClient;
        bool managed = false; // a window manager frames the clients at this walk
        // Drops what was gathered for the windows from `index` on.
        void forget(size_t index)
        {
            const auto from = [index](std::vector<size_t>& v) {
                v.erase(std::remove_if(v.begin(), v.end(), [index](size_t i) { return i >= index; }), v.end());
            };
            from(unnamed);
            from(borrowing);
            subjects.resize(std::min(subjects.size(), index));
        }
    };

    void walk();
    // Reads one root child into the cache; false when it is no window to show.
    bool readWindow(Window w, const std::map<Window, Window>& clientOfFrame, WalkState& walk);
    std::map<Window, Window> framesOfClients(bool* managed);
    bool propertyWindow(Window w, Atom prop, Window* out);
    std::vector<Window> clientStacking();
    Window topAncestor(Window w);
    bool isNotification(Window w);
    bool younger(Window owner, Window subject) const;
    static void setIdentity(TopLevelWindow& t, const WindowIdentityHints& hints);

    Display* m_dpy;
    Window m_root;
    std::function<void()> m_walked;
    std::unique_ptr<WindowProperties> m_properties;
    std::unique_ptr<EmbeddedCache> m_embedded;
    std::vector<CachedWindow> m_cache;
    std::set<Window> m_watched;               // windows whose property changes reach this connection
    std::map<Window, Window> m_lastClient;    // frames: the client last seen in each
    std::map<Window, QString> m_lastBorrowed; // windows without a class: the application they were of
    std::map<Window, uint64_t> m_born;        // windows made while we watched, in the order made
    uint64_t m_births = 0;
    bool m_dirty = true;
    bool m_rootRead = false; // the last walk read the root's children
    Atom m_clientListStacking = 0, m_supportingCheck = 0, m_wmState = 0, m_windowType = 0, m_typeNotification = 0,
         m_neverCaptured = 0;
};

} // namespace vornix::platform::x11
