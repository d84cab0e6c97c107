#pragma once
// Injecting input into the local session for a remote peer. The injector's logic builds neutral
// posted-event records (the numbering the peers' wire vocabulary was designed around: mouse event
// types, click state, modifier-flag words, scroll phases) and hands each to an InputInjector,
// which makes it happen on the display server. Tests hand in a recorder instead; the XTest
// injector is the real one.
//
// An injector may be called from any thread, one call at a time per object is not required: the
// X11 one serialises its calls itself.
#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vornix::platform {

// Mouse event types by number: press left 1, release left 2, press right 3, release right 4,
// moved 5, drag left 6, drag right 7, press other 25, release other 26, drag other 27.
namespace mousetype {
inline constexpr int leftDown = 1;
inline constexpr int leftUp = 2;
inline constexpr int rightDown = 3;
inline constexpr int rightUp = 4;
inline constexpr int moved = 5;
inline constexpr int leftDragged = 6;
inline constexpr int rightDragged = 7;
inline constexpr int otherDown = 25;
inline constexpr int otherUp = 26;
inline constexpr int otherDragged = 27;
} // namespace mousetype

// Scroll phase values as written into a scroll-wheel event's phase fields.
namespace scrollphase {
inline constexpr int began = 1;
inline constexpr int changed = 2;
inline constexpr int ended = 4;
inline constexpr int cancelled = 8;
inline constexpr int mayBegin = 128;
} // namespace scrollphase

struct MousePost {
    int type = mousetype::moved;
    QPointF point;                     // root pixels, top-left origin
    int button = 0;                    // 0 left, 1 right, 2 other
    std::optional<int64_t> clickState; // written only when set
    std::optional<uint64_t> flags;     // written only when set
    bool operator==(const MousePost&) const = default;
};

// A key by its wire position code, or, with `text` set, one typed character (its UTF-16 code
// units) on a key event of code 0.
struct KeyPost {
    uint16_t keyCode = 0;
    bool down = false;
    std::optional<uint64_t> flags;
    QString text;
    bool operator==(const KeyPost&) const = default;
};

struct ScrollPost {
    int32_t wheel1 = 0;      // vertical, positive away from the user
    int32_t wheel2 = 0;      // horizontal, positive to the left
    bool pixelUnits = false; // else lines
    std::optional<uint64_t> flags;
    std::optional<int> phase;         // scrollphase values
    std::optional<int> momentumPhase; // the same values
    bool operator==(const ScrollPost&) const = default;
};

using PostedEvent = std::variant<MousePost, KeyPost, ScrollPost>;

class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Makes the event happen. False when it could not be made (nothing happened).
    virtual bool post(const PostedEvent& event) = 0;
    // Moves the pointer without an event of the button state.
    virtual void warp(const QPointF& point) = 0;
    // Ties the pointer back to the mouse after a warp, where the platform needs that.
    virtual void reassociate() {}
    // Where the pointer is now; nothing when it cannot be read.
    virtual std::optional<QPointF> pointerLocation() = 0;
};

// Whether this session can take injected input, and why not.
struct InjectionSupport {
    bool available = false;
    QString reason; // empty when available
};

// Opens the session's injector on `displayName` (empty: the session's own display). Under a
// Wayland session, without an X display or without the XTest extension it answers nothing and says
// why in `support`.
std::unique_ptr<InputInjector> systemInputInjector(const QString& displayName, InjectionSupport* support);

// The injector of a Wayland session (its remote-desktop portal), which systemInputInjector() hands
// out there; nothing, with why in `support`, where the portal is not there.
std::unique_ptr<InputInjector> waylandInputInjector(InjectionSupport* support);
InjectionSupport waylandInjectionSupport();

// Whether injection would work in this session, without opening anything for long.
InjectionSupport systemInjectionSupport(const QString& displayName = {});

} // namespace vornix::platform
