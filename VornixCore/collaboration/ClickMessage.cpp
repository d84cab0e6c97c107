/*
 * Builds click highlights and converts them to and from JSON. Writing puts the members in a fixed
 * order; reading goes through fromJsonOrThrow(), which throws at the first member that does not
 * fit, and fromJSON() wraps it to give a result instead.
 */
#include "VornixCore/collaboration/ClickMessage.h"

#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/WireJson.h"

namespace vornix::collaboration {

const char* ClickMessage::rawValue(Kind kind)
{
    return kind == Kind::right ? "right" : "left";
}

std::optional<ClickMessage::Kind> ClickMessage::kindFromRaw(const QString& text)
{
    if (text == QLatin1String("left")) {
        return Kind::left;
    }
    if (text == QLatin1String("right")) {
        return Kind::right;
    }
    return std::nullopt;
}

ClickMessage ClickMessage::make(Kind kind, double x, double y, std::optional<QString> screen,
                                const platform::Clock& clock)
{
    ClickMessage m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    // Stamped on the 2001 scale: a Unix time of 978307260 s becomes 60.
    m.ts = absoluteTime(clock);
    m.screen = std::move(screen);
    return m;
}

std::optional<QByteArray> ClickMessage::toJSON() const
{
    wire::OrderedJson o = wire::OrderedJson::object();
    o["type"] = type.toStdString();
    o["kind"] = rawValue(kind);
    o["x"] = x;
    o["y"] = y;
    o["ts"] = ts;
    // Without a screen the member is left out, not written as null.
    if (screen) {
        o["screen"] = screen->toStdString();
    }
    return wire::write(o);
}

ClickMessage ClickMessage::fromJsonOrThrow(const json::Json& o)
{
    // Checked before any member is looked up; the empty path names the root as the place of the
    // error.
    if (!o.is_object()) {
        wire::typeMismatch({}, "an object", o);
    }
    ClickMessage m;
    m.type = wire::readString(wire::member(o, "type", {}), "type");
    const QString kind = wire::readString(wire::member(o, "kind", {}), "kind");
    const auto parsed = kindFromRaw(kind);
    // readString() accepts any text, so an unknown button such as "middle" is refused here rather
    // than falling back to the default left.
    if (!parsed) {
        wire::dataCorrupted("kind", "Unknown click kind: " + kind.toStdString());
    }
    m.kind = *parsed;
    m.x = wire::readNumber(wire::member(o, "x", {}), "x");
    m.y = wire::readNumber(wire::member(o, "y", {}), "y");
    m.ts = wire::readNumber(wire::member(o, "ts", {}), "ts");
    if (const json::Json* screen = wire::optionalMember(o, "screen")) {
        m.screen = wire::readString(*screen, "screen");
    }
    return m;
}

json::Decoded<ClickMessage> ClickMessage::fromJSON(const QByteArray& frame)
{
    return wire::decodeFrame(frame, [](const json::Json& object) { return fromJsonOrThrow(object); });
}

} // namespace vornix::collaboration
