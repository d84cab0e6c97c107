/*
 * Turns ink messages into JSON text and back. Writing visits the variant, lets overload resolution
 * pick the toObject for the held record, and passes the resulting object to wire::write. Reading
 * goes the other way: fromJsonOrThrow reads "type" first, compares it with kTypeStrings and fills
 * the matching record through Members, which attaches a path to each failed read. fromJSON hands
 * that throwing reader to wire::decodeFrame, so callers with raw bytes get a Decoded value. A
 * member added to a record has to be added both to its toObject and to its branch in
 * fromJsonOrThrow.
 */
#include "VornixCore/collaboration/InkMessage.h"

#include "VornixCore/collaboration/WireJson.h"

namespace vornix::collaboration {

using wire::Json;
using wire::OrderedJson;

const std::array<InkColor, 12>& InkColor::allPresets()
{
    static const std::array<InkColor, 12> presets = {black(), white(), red(),  orange(), yellow(), green(),
                                                     teal(),  cyan(),  blue(), indigo(), purple(), pink()};
    return presets;
}

namespace {

// Entry i names alternative i of InkMessage::Value, and fromJsonOrThrow uses these positions as
// literals. The assertion checks the count alone, so two swapped entries would compile and decode
// into the wrong records. Writing does not use this table; it takes the record's own type text.
constexpr std::array<const char*, 5> kTypeStrings = {"ink_begin", "ink_points", "ink_end", "ink_undo", "ink_clear"};
static_assert(kTypeStrings.size() == std::variant_size_v<InkMessage::Value>);

std::string str(const QString& s)
{
    return s.toStdString();
}

// ---- writing ----

OrderedJson colorJson(const InkColor& c)
{
    OrderedJson o = OrderedJson::object();
    o["r"] = c.r;
    o["g"] = c.g;
    o["b"] = c.b;
    o["a"] = c.a;
    return o;
}

OrderedJson pointJson(const InkPoint& p)
{
    OrderedJson o = OrderedJson::object();
    o["x"] = p.x;
    o["y"] = p.y;
    o["t"] = p.t;
    if (p.p) {
        o["p"] = *p.p;
    }
    return o;
}

void putTail(OrderedJson& o, double ts, const std::optional<QString>& screen)
{
    o["ts"] = ts;
    // The test is for presence, not content: an empty screen text is still written, and InkRouting
    // treats it as a tag.
    if (screen) {
        o["screen"] = str(*screen);
    }
}

OrderedJson toObject(const InkBegin& m)
{
    OrderedJson o = OrderedJson::object();
    o["type"] = str(m.type);
    o["id"] = str(m.id);
    o["color"] = colorJson(m.color);
    o["width"] = m.width;
    o["pinned"] = m.pinned;
    o["laser"] = m.laser;
    o["straightLine"] = m.straightLine;
    putTail(o, m.ts, m.screen);
    return o;
}
OrderedJson toObject(const InkPoints& m)
{
    OrderedJson o = OrderedJson::object();
    o["type"] = str(m.type);
    o["id"] = str(m.id);
    // Starting from an array keeps an empty batch as [], which the reader accepts; it rejects a
    // points member that is not an array.
    OrderedJson points = OrderedJson::array();
    for (const auto& p : m.points) {
        points.push_back(pointJson(p));
    }
    o["points"] = std::move(points);
    putTail(o, m.ts, m.screen);
    return o;
}
OrderedJson toObject(const InkEnd& m)
{
    OrderedJson o = OrderedJson::object();
    o["type"] = str(m.type);
    o["id"] = str(m.id);
    putTail(o, m.ts, m.screen);
    return o;
}
OrderedJson toObject(const InkUndo& m)
{
    OrderedJson o = OrderedJson::object();
    o["type"] = str(m.type);
    if (m.targetId) {
        o["targetId"] = str(*m.targetId);
    }
    putTail(o, m.ts, m.screen);
    return o;
}
OrderedJson toObject(const InkClear& m)
{
    OrderedJson o = OrderedJson::object();
    o["type"] = str(m.type);
    putTail(o, m.ts, m.screen);
    return o;
}

// ---- strict reading ----

class Members {
public:
    // Both the object and the text behind path are borrowed, so they must outlive this reader. A
    // path built as a temporary in a call argument lasts until that call returns, which is enough
    // for readColor and readPoint.
    Members(const Json& object, std::string_view path) : m_o(object), m_path(path) {}

