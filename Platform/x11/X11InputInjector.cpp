// Input injection with XTest on a connection of the injector's own. Keys are pressed by position
// (Linux input code + 8, the X keycode of evdev-based keymaps); characters that no key of the
// keymap types are entered through a spare keycode temporarily given that character's keysym.
// XTest cannot stamp modifier flags onto an event, so flags a press carries but no held key
// provides are pressed around it and released right after. Every key and button the injector
// pressed is released when it goes away.
#include "Platform/DesktopSession.h"
#include "Platform/InputInjector.h"
#include "Platform/KeyPositions.h"
#include "Platform/x11/X11Errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace vornix::platform {

namespace {

// Pixel deltas of precise scrolling per wheel click, and the most clicks one event makes.
constexpr double kPixelsPerClick = 40.0;
constexpr int kMaxClicksPerEvent = 100;
// Spare keycodes in use at once for characters outside the keymap; the oldest is reused.
constexpr size_t kMaxSpareKeycodes = 8;

KeySym keysymOfCodePoint(char32_t cp)
{
    switch (cp) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) {
        return cp; // Latin-1 keysyms are the code points
    }
    return 0x01000000 + cp;
}

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(Display* dpy) : m_dpy(dpy), m_root(DefaultRootWindow(dpy))
    {
        XDisplayKeycodes(m_dpy, &m_minKeycode, &m_maxKeycode);
        loadKeymap();
    }

    ~X11InputInjector() override
    {
        {
            std::lock_guard lock(m_lock);
            if (!x11::connectionLost(m_dpy)) {
                releaseEverythingLocked();
                for (const KeyCode kc : m_spares) {
                    setKeysymLocked(kc, NoSymbol);
                }
                XSync(m_dpy, False);
            }
        }
        x11::closeDisplay(m_dpy);
    }
    X11InputInjector(const X11InputInjector&) = delete;
    X11InputInjector& operator=(const X11InputInjector&) = delete;

    bool post(const PostedEvent& event) override
    {
        std::lock_guard lock(m_lock);
        if (x11::connectionLost(m_dpy)) {
            return false;
        }
        x11::ErrorTrap trap(m_dpy);
        const bool made = std::visit([this](const auto& e) { return postLocked(e); }, event);
        XFlush(m_dpy);
        return made;
    }

    void warp(const QPointF& point) override
    {
        std::lock_guard lock(m_lock);
        if (x11::connectionLost(m_dpy)) {
            return;
        }
        XWarpPointer(m_dpy, None, m_root, 0, 0, 0, 0, int(std::lround(point.x())), int(std::lround(point.y())));
        XFlush(m_dpy);
    }

    std::optional<QPointF> pointerLocation() override
    {
        std::lock_guard lock(m_lock);
        if (x11::connectionLost(m_dpy)) {
            return std::nullopt;
        }
        Window root = 0;
        Window child = 0;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        x11::ErrorTrap trap(m_dpy);
        if (!XQueryPointer(m_dpy, m_root, &root, &child, &rx, &ry, &wx, &wy, &mask) || trap.failed()) {
            return std::nullopt;
        }
        return QPointF(rx, ry);
    }

