#include "Platform/OverlayWindows.h"

#include "Platform/ScreenGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <cstdint>

namespace vornix::platform {

namespace {
Display* qtDisplay()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// An XFixes selection event as it comes off the wire, the way Qt's connection hands it to native
// event filters.
struct SelectionNotifyWire {
    std::uint8_t responseType;
    std::uint8_t subtype;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t owner;
    std::uint32_t selection;
    std::uint32_t timestamp;
    std::uint32_t selectionTimestamp;
};

// Whether a compositing manager owns the screen's selection, asked once and then followed through
// the selection's XFixes events on Qt's own connection: an answer never waits for the server,
// which the share's capture may be holding. Without XFixes every answer asks the server. Made on
// the first question and gone with the application; main thread only.
class CompositingWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit CompositingWatch(Display* display) : QObject(qApp), m_display(display)
    {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
        m_selection = XInternAtom(display, name.constData(), False);
        int errorBase = 0;
        if (XFixesQueryExtension(display, &m_eventBase, &errorBase)) {
            // Watched before it is asked, so a change in between is not missed.
            XFixesSelectSelectionInput(display, DefaultRootWindow(display), m_selection,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                           | XFixesSelectionClientCloseNotifyMask);
            qApp->installNativeEventFilter(this);
            m_watching = true;
        }
        m_running = XGetSelectionOwner(display, m_selection) != None;
    }

    Display* display() const { return m_display; }
    bool running() const { return m_watching ? m_running : XGetSelectionOwner(m_display, m_selection) != None; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const SelectionNotifyWire*>(message);
        if ((event->responseType & 0x7f) == m_eventBase + XFixesSelectionNotify && event->selection == m_selection) {
            // A new owner, or none once the owner's window or connection went.
            m_running = event->subtype == XFixesSetSelectionOwnerNotify && event->owner != None;
        }
        return false;
    }

private:
    Display* m_display;
    Atom m_selection = None;
    int m_eventBase = 0;
    bool m_watching = false;
    bool m_running = false;
};

} // namespace

bool compositingManagerRunning()
{
    Display* display = qtDisplay();
    if (!display) {
        return false;
    }
    static QPointer<CompositingWatch> watch;
    if (!watch || watch->display() != display) {
        delete watch.data();
        watch = new CompositingWatch(display);
    }
    return watch->running();
}

void markNeverCaptured(quintptr windowId)
{
    Display* display = qtDisplay();
    if (!display || windowId == 0) {
        return;
    }
    const Atom mark = XInternAtom(display, kNeverCapturedProperty, False);
    const long one = 1;
    XChangeProperty(display, static_cast<Window>(windowId), mark, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&one), 1);
    // On the server before the window is mapped, so no picture shows it unmarked.
    XFlush(display);
}

void syncWindowSystem()
{
    if (Display* display = qtDisplay()) {
        // One connection under Xlib and Qt's own requests: the round trip sends those too.
        XSync(display, False);
    }
}

} // namespace vornix::platform
