#pragma once
// What a person at an X server sees and copies: the screen's picture (for checks of what a window
// shows and for screenshots left beside a failed run) and the CLIPBOARD selection, owned and read
// on connections of their own.
#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace vornix::test {

// The root window's picture (RGB32); null when the display cannot be opened. With `area`, only
// that part of the screen (clipped to it).
QImage grabScreen(const QString& display, const QRect& area = {});

// The CLIPBOARD selection's text, as a paste would ask for it (UTF8_STRING); none when nobody owns
// the selection or the owner does not answer within the time.
std::optional<QString> clipboardText(const QString& display, int timeoutMs = 3000);

// Owns the CLIPBOARD selection with one text, as a program a person copied from would, until it
// goes or another client takes the selection. Answers TARGETS and the text targets from a thread.
class X11ClipboardOwner {
public:
    X11ClipboardOwner(const QString& display, const QString& text);
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // Whether it took the selection.
    bool owns() const { return m_owned; }
    // Whether another client has taken the selection since.
    bool lost() const { return m_lost; }

private:
    void serve();

    void* m_dpy = nullptr;
    unsigned long m_window = 0;
    QByteArray m_text;
    bool m_owned = false;
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Gives the keyboard focus to the top-level window at `point` of the root, as a click-to-focus
// window manager does on a click; false when no window lies there.
bool focusWindowAt(const QString& display, const QPoint& point);

// Waits until the X server has the pointer at `point` with its first button down or up: the
// barrier between posted pointer events that must reach the windows in their order.
bool waitForPointer(const QString& display, const QPoint& point, bool firstButtonDown, int timeoutMs = 10000);

// Counts the pixels of `image` inside `area` whose colour lies within `tolerance` (per channel)
// of `rgb` (0xRRGGBB).
int countPixels(const QImage& image, const QRect& area, uint32_t rgb, int tolerance = 24);

// Counts the pixels of `after` that moved from `before` (the same area, grabbed earlier) toward
// `rgb` by at least `minShare` of the way: a colour drawn over whatever was there, also while it
// fades. Channels where `before` is already near `rgb` must stay near where they were.
int countTintedPixels(const QImage& before, const QImage& after, uint32_t rgb, double minShare);

// The bounding box of the pixels of that colour, sampled every `step` pixels; empty when none.
QRect boundingBox(const QImage& image, uint32_t rgb, int tolerance = 12, int step = 2);

} // namespace vornix::test
