/*
 * Converts input events to and from a JSON object whose single case member, such as "keyDown",
 * holds the event's fields, and bounds their coordinates. The variant index ties the parts
 * together: it selects the name in kCaseNames when writing, and the position of the name found
 * selects the branch of decodeCase when reading. Decoding checks kinds and enum ranges but does
 * not clamp coordinates; sanitized is a separate step that a caller has to run before relying on
 * positions within 0..1 or bounded scroll deltas.
 */
#include "VornixCore/collaboration/InputEvent.h"

#include "VornixCore/collaboration/WireJson.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vornix::collaboration {

using wire::Json;
using wire::OrderedJson;

namespace {

constexpr std::array<const char*, 8> kCaseNames = {"mouseMove", "mouseDown", "mouseUp", "mouseDrag",
                                                   "scroll",    "keyDown",   "keyUp",   "insertText"};
// Only the number of names is checked here. Their order must also follow the alternatives of Value
// and the case numbers in decodeCase, or events would be written and read under the wrong name.
static_assert(kCaseNames.size() == std::variant_size_v<InputEvent::Value>);

// ---- writing, members in the order of the case's values ----

void put(OrderedJson& o, const InputEvent::MouseMove& e)
{
    o["x"] = e.x;
    o["y"] = e.y;
    o["modifiers"] = e.modifiers;
}
// Shared by presses and releases, whose bodies have the same members; the outer name written by
// toJSON tells them apart.
template <int Tag>
void put(OrderedJson& o, const InputEvent::MouseButtonEvent<Tag>& e)
{
    o["x"] = e.x;
    o["y"] = e.y;
    o["button"] = static_cast<int>(e.button);
    o["clickCount"] = e.clickCount;
    o["modifiers"] = e.modifiers;
}
void put(OrderedJson& o, const InputEvent::MouseDrag& e)
{
    o["x"] = e.x;
    o["y"] = e.y;
    o["button"] = static_cast<int>(e.button);
    o["modifiers"] = e.modifiers;
}
void put(OrderedJson& o, const InputEvent::Scroll& e)
{
    o["x"] = e.x;
    o["y"] = e.y;
    o["deltaX"] = e.deltaX;
    o["deltaY"] = e.deltaY;
    o["isPrecise"] = e.isPrecise;
    o["phase"] = static_cast<int>(e.phase);
    o["momentumPhase"] = static_cast<int>(e.momentumPhase);
    o["modifiers"] = e.modifiers;
}
template <int Tag>
void put(OrderedJson& o, const InputEvent::KeyEvent<Tag>& e)
{
    o["keyCode"] = e.keyCode;
    o["modifiers"] = e.modifiers;
}
void put(OrderedJson& o, const InputEvent::InsertText& e)
{
    o["text"] = e.text.toStdString();
}

// ---- reading one case's object ----

class Fields {
public:
    Fields(const Json& object, std::string path) : m_object(object), m_path(std::move(path)) {}
    const Json& get(std::string_view key) const { return wire::member(m_object, key, m_path); }
    std::string at(std::string_view key) const { return json::memberPath(m_path, key); }

