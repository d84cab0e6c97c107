/*
 * Looks at an X server from outside the program under test: pictures of the screen, pixel counts
 * in them, pointer and focus, and the clipboard. Each free function that talks to the server opens
 * a connection and closes it again, so calls share no state, and a display that will not open
 * shows as an empty or false result. The clipboard owner keeps its connection for life, because a
 * selection ends with the window that holds it. Its constructor claims the selection and then
 * leaves the connection to a thread, which answers paste requests until the destructor stops it.
 */
#include "X11Screen.h"

#include <QDeadlineTimer>

// Xlib's macros (Bool, None, ...) after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <poll.h>

namespace vornix::test {

namespace {

Display* dpyOf(void* p)
{
    return static_cast<Display*>(p);
}

// Position of the lowest set bit: 0xff0000 gives 16 and 0xff gives 0. A zero mask gives 0 instead
// of looping for ever.
int channelShift(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Waits for the connection to have something to read, at most `ms`.
void waitReadable(Display* dpy, int ms)
{
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, ms);
}

} // namespace

QImage grabScreen(const QString& display, const QRect& area)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (dpy == nullptr) {
        return {};
    }
    const int screen = DefaultScreen(dpy);
    const QRect whole(0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
    // A null rectangle, the default, stands for the whole screen. Any other is clipped, because
    // XGetImage fails when asked for pixels outside the root; one that lies wholly outside ends as
    // a null image.
    const QRect r = area.isNull() ? whole : area.intersected(whole);
    QImage out;
    if (!r.isEmpty()) {
        XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()),
                                  AllPlanes, ZPixmap);
        if (image != nullptr) {
            out = QImage(r.width(), r.height(), QImage::Format_RGB32);
            // The masks say where the server keeps each channel. With 0xff0000, 0xff00 and 0xff
            // the shifts are 16, 8 and 0, and pixel 0x336699 splits into 0x33, 0x66 and 0x99.
            // Values are not scaled, so this relies on channels of eight bits.
            const int rs = channelShift(image->red_mask);
            const int gs = channelShift(image->green_mask);
            const int bs = channelShift(image->blue_mask);
            for (int y = 0; y < r.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < r.width(); ++x) {
                    const unsigned long px = XGetPixel(image, x, y);
                    line[x] = qRgb(int((px & image->red_mask) >> rs), int((px & image->green_mask) >> gs),
                                   int((px & image->blue_mask) >> bs));
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(dpy);
    return out;
}

bool waitForPointer(const QString& display, const QPoint& point, bool firstButtonDown, int timeoutMs)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (dpy == nullptr) {
        return false;
    }
    // A timeout of 0 has expired at once and gives false without asking the server; a negative one
    // never expires.
    QDeadlineTimer deadline(timeoutMs);
    bool there = false;
    while (!there && !deadline.hasExpired()) {
        Window root = None;
        Window child = None;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // Position and button have to match in the same reply. Other buttons and the modifiers
        // play no part.
        there = rx == point.x() && ry == point.y() && ((mask & Button1Mask) != 0) == firstButtonDown;
        if (!there) {
            ::poll(nullptr, 0, 2); // the server applies a posted event within a round trip or two
        }
    }
    XCloseDisplay(dpy);
    return there;
}

bool focusWindowAt(const QString& display, const QPoint& point)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (dpy == nullptr) {
        return false;
    }
    const Window root = DefaultRootWindow(dpy);
    Window child = None;
    int x = 0;
    int y = 0;
    // Translating from the root to the root leaves the coordinates as they are; the call is made
    // for `child`, the root's direct child that contains the point.
    XTranslateCoordinates(dpy, root, root, point.x(), point.y(), &x, &y, &child);
    if (child != None) {
        XSetInputFocus(dpy, child, RevertToPointerRoot, CurrentTime);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
    return child != None;
}

int countPixels(const QImage& image, const QRect& area, uint32_t rgb, int tolerance)
{
    // Clipping lets `area` reach past the image. An empty intersection has its bottom above its
    // top, so the loops do not run and the count is 0.
    const QRect r = area.intersected(image.rect());
    const int wr = int((rgb >> 16) & 0xff);
    const int wg = int((rgb >> 8) & 0xff);
    const int wb = int(rgb & 0xff);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Every channel has to fit on its own: for 0x808080 and a tolerance of 24, each must
            // lie between 104 and 152.
            if (std::abs(qRed(c) - wr) <= tolerance && std::abs(qGreen(c) - wg) <= tolerance
                && std::abs(qBlue(c) - wb) <= tolerance) {
                ++n;
            }
        }
    }
    return n;
}

int countTintedPixels(const QImage& before, const QImage& after, uint32_t rgb, double minShare)
{
    if (before.size() != after.size()) {
        return 0;
    }
    const int want[3] = {int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff)};
    int n = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const QRgb b = before.pixel(x, y);
            const QRgb a = after.pixel(x, y);
            const int was[3] = {qRed(b), qGreen(b), qBlue(b)};
            const int now[3] = {qRed(a), qGreen(a), qBlue(a)};
            bool moved = false;
            bool fits = true;
            // Each channel is judged by how far it had to go. From white toward 0xff0000 red has
            // no way to go and must stay put, while green and blue have -255. At a minShare of 0.5
            // a green of 100 fits (-155 / -255 is about 0.61), but 200 does not (about 0.22).
            for (int c = 0; c < 3 && fits; ++c) {
                const int way = want[c] - was[c];
                // On so short a way a small change would be a large share, so the channel only has
                // to stay near its old value. This also keeps zero out of the division below.
                if (std::abs(way) < 40) {
                    fits = std::abs(now[c] - was[c]) <= 24;
                    continue;
                }
                const double share = double(now[c] - was[c]) / double(way);
                fits = share >= minShare && share <= 1.15;
                moved = true;
            }
            // Where no channel had far to go the pixel may fit, but it shows no tint and is not
            // counted.
            n += moved && fits ? 1 : 0;
        }
    }
    return n;
}

