/*
 * Turns a peer's mouse, key and scroll events into calls on a PortalRemoteDesktop and decides
 * whether this kind of input can be offered on Wayland. post() and warp() take the lock and pass
 * through ready(), which asks for the portal session once and drops events until it is granted.
 * What is pressed by code is remembered, so that the destructor can release it.
 */
#include "Platform/portal/PortalInputInjector.h"

#include "Platform/KeyPositions.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/portal/PortalRemoteDesktop.h"
#include "Platform/portal/RemoteDesktopDevices.h"

#include <QDBusConnection>

namespace vornix::platform::portal {

namespace {

constexpr int kLeftButton = 272;
constexpr int kRightButton = 273;
constexpr int kMiddleButton = 274;

// Any number other than 0 and 1 becomes the middle button, so button 4 gives 274 for both its
// press and its release.
int buttonCode(int button)
{
    return button == 0 ? kLeftButton : button == 1 ? kRightButton : kMiddleButton;
}

// X keysyms: Latin-1 characters are their own code, the rest of Unicode 0x01000000 + code point.
uint32_t keysymOf(char32_t cp)
{
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff))
        return cp;
    if (cp == u'\n' || cp == u'\r')
        return 0xff0d; // Return
    if (cp == u'\t')
        return 0xff09; // Tab
    // The euro sign, U+20AC, becomes 0x010020AC.
    return 0x01000000u + static_cast<uint32_t>(cp);
}

} // namespace

} // namespace vornix::platform::portal

namespace vornix::platform {

InjectionSupport waylandInjectionSupport()
{
    // Not yet known: the portal's own session, asked at the first event, finds out.
    return portal::systemRemoteDesktopDevices().support().value_or(InjectionSupport{true, {}});
}

// The support is written out even when the result is null, so the caller can learn why there is no
// injector.
std::unique_ptr<InputInjector> waylandInputInjector(InjectionSupport* support)
{
    const InjectionSupport wayland = waylandInjectionSupport();
    if (support != nullptr)
        *support = wayland;
    return wayland.available ? std::make_unique<portal::PortalInputInjector>() : nullptr;
}

} // namespace vornix::platform

namespace vornix::platform::portal {

// The last share may go on any thread, so the deleter hands the object to the main thread, where
// it was started.
PortalInputInjector::PortalInputInjector()
    : m_desktop(new PortalRemoteDesktop(QDBusConnection::sessionBus()),
                [](PortalRemoteDesktop* desktop) { MainQueue::runOrPost([desktop] { delete desktop; }); })
{
}

PortalInputInjector::~PortalInputInjector()
{
    // Nothing stays pressed on the desktop once control ends.
    std::lock_guard guard(m_lock);
    for (const int code : m_downKeys)
        m_desktop->keyboardKeycode(code, false);
    for (const int button : m_downButtons)
        m_desktop->pointerButton(button, false);
}

// Call with m_lock held. A refusal is final for this injector: m_asked stays set, so every later
// event is dropped.
bool PortalInputInjector::ready()
{
    if (m_desktop->state() == PortalRemoteDesktop::State::granted)
        return true;
    if (!m_asked) {
        m_asked = true;
        // The posted call holds only a weak reference, so an injector destroyed before the main
        // thread gets there starts nothing.
        std::weak_ptr<PortalRemoteDesktop> weak = m_desktop;
        MainQueue::postWhileAlive(weak, [weak] {
            if (auto desktop = weak.lock())
                desktop->start();
        });
    }
    return false;
}

bool PortalInputInjector::post(const PostedEvent& event)
{
    std::lock_guard guard(m_lock);
    if (!ready())
        return false;
    if (const auto* mouse = std::get_if<MousePost>(&event))
        return postMouse(*mouse);
    if (const auto* key = std::get_if<KeyPost>(&event))
        return postKey(*key);
    return postScroll(std::get<ScrollPost>(event));
}

bool PortalInputInjector::postMouse(const MousePost& e)
{
    const QPointF at(std::max(0.0, e.point.x()), std::max(0.0, e.point.y()));
    // The motion goes first, so that a button lands on the event's own point. Negative coordinates
    // are raised to 0: (-3, 40) is sent as (0, 40).
    bool ok = m_desktop->pointerMotionAbsolute(at.x(), at.y());
    m_pointer = at;
    namespace t = mousetype;
    const auto button = [&](int code, bool down) {
        // The call stands before && ok so that the button is sent even when the motion failed.
        ok = m_desktop->pointerButton(code, down) && ok;
        if (down)
            m_downButtons.insert(code);
        else
            m_downButtons.erase(code);
    };
    switch (e.type) {
    case t::leftDown: button(kLeftButton, true); break;
    case t::leftUp: button(kLeftButton, false); break;
    case t::rightDown: button(kRightButton, true); break;
    case t::rightUp: button(kRightButton, false); break;
    case t::otherDown: button(buttonCode(e.button), true); break;
    case t::otherUp: button(buttonCode(e.button), false); break;
    default: break; // motion and drags: the motion above
    }
    return ok;
}

bool PortalInputInjector::postKey(const KeyPost& e)
{
    // Text takes precedence over the key code. Each character is pressed and released at once, so
    // nothing needs to be remembered for the destructor.
    if (!e.text.isEmpty()) {
        bool ok = true;
        for (const char32_t cp : e.text.toUcs4()) {
            const uint32_t keysym = keysymOf(cp);
            ok = m_desktop->keyboardKeysym(keysym, true) && m_desktop->keyboardKeysym(keysym, false) && ok;
        }
        return ok;
    }
    const auto code = evdevFromWireKey(e.keyCode);
    if (!code)
        return false;
    // A set, so a held key that repeats its press is still released just once at the end.
    if (e.down)
        m_downKeys.insert(*code);
    else
        m_downKeys.erase(*code);
    return m_desktop->keyboardKeycode(*code, e.down);
}

bool PortalInputInjector::postScroll(const ScrollPost& e)
{
    // Wheel steps; the wire's vertical is positive away from the user, horizontal to the left.
    const auto steps = [&](int32_t wheel) {
        if (!e.pixelUnits)
            return -wheel;
        // Pixel amounts are divided by 40 and never round down to nothing: 100 gives -2, 10 gives
        // -1 and -90 gives 2.
        return wheel == 0 ? 0 : (wheel > 0 ? -std::max(1, wheel / 40) : std::max(1, -wheel / 40));
    };
    bool ok = true;
    if (const int v = steps(e.wheel1); v != 0)
        ok = m_desktop->pointerAxisDiscrete(false, v) && ok;
    if (const int h = steps(e.wheel2); h != 0)
        ok = m_desktop->pointerAxisDiscrete(true, h) && ok;
    return ok;
}

void PortalInputInjector::warp(const QPointF& point)
{
    std::lock_guard guard(m_lock);
    if (!ready())
        return;
    m_desktop->pointerMotionAbsolute(std::max(0.0, point.x()), std::max(0.0, point.y()));
    m_pointer = point;
}

std::optional<QPointF> PortalInputInjector::pointerLocation()
{
    // The desktop tells no client where its pointer is: where this injector last put it.
    std::lock_guard guard(m_lock);
    // Empty until an event has placed the pointer.
    return m_pointer;
}

} // namespace vornix::platform::portal