private:
    // ---- keymap ----

    void loadKeymap()
    {
        const int count = m_maxKeycode - m_minKeycode + 1;
        KeySym* syms = XGetKeyboardMapping(m_dpy, KeyCode(m_minKeycode), count, &m_symsPerKeycode);
        m_keymap.assign(syms, syms + size_t(count) * size_t(m_symsPerKeycode));
        XFree(syms);
        // Keycodes with no symbol at all are free for characters outside the keymap; the lowest
        // keycode is left alone, as some clients never look at it.
        for (int kc = m_maxKeycode; kc > m_minKeycode; --kc) {
            const auto* row = &m_keymap[size_t(kc - m_minKeycode) * size_t(m_symsPerKeycode)];
            if (std::all_of(row, row + m_symsPerKeycode, [](KeySym s) { return s == NoSymbol; })) {
                m_unusedKeycodes.push_back(KeyCode(kc));
            }
        }
    }

    KeySym symAt(int kc, int level) const
    {
        if (kc < m_minKeycode || kc > m_maxKeycode || level >= m_symsPerKeycode) {
            return NoSymbol;
        }
        return m_keymap[size_t(kc - m_minKeycode) * size_t(m_symsPerKeycode) + size_t(level)];
    }

    // A keycode typing `sym` without (level 0) or with Shift (level 1).
    std::optional<std::pair<KeyCode, bool>> findKeysym(KeySym sym) const
    {
        for (int level = 0; level < std::min(2, m_symsPerKeycode); ++level) {
            for (int kc = m_minKeycode; kc <= m_maxKeycode; ++kc) {
                if (symAt(kc, level) == sym) {
                    return std::pair{KeyCode(kc), level == 1};
                }
            }
        }
        return std::nullopt;
    }

    void setKeysymLocked(KeyCode kc, KeySym sym)
    {
        std::vector<KeySym> row(size_t(m_symsPerKeycode), NoSymbol);
        if (sym != NoSymbol) {
            std::fill(row.begin(), row.begin() + std::min(2, m_symsPerKeycode), sym);
        }
        XChangeKeyboardMapping(m_dpy, kc, m_symsPerKeycode, row.data(), 1);
        std::copy(row.begin(), row.end(), m_keymap.begin() + ptrdiff_t(kc - m_minKeycode) * m_symsPerKeycode);
    }

    // A spare keycode now typing `sym`. The mapping stays until the keycode is needed again, so a
    // client that reads the keymap late still sees it.
    std::optional<KeyCode> spareFor(KeySym sym)
    {
        if (m_unusedKeycodes.empty() && m_spares.empty()) {
            return std::nullopt;
        }
        KeyCode kc = 0;
        if (!m_unusedKeycodes.empty() && m_spares.size() < kMaxSpareKeycodes) {
            kc = m_unusedKeycodes.back();
            m_unusedKeycodes.pop_back();
        } else {
            kc = m_spares.front();
            m_spares.pop_front();
        }
        m_spares.push_back(kc);
        setKeysymLocked(kc, sym);
        XSync(m_dpy, False);
        return kc;
    }

    // ---- pressing ----

    void key(KeyCode kc, bool down)
    {
        XTestFakeKeyEvent(m_dpy, kc, down ? True : False, CurrentTime);
        if (down) {
            m_downKeys.insert(kc);
        } else {
            m_downKeys.erase(kc);
        }
    }

    std::optional<KeyCode> keycodeOfWireKey(uint16_t wireKey) const
    {
        const auto evdev = evdevFromWireKey(wireKey);
        if (!evdev) {
            return std::nullopt;
        }
        const int kc = *evdev + 8;
        if (kc < m_minKeycode || kc > m_maxKeycode) {
            return std::nullopt;
        }
        return KeyCode(kc);
    }

    // Presses the modifier keys `flags` asks for that no held key gives; answers them, to be
    // released after the event.
    std::vector<KeyCode> syncModifiers(std::optional<uint64_t> flags)
    {
        std::vector<KeyCode> pressed;
        if (!flags) {
            return pressed;
        }
        for (const auto& fk : synchronisedFlagKeys()) {
            if ((*flags & fk.flag) == 0) {
                continue;
            }
            const auto left = keycodeOfWireKey(fk.leftKey);
            const auto right = keycodeOfWireKey(fk.rightKey);
            const bool held = (left && m_downKeys.contains(*left)) || (right && m_downKeys.contains(*right));
            if (!held && left) {
                key(*left, true);
                pressed.push_back(*left);
            }
        }
        return pressed;
    }

    void unsync(const std::vector<KeyCode>& pressed)
    {
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
            key(*it, false);
        }
    }

    bool typeCodePoint(char32_t cp)
    {
        const KeySym sym = keysymOfCodePoint(cp);
        std::optional<KeyCode> kc;
        bool withShift = false;
        if (const auto found = findKeysym(sym)) {
            kc = found->first;
            withShift = found->second;
        } else {
            kc = spareFor(sym);
        }
        if (!kc) {
            return false;
        }
        const auto shift = keycodeOfWireKey(wirekey::shift);
        const bool pressShift = withShift && shift && !m_downKeys.contains(*shift);
        if (pressShift) {
            key(*shift, true);
        }
        key(*kc, true);
        key(*kc, false);
        if (pressShift) {
            key(*shift, false);
        }
        return true;
    }

    bool postLocked(const KeyPost& e)
    {
        if (!e.text.isEmpty()) {
            // The whole character goes in on the press; the release has nothing left to do.
            if (!e.down) {
                return true;
            }
            bool all = true;
            for (const char32_t cp : e.text.toUcs4()) {
                all = typeCodePoint(cp) && all;
            }
            return all;
        }
        const auto kc = keycodeOfWireKey(e.keyCode);
        if (!kc) {
            return false;
        }
        const bool isModifier = modifierFlagOfWireKey(e.keyCode) != 0;
        const auto synced = (e.down && !isModifier) ? syncModifiers(e.flags) : std::vector<KeyCode>{};
        key(*kc, e.down);
        unsync(synced);
        return true;
    }

    static std::optional<unsigned> xButton(int button)
    {
        switch (button) {
        case 0: return 1u;
        case 1: return 3u;
        case 2: return 2u;
        default: return std::nullopt;
        }
    }

    bool postLocked(const MousePost& e)
    {
        if (!std::isfinite(e.point.x()) || !std::isfinite(e.point.y())) {
            return false;
        }
        const int x = int(std::lround(e.point.x()));
        const int y = int(std::lround(e.point.y()));
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        const bool isDown =
            e.type == mousetype::leftDown || e.type == mousetype::rightDown || e.type == mousetype::otherDown;
        const bool isUp = e.type == mousetype::leftUp || e.type == mousetype::rightUp || e.type == mousetype::otherUp;
        if (!isDown && !isUp) {
            return true; // moves and drags: the motion is the event
        }
        const auto button = xButton(e.button);
        if (!button) {
            return false;
        }
        const auto synced = syncModifiers(e.flags);
        XTestFakeButtonEvent(m_dpy, *button, isDown ? True : False, CurrentTime);
        if (isDown) {
            m_downButtons.insert(*button);
        } else {
            m_downButtons.erase(*button);
        }
        unsync(synced);
        return true;
    }

    void clicks(unsigned button, int count)
    {
        for (int i = 0; i < count; ++i) {
            XTestFakeButtonEvent(m_dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(m_dpy, button, False, CurrentTime);
        }
    }

    int wholeClicks(double& accumulated, int32_t delta, bool pixels)
    {
        if (!pixels) {
            accumulated = 0;
            return delta;
        }
        accumulated += delta;
        const int n = int(accumulated / kPixelsPerClick);
        accumulated -= n * kPixelsPerClick;
        return n;
    }

    bool postLocked(const ScrollPost& e)
    {
        const int vertical =
            std::clamp(wholeClicks(m_pixelsY, e.wheel1, e.pixelUnits), -kMaxClicksPerEvent, kMaxClicksPerEvent);
        const int horizontal =
            std::clamp(wholeClicks(m_pixelsX, e.wheel2, e.pixelUnits), -kMaxClicksPerEvent, kMaxClicksPerEvent);
        const auto synced = syncModifiers(e.flags);
        // Positive is away from the user (up) and to the left.
        clicks(vertical > 0 ? 4u : 5u, std::abs(vertical));
        clicks(horizontal > 0 ? 6u : 7u, std::abs(horizontal));
        unsync(synced);
        return true;
    }

    void releaseEverythingLocked()
    {
        for (const unsigned b : std::set<unsigned>(m_downButtons)) {
            XTestFakeButtonEvent(m_dpy, b, False, CurrentTime);
        }
        m_downButtons.clear();
        for (const KeyCode kc : std::set<KeyCode>(m_downKeys)) {
            XTestFakeKeyEvent(m_dpy, kc, False, CurrentTime);
        }
        m_downKeys.clear();
    }

    Display* m_dpy;
    Window m_root;
    std::mutex m_lock; // guards everything below and every request on m_dpy
    int m_minKeycode = 8;
    int m_maxKeycode = 255;
    int m_symsPerKeycode = 0;
    std::vector<KeySym> m_keymap;
    std::vector<KeyCode> m_unusedKeycodes;
    std::deque<KeyCode> m_spares; // oldest first
    std::set<KeyCode> m_downKeys;
    std::set<unsigned> m_downButtons;
    double m_pixelsX = 0;
    double m_pixelsY = 0;
};

