#pragma once
// A window that records the input the X server delivers to it: pointer motion, button presses and
// releases, and keys (with the keysym each one types at that moment, honouring keymap changes).
// It has a connection of its own, is mapped without a window manager and takes the keyboard focus.
#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vornix::test {

struct ProbeEvent {
    enum class Kind { motion, buttonPress, buttonRelease, keyPress, keyRelease };
    Kind kind = Kind::motion;
    QPoint at;               // window-relative
    QPoint root;             // root-relative
    unsigned detail = 0;     // button number or keycode
    unsigned state = 0;      // modifier and button mask before the event
    uint64_t keysym = 0;     // for keys
    char32_t character = 0;  // the keysym's character, 0 when it types none
    uint64_t serverTime = 0; // milliseconds, the server's clock
};

class X11InputProbe {
public:
    X11InputProbe(const QString& display, const QRect& rect);
    ~X11InputProbe();
    X11InputProbe(const X11InputProbe&) = delete;
    X11InputProbe& operator=(const X11InputProbe&) = delete;

    // Reads what has arrived until `done` holds for the events so far or the deadline passes;
    // answers whether it held.
    bool waitFor(const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5));
    const std::vector<ProbeEvent>& events() const { return m_events; }
    void clear() { m_events.clear(); }

    // The characters typed so far (key presses that type one).
    std::u32string typed() const;
    int count(ProbeEvent::Kind kind, unsigned detail) const;

    // The keys the server holds down now, by keycode, and the pointer's button/modifier mask.
    std::vector<unsigned> keysDown();
    unsigned pointerMask();
    // The server's current time in milliseconds (a round trip through a property change).
    uint64_t serverTime();

    uint32_t window() const { return m_window; }
    // Paints the window in one colour (0xRRGGBB), at once.
    void fill(uint32_t rgb);
    // The connection's file descriptor, to wait on.
    int fd() const;
    // Reads what is already queued without waiting.
    void pump();

private:
    void* m_dpy = nullptr;
    uint32_t m_window = 0;
    std::vector<ProbeEvent> m_events;
};

} // namespace vornix::test