    double number(std::string_view key) const { return wire::readNumber(get(key), at(key)); }
    bool boolean(std::string_view key) const { return wire::readBool(get(key), at(key)); }
    QString string(std::string_view key) const { return wire::readString(get(key), at(key)); }
    template <class T>
    T integer(std::string_view key) const
    {
        return wire::readInteger<T>(get(key), at(key));
    }
    // An integer raw value 0..max naming a case of E.
    template <class E>
    E raw(std::string_view key, int max, const char* typeName) const
    {
        const int n = integer<int>(key);
        // The check has to come before the cast, which would let 3 through as well. With max 2, a
        // button of 3 is reported as "Cannot initialize MouseButton from invalid Int value 3".
        if (n < 0 || n > max) {
            wire::dataCorrupted(at(key), "Cannot initialize " + std::string(typeName) + " from invalid Int value "
                                             + std::to_string(n));
        }
        return static_cast<E>(n);
    }
    // The limits 2 here and 5 in phase are the highest raw values accepted, so an enumerator added
    // above them needs a higher limit to be decoded.
    InputEvent::MouseButton button() const { return raw<InputEvent::MouseButton>("button", 2, "MouseButton"); }
    InputEvent::ScrollPhase phase(std::string_view key) const
    {
        return raw<InputEvent::ScrollPhase>(key, 5, "ScrollPhase");
    }

private:
    const Json& m_object;
    std::string m_path;
};

InputEvent decodeCase(size_t index, const Fields& f)
{
    // Each number is a position in kCaseNames. The default stands for 7, insertText; a further
    // case without its own branch would be read as text. Braced initialisers run left to right, so
    // the first bad field listed is the one reported.
    switch (index) {
    case 0: return InputEvent::MouseMove{f.number("x"), f.number("y"), f.integer<uint64_t>("modifiers")};
    case 1:
        return InputEvent::MouseDown{f.number("x"), f.number("y"), f.button(), f.integer<int64_t>("clickCount"),
                                     f.integer<uint64_t>("modifiers")};
    case 2:
        return InputEvent::MouseUp{f.number("x"), f.number("y"), f.button(), f.integer<int64_t>("clickCount"),
                                   f.integer<uint64_t>("modifiers")};
    case 3: return InputEvent::MouseDrag{f.number("x"), f.number("y"), f.button(), f.integer<uint64_t>("modifiers")};
    case 4:
        return InputEvent::Scroll{
            f.number("x"),          f.number("y"),    f.number("deltaX"),       f.number("deltaY"),
            f.boolean("isPrecise"), f.phase("phase"), f.phase("momentumPhase"), f.integer<uint64_t>("modifiers")};
    case 5: return InputEvent::KeyDown{f.integer<uint16_t>("keyCode"), f.integer<uint64_t>("modifiers")};
    case 6: return InputEvent::KeyUp{f.integer<uint16_t>("keyCode"), f.integer<uint64_t>("modifiers")};
    default: return InputEvent::InsertText{f.string("text")};
    }
}

double clampUnit(double v)
{
    // NaN passes through std::clamp unchanged, which is why sanitized tests for finite values
    // first.
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

const char* InputEvent::caseName() const
{
    return kCaseNames[value.index()];
}

std::optional<QByteArray> InputEvent::toJSON() const
{
    OrderedJson inner = OrderedJson::object();
    std::visit([&](const auto& e) { put(inner, e); }, value);
    OrderedJson outer = OrderedJson::object();
    // Gives, for example, {"keyUp":{"keyCode":7,"modifiers":0}}.
    outer[caseName()] = std::move(inner);
    return wire::write(outer);
}

InputEvent InputEvent::fromJsonOrThrow(const Json& object, std::string_view path)
{
    if (!object.is_object()) {
        wire::typeMismatch(path, "an object", object);
    }
    // Members of other names are ignored; exactly one case name must be present.
    std::optional<size_t> found;
    int count = 0;
    // The loop runs to the end so that a second case name is counted too: keyDown together with
    // keyUp gives 2 and is refused, as is 0. Past the check below, found is set because count is
    // 1.
    for (size_t i = 0; i < kCaseNames.size(); ++i) {
        if (object.contains(kCaseNames[i])) {
            found = i;
            ++count;
        }
    }
    if (count != 1) {
        throw json::CodingError(json::CodingError::Kind::typeMismatch, std::string(path),
                                "Invalid number of keys found, expected one.");
    }
    const std::string casePath = json::memberPath(path, kCaseNames[*found]);
    const Json& inner = object.at(kCaseNames[*found]);
    if (!inner.is_object()) {
        wire::typeMismatch(casePath, "an object", inner);
    }
    return decodeCase(*found, Fields(inner, casePath));
}

json::Decoded<InputEvent> InputEvent::fromJSON(const QByteArray& frame)
{
    return wire::decodeFrame(frame, [](const json::Json& object) { return fromJsonOrThrow(object); });
}

std::optional<InputEvent> InputEvent::sanitized() const
{
    auto finite = [](auto... v) { return (std::isfinite(v) && ...); };
    return std::visit(
        [&](const auto& e) -> std::optional<InputEvent> {
            using T = std::decay_t<decltype(e)>;
            // Scroll has x and y as well, so it must be tested before the general branch below,
            // which would leave its deltas unbounded.
            if constexpr (std::is_same_v<T, Scroll>) {
                // An infinite value is refused, not clamped to an edge.
                if (!finite(e.x, e.y, e.deltaX, e.deltaY)) {
                    return std::nullopt;
                }
                Scroll s = e;
                s.x = clampUnit(e.x);
                s.y = clampUnit(e.y);
                s.deltaX = std::clamp(e.deltaX, -maxScrollDelta, maxScrollDelta);
                s.deltaY = std::clamp(e.deltaY, -maxScrollDelta, maxScrollDelta);
                return InputEvent(s);
            } else if constexpr (requires { e.x; }) {
                if (!finite(e.x, e.y)) {
                    return std::nullopt;
                }
                // Starting from a copy keeps the button, click count and modifiers; an x of 1.5
                // becomes 1.0 and -0.2 becomes 0.0.
                T moved = e;
                moved.x = clampUnit(e.x);
                moved.y = clampUnit(e.y);
                return InputEvent(moved);
            } else {
                return *this;
            }
        },
        value);
}

// Returns the stored values as they are, so they are sure to lie within 0..1 only when the event
// came from sanitized.
std::optional<std::pair<double, double>> InputEvent::normalizedPosition() const
{
    return std::visit(
        [](const auto& e) -> std::optional<std::pair<double, double>> {
            if constexpr (requires { e.x; }) {
                return std::pair{e.x, e.y};
            } else {
                return std::nullopt;
            }
        },
        value);
}

} // namespace vornix::collaboration
