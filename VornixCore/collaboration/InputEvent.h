#pragma once
// The viewer's mouse, trackpad, keyboard and committed text as they travel to the host on the
// "control" channel: one JSON object whose single member names the case and holds its values.
// Positions are fractions of the picture the viewer shows, x from the left, y from the top.
#include <QByteArray>
#include <QString>

#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace vornix::collaboration {

struct InputEvent {
    enum class MouseButton : int { left = 0, right = 1, other = 2 };
    enum class ScrollPhase : int { none = 0, began = 1, changed = 2, ended = 3, cancelled = 4, mayBegin = 5 };

    // The largest scroll delta magnitude sanitising lets through.
    static constexpr double maxScrollDelta = 10000.0;

    struct MouseMove {
        double x = 0;
        double y = 0;
        uint64_t modifiers = 0;
        friend bool operator==(const MouseMove&, const MouseMove&) = default;
    };
    // Press and release carry the same values; the tag keeps the cases apart.
    template <int Tag>
    struct MouseButtonEvent {
        double x = 0;
        double y = 0;
        MouseButton button = MouseButton::left;
        int64_t clickCount = 1;
        uint64_t modifiers = 0;
        friend bool operator==(const MouseButtonEvent&, const MouseButtonEvent&) = default;
    };
    using MouseDown = MouseButtonEvent<0>;
    using MouseUp = MouseButtonEvent<1>;
    struct MouseDrag {
        double x = 0;
        double y = 0;
        MouseButton button = MouseButton::left;
        uint64_t modifiers = 0;
        friend bool operator==(const MouseDrag&, const MouseDrag&) = default;
    };
    struct Scroll {
        double x = 0;
        double y = 0;
        double deltaX = 0;
        double deltaY = 0;
        bool isPrecise = false;
        ScrollPhase phase = ScrollPhase::none;
        ScrollPhase momentumPhase = ScrollPhase::none;
        uint64_t modifiers = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    template <int Tag>
    struct KeyEvent {
        uint16_t keyCode = 0;
        uint64_t modifiers = 0;
        friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
    };
    using KeyDown = KeyEvent<0>;
    using KeyUp = KeyEvent<1>;
    struct InsertText {
        QString text;
        friend bool operator==(const InsertText&, const InsertText&) = default;
    };

    // In declaration order; the index is the case.
    using Value = std::variant<MouseMove, MouseDown, MouseUp, MouseDrag, Scroll, KeyDown, KeyUp, InsertText>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T> InputEvent(T v) // NOLINT: implicit by design, like an enum case
        : value(std::move(v))
    {
    }

    // The member name of the case ("mouseMove", ...).
    const char* caseName() const;

    // Compact JSON; nothing when a number is not finite.
    std::optional<QByteArray> toJSON() const;
    // Strict decoding; refused on any failure, naming the member.
    static json::Decoded<InputEvent> fromJSON(const QByteArray& frame);
    // The decoder itself: throws json::CodingError with the failing member's path.
    static InputEvent fromJsonOrThrow(const json::Json& object, std::string_view path = {});

    // Safe to inject: positions clamped to [0, 1], scroll deltas to +-maxScrollDelta; nothing when
    // a position or delta is not finite.
    std::optional<InputEvent> sanitized() const;
    // The position of the five pointer cases.
    std::optional<std::pair<double, double>> normalizedPosition() const;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

} // namespace vornix::collaboration
