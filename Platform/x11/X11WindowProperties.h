#pragma once
// Reading the properties that say what a client window is: its application identity and its
// window type and state. X11 headers stay out: the display and windows are passed opaquely.
#include "Platform/WindowIdentity.h"

#include <QString>

#include <map>
#include <optional>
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

private:
    std::map<ProcessMark, WindowIdentityHints> m_known;
};

class WindowProperties {
public:
    explicit WindowProperties(void* display);

    // WM_CLASS and the desktop-file hints of a client window. Errors (a vanished window) give
    // empty fields; the caller traps them.
    WindowIdentityHints identity(unsigned long window) const;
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

private:
    void* m_display;
    unsigned long m_utf8 = 0, m_gtkAppId = 0, m_kdeDesktop = 0, m_bamfDesktop = 0;
    unsigned long m_type = 0, m_state = 0;
    unsigned long m_typeNormal = 0, m_typeDialog = 0, m_typeNotification = 0;
    unsigned long m_stateAbove = 0, m_stateHidden = 0;
    unsigned long m_pid = 0, m_clientLeader = 0, m_neverCaptured = 0;
};

} // namespace vornix::platform::x11