QRect boundingBox(const QImage& image, uint32_t rgb, int tolerance, int step)
{
    QRect box;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step) {
            // A hit adds its whole sampling cell: with a step of 2, a hit at (10, 4) covers
            // columns 10 to 11 and rows 4 to 5. The box can thus reach up to step - 1 pixels past
            // the colour, and details narrower than the step can fall between samples.
            if (countPixels(image, QRect(x, y, 1, 1), rgb, tolerance) == 1)
                box |= QRect(x, y, step, step);
        }
    }
    return box;
}

std::optional<QString> clipboardText(const QString& display, int timeoutMs)
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (dpy == nullptr) {
        return std::nullopt;
    }
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom property = XInternAtom(dpy, "VORNIX_TEST_PASTE", False);
    std::optional<QString> text;
    if (XGetSelectionOwner(dpy, clipboard) != None) {
        // The owner delivers the text as a property on a window of the asker, so one is needed
        // even though it is never mapped.
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(dpy, clipboard, utf8, property, w, CurrentTime);
        XFlush(dpy);
        QDeadlineTimer deadline(timeoutMs);
        bool answered = false;
        while (!answered && !deadline.hasExpired()) {
            while (XPending(dpy) > 0) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type != SelectionNotify || e.xselection.requestor != w)
                    continue;
                answered = true;
                // None means the owner refused the conversion. With `answered` set the outer loop
                // ends too, and the result stays without a value.
                if (e.xselection.property == None)
                    break;
                Atom type = None;
                int format = 0;
                unsigned long count = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                // The length counts units of four bytes, so up to 4 MiB are read. True deletes the
                // property once it has been read to its end.
                if (XGetWindowProperty(dpy, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                       &after, &data)
                        == Success
                    && data != nullptr) {
                    // Text comes in units of 8 bits. Anything else, such as the format 32 notice
                    // that starts an incremental transfer, is not taken as text.
                    if (format == 8)
                        text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
                    XFree(data);
                }
            }
            if (!answered)
                waitReadable(dpy, 20);
        }
        XDestroyWindow(dpy, w);
    }
    XCloseDisplay(dpy);
    return text;
}

X11ClipboardOwner::X11ClipboardOwner(const QString& display, const QString& text) : m_text(text.toUtf8())
{
    Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
    m_dpy = dpy;
    if (dpy == nullptr) {
        return;
    }
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    m_window = w;
    // A timestamp of our own: the selection's owner must name a real time.
    XSelectInput(dpy, w, PropertyChangeMask);
    const Atom stamp = XInternAtom(dpy, "VORNIX_TEST_STAMP", False);
    XChangeProperty(dpy, w, stamp, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(""), 0);
    XEvent e;
    do {
        XWindowEvent(dpy, w, PropertyChangeMask, &e);
    } while (e.type != PropertyNotify);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    XSetSelectionOwner(dpy, clipboard, w, e.xproperty.time);
    // The server ignores a claim without an error when its time is out of order, so the owner is
    // asked for afterwards.
    m_owned = XGetSelectionOwner(dpy, clipboard) == w;
    XFlush(dpy);
    if (m_owned) {
        // From here until the join in the destructor, this thread alone may use the connection.
        m_thread = std::thread([this] { serve(); });
    }
}

X11ClipboardOwner::~X11ClipboardOwner()
{
    // The order matters: the thread sees the flag after at most about 20 ms of waiting, and only
    // once it has been joined may the window and the connection go. There is no thread to join
    // when the claim failed.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_dpy != nullptr) {
        XDestroyWindow(dpyOf(m_dpy), m_window);
        XCloseDisplay(dpyOf(m_dpy));
    }
}

void X11ClipboardOwner::serve()
{
    Display* dpy = dpyOf(m_dpy);
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom textPlain = XInternAtom(dpy, "text/plain;charset=utf-8", False);
    const Atom textAtom = XInternAtom(dpy, "TEXT", False);
    while (!m_stop) {
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == SelectionClear) {
                // Losing the selection only sets the flag; the thread runs on until the destructor
                // stops it.
                m_lost = true;
                continue;
            }
            if (e.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& req = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.display = dpy;
            reply.requestor = req.requestor;
            reply.selection = req.selection;
            reply.target = req.target;
            reply.time = req.time;
            // Older clients may leave the property out; by convention the target's atom then names
            // it.
            const Atom property = req.property != None ? req.property : req.target;
            reply.property = property;
            if (req.target == targets) {
                const Atom offered[] = {targets, utf8, textPlain, textAtom, XA_STRING};
                XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 5);
            } else if (req.target == utf8 || req.target == textPlain || req.target == textAtom
                       || req.target == XA_STRING) {
                // TEXT leaves the encoding to the owner, so the reply names UTF8_STRING as the
                // type. The other targets get back the type they asked for.
                XChangeProperty(dpy, req.requestor, property, req.target == textAtom ? utf8 : req.target, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(m_text.constData()),
                                int(m_text.size()));
            } else {
                // The refusal is sent as well; without an answer the asker would wait for its own
                // time-out.
                reply.property = None;
            }
            // Sent after the property is written, because the asker reads the property as soon as
            // this event arrives.
            XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(dpy);
        }
        waitReadable(dpy, 20);
    }
}

} // namespace vornix::test
