#pragma once
// Reading the properties that say what a client window is: its application identity and its
// window type and state. X11 headers stay out: the display and windows are passed opaquely.
#include "Platform/WindowIdentity.h"

#include <QString>

#include <functional>

#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace vornix::platform::x11 {

// What a window's type and state make of it for masking.
struct WindowKind {
    bool ordinary = true; // a normal or dialog window (or one without a type) on the normal layer
    bool notification = false;
};

// Whether a window carries a property at all (of any type).
bool hasWindowProperty(void* display, unsigned long window, unsigned long property);
// A property holding a list of 32-bit items of `type` (atoms, windows), at most `maxItems`; empty
// when absent or of another type.
std::vector<unsigned long> propertyList(void* display, unsigned long window, unsigned long property, unsigned long type,
                                        long maxItems);
// The client inside a root child: itself when it carries WM_STATE or WM_CLASS, else the first such
// descendant at most `depth` levels down (a window manager's frame holds the client there).
unsigned long findClientWindow(void* display, unsigned long window, unsigned long wmStateAtom, int depth);

// Which process made a window, on which machine (_NET_WM_PID, WM_CLIENT_MACHINE); pid 0 when the
// window does not say.
struct ProcessMark {
    unsigned long pid = 0;
    QString machine;
    bool operator<(const ProcessMark& o) const { return std::tie(pid, machine) < std::tie(o.pid, o.machine); }
};

// Whether the hints name an application at all.
bool namesApplication(const WindowIdentityHints& hints);

// Windows of one walk that name no application of their own take the identity of another window
// of the same process on the same machine that does. A process id only links windows that are on
// the screen together, where it cannot have been reused.
class ProcessIdentities {
public:
    void noteIdentified(const ProcessMark& process, const WindowIdentityHints& hints);
    // The identity of `process`'s identified windows; none when it has none (or pid 0).
    std::optional<WindowIdentityHints> of(const ProcessMark& process) const;
    // Every application `process`'s identified windows name (none for pid 0).
    std::set<QString> applications(const ProcessMark& process) const;

private:
    std::map<ProcessMark, WindowIdentityHints> m_known;
    std::map<ProcessMark, std::set<QString>> m_applications;
};

// The windows below a top-level window that name an application of their own: windows of other
// clients embedded into it (a tray icon in a panel, a plug in a socket), wherever they sit in its
// tree. The walk goes at most `maxDepth` levels down and looks at no more than `maxWindows`
// windows; `complete` is false when it had to stop short, or a window vanished under it.
struct EmbeddedWindows {
    std::vector<std::pair<unsigned long, WindowIdentityHints>> named;
    std::vector<unsigned long> seen; // every window looked at, to hear of changes below
    bool complete = true;
};
inline constexpr int kEmbeddedMaxDepth = 8;
inline constexpr int kEmbeddedMaxWindows = 256;

class WindowProperties;

// What WindowProperties::embedded found below each top-level window, kept until the server reports
// a change below it: the trees below top-level windows seldom change, and a walk of every one at
// every change of the stack would keep the server busy.
class EmbeddedCache {
public:
    const EmbeddedWindows& below(const WindowProperties& properties, unsigned long top, unsigned long client);
    // The server reported a change on `window`: a window made, gone, mapped, moved or reparented
    // below it (or into it), or a property of it changed.
    void changedAt(unsigned long window);
    // Forgets the top-level windows not in `tops`.
    void keepOnly(const std::set<unsigned long>& tops);

private:
    struct Entry {
        unsigned long client = 0;
        EmbeddedWindows found;
    };
    std::map<unsigned long, Entry> m_byTop;
    std::map<unsigned long, unsigned long> m_topOf; // each window seen below a top-level -> that window
};

class WindowProperties {
public:
    explicit WindowProperties(void* display);

    // WM_CLASS and the desktop-file hints of a client window. Errors (a vanished window) give
    // empty fields; the caller traps them.
    WindowIdentityHints identity(unsigned long window) const;
    // The windows below `top` naming an application, leaving out `client` itself (its own
    // identity is the window's); see EmbeddedWindows.
    EmbeddedWindows embedded(unsigned long top, unsigned long client) const;
    // The windows `subject` is tied to by its transient-for chain (a few steps up, never to the
    // root) and its client leader, each with the application it names. `reused(owner, popup)`
    // says whether a transient-for id now names a window made after the popup (none: never).
    std::vector<WindowLink> ownerLinks(unsigned long subject, unsigned long root,
                                       const std::function<bool(unsigned long, unsigned long)>& reused) const;
    // The identity of the window a window without one of its own belongs to: its transient-for
    // parent, else its client leader, followed a few steps. Empty hints when neither names one.
    WindowIdentityHints ownerIdentity(unsigned long window) const;
    ProcessMark process(unsigned long window) const;
    // The properties whose change can change what a window is for the capture: its identity, its
    // type, its owner, its process and the never-captured mark.
    bool mattersForIdentity(unsigned long property) const;
    // A text property (UTF8_STRING or STRING), at most 1 KiB; empty when absent.
    QString text(unsigned long window, unsigned long property) const;
    WindowKind kind(unsigned long window) const;
    // During one walk of the stack what is read of a window is read once: a client leader, an
    // owner or a window of the walk is asked about by many. Ends with the walk.
    void rememberDuringWalk(bool on)
    {
        m_remembering = on;
        m_identities.clear();
        m_exists.clear();
    }

private:
    WindowIdentityHints readIdentity(unsigned long window) const;
    WindowLink linkTo(WindowLink::Kind kind, unsigned long target, unsigned long from,
                      const std::function<bool(unsigned long, unsigned long)>& reused) const;

    void* m_display;
    bool m_remembering = false;
    mutable std::map<unsigned long, WindowIdentityHints> m_identities; // while remembering
    mutable std::map<unsigned long, bool> m_exists;                    // while remembering
    unsigned long m_utf8 = 0, m_gtkAppId = 0, m_kdeDesktop = 0, m_bamfDesktop = 0;
    unsigned long m_type = 0, m_state = 0;
    unsigned long m_typeNormal = 0, m_typeDialog = 0, m_typeNotification = 0;
    unsigned long m_stateAbove = 0, m_stateHidden = 0;
    unsigned long m_pid = 0, m_clientLeader = 0, m_neverCaptured = 0;
};

} // namespace vornix::platform::x11