Display* openDisplay(const QString& displayName, InjectionSupport* support)
{
    auto refuse = [&](const QString& why) -> Display* {
        if (support != nullptr) {
            *support = InjectionSupport{false, why};
        }
        return nullptr;
    };
    if (platform::isWaylandSession()) {
        return refuse(QStringLiteral("input injection is not supported in a Wayland session"));
    }
    x11::installErrorHandlers();
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = static_cast<Display*>(x11::openDisplay(displayName.isEmpty() ? QByteArray() : name));
    if (dpy == nullptr) {
        return refuse(QStringLiteral("cannot open the X display"));
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(dpy);
        return refuse(QStringLiteral("the X server has no XTest extension"));
    }
    if (support != nullptr) {
        *support = InjectionSupport{true, {}};
    }
    return dpy;
}

} // namespace

std::unique_ptr<InputInjector> systemInputInjector(const QString& displayName, InjectionSupport* support)
{
    if (platform::isWaylandSession()) {
        // XTest would reach XWayland's clients only: the compositor's own portal takes the input.
        return waylandInputInjector(support);
    }
    Display* dpy = openDisplay(displayName, support);
    if (dpy == nullptr) {
        return nullptr;
    }
    x11::watchConnection(dpy);
    // Keep injecting while another client grabs the server.
    XTestGrabControl(dpy, True);
    return std::make_unique<X11InputInjector>(dpy);
}

InjectionSupport systemInjectionSupport(const QString& displayName)
{
    // A server that had XTest once keeps it: asked again (at each share's start and end), a new
    // connection would wait on the main thread for as long as our capture holds the server.
    static std::mutex lock;
    static std::set<QString> withXTest; // guarded by lock
    if (platform::isWaylandSession())
        return waylandInjectionSupport();
    const QString name = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (withXTest.count(name) != 0) {
            return InjectionSupport{true, {}};
        }
    }
    InjectionSupport support;
    if (Display* dpy = openDisplay(displayName, &support)) {
        XCloseDisplay(dpy);
        const std::lock_guard<std::mutex> guard(lock);
        withXTest.insert(name);
    }
    return support;
}

} // namespace vornix::platform