    std::string at(std::string_view key) const { return json::memberPath(m_path, key); }
    const Json& required(std::string_view key) const { return wire::member(m_o, key, m_path); }
    double number(std::string_view key) const { return wire::readNumber(required(key), at(key)); }
    bool boolean(std::string_view key) const { return wire::readBool(required(key), at(key)); }
    QString string(std::string_view key) const { return wire::readString(required(key), at(key)); }
    bool optionalBool(std::string_view key) const
    {
        const Json* v = wire::optionalMember(m_o, key);
        return v ? wire::readBool(*v, at(key)) : false;
    }
    std::optional<QString> optionalString(std::string_view key) const
    {
        const Json* v = wire::optionalMember(m_o, key);
        return v ? std::optional(wire::readString(*v, at(key))) : std::nullopt;
    }
    std::optional<double> optionalNumber(std::string_view key) const
    {
        const Json* v = wire::optionalMember(m_o, key);
        return v ? std::optional(wire::readNumber(*v, at(key))) : std::nullopt;
    }
    const Json& object(std::string_view key) const
    {
        const Json& v = required(key);
        if (!v.is_object()) {
            wire::typeMismatch(at(key), "an object", v);
        }
        return v;
    }

private:
    const Json& m_o;
    std::string_view m_path;
};

InkColor readColor(const Json& o, std::string_view path)
{
    const Members m(o, path);
    // Braced initialisers run left to right, so r is read first and the first bad component is the
    // one reported.
    return InkColor{m.number("r"), m.number("g"), m.number("b"), m.number("a")};
}

InkPoint readPoint(const Json& o, std::string_view path)
{
    // Array elements arrive here unchecked, unlike the colour, whose kind Members::object has
    // already tested.
    if (!o.is_object()) {
        wire::typeMismatch(path, "an object", o);
    }
    const Members m(o, path);
    return InkPoint{m.number("x"), m.number("y"), m.number("t"), m.optionalNumber("p")};
}

} // namespace

const std::optional<QString>& InkMessage::screen() const
{
    // The spelled-out return type matters: with plain deduction the lambda would return a copy and
    // screen() would hand out a dangling reference.
    return std::visit([](const auto& record) -> const std::optional<QString>& { return record.screen; }, value);
}

InkMessage InkMessage::withScreen(const QString& screen) const
{
    InkMessage copy = *this;
    std::visit([&](auto& record) { record.screen = screen; }, copy.value);
    return copy;
}

std::optional<QByteArray> InkMessage::toJSON() const
{
    return wire::write(std::visit([](const auto& record) { return toObject(record); }, value));
}

InkMessage InkMessage::fromJsonOrThrow(const Json& o)
{
    if (!o.is_object()) {
        wire::typeMismatch({}, "an object", o);
    }
    const Members m(o, {});
    const QString type = m.string("type");
    const std::string typeText = str(type);
    if (typeText == kTypeStrings[0]) {
        InkBegin r;
        r.type = type;
        r.id = m.string("id");
        r.color = readColor(m.object("color"), m.at("color"));
        r.width = m.number("width");
        r.pinned = m.boolean("pinned");
        r.laser = m.optionalBool("laser");
        r.straightLine = m.optionalBool("straightLine");
        r.ts = m.number("ts");
        r.screen = m.optionalString("screen");
        return r;
    }
    if (typeText == kTypeStrings[1]) {
        InkPoints r;
        r.type = type;
        r.id = m.string("id");
        const Json& points = m.required("points");
        if (!points.is_array()) {
            wire::typeMismatch(m.at("points"), "an array", points);
        }
        r.points.reserve(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            // One bad point fails the whole message, and the index in the path shows which one it
            // was.
            r.points.push_back(readPoint(points[i], json::elementPath(m.at("points"), i)));
        }
        r.ts = m.number("ts");
        r.screen = m.optionalString("screen");
        return r;
    }
    if (typeText == kTypeStrings[2]) {
        // Fields are filled by position, so this depends on the declaration order in InkEnd; type
        // and id are both texts and would swap without a compile error.
        return InkEnd{type, m.string("id"), m.number("ts"), m.optionalString("screen")};
    }
    if (typeText == kTypeStrings[3]) {
        return InkUndo{type, m.optionalString("targetId"), m.number("ts"), m.optionalString("screen")};
    }
    if (typeText == kTypeStrings[4]) {
        return InkClear{type, m.number("ts"), m.optionalString("screen")};
    }
    // No return follows, so dataCorrupted must not come back; a type of "ink_foo" ends here with
    // "Unknown ink type: ink_foo".
    wire::dataCorrupted("type", "Unknown ink type: " + typeText);
}

json::Decoded<InkMessage> InkMessage::fromJSON(const QByteArray& frame)
{
    return wire::decodeFrame(frame, [](const json::Json& object) { return fromJsonOrThrow(object); });
}

} // namespace vornix::collaboration
