#pragma once
// Reading the properties that say what a client window is: its application identity and its
// window type and state. X11 headers stay out: the display and windows are passed opaquely.
#include "Platform/WindowIdentity.h"

#include <QString>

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

class WindowProperties {
public:
    explicit WindowProperties(void* display);

    // WM_CLASS and the desktop-file hints of a client window. Errors (a vanished window) give
    // empty fields; the caller traps them.
    WindowIdentityHints identity(unsigned long window) const;
    // A text property (UTF8_STRING or STRING), at most 1 KiB; empty when absent.
    QString text(unsigned long window, unsigned long property) const;
    WindowKind kind(unsigned long window) const;

private:
    void* m_display;
    unsigned long m_utf8 = 0, m_gtkAppId = 0, m_kdeDesktop = 0, m_bamfDesktop = 0;
    unsigned long m_type = 0, m_state = 0;
    unsigned long m_typeNormal = 0, m_typeDialog = 0, m_typeNotification = 0;
    unsigned long m_stateAbove = 0, m_stateHidden = 0;
};

} // namespace vornix::platform::x11
