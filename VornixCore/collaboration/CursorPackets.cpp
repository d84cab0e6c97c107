/*
 * Turns pointer samples into fixed-layout binary packets and back, and the cursor's look into a
 * JSON object and back. Both packet kinds share one 19-byte head, written and read by the same two
 * helpers; the viewer's kind adds a flags byte behind it. Bad input comes back as a refusal inside
 * the returned value, and the JSON reader runs its throwing helpers inside a wrapper to the same
 * end. No call leaves state behind for the next.
 */
#include "VornixCore/collaboration/CursorPackets.h"

#include "VornixCore/collaboration/WireJson.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace vornix::collaboration {

using wire::Json;
using wire::OrderedJson;

namespace {

template <class T>
void putLE(char* at, T value)
{
    // Writes byte by byte in effect, so the odd offsets used below need no alignment. A seq of
    // 0x0102 is stored as 02 01.
    qToLittleEndian(value, at);
}

template <class T>
T getLE(const char* at)
{
    return qFromLittleEndian<T>(at);
}

// seq, t, x and y at offsets 1, 3, 11 and 15.
void encodeCommon(char* out, uint8_t magic, uint16_t seq, double t, float x, float y)
{
    // The caller provides at least 19 bytes: the last field starts at 15 and takes 4.
    out[0] = static_cast<char>(magic);
    putLE(out + 1, seq);
    putLE(out + 3, t);
    putLE(out + 11, x);
    putLE(out + 15, y);
}

// The tag is looked at first, so a packet of the other kind is refused for its tag, not its length.
template <class P>
json::Decoded<P> decodeCommon(const QByteArray& data, uint8_t magic)
{
    if (data.isEmpty()) {
        return json::refused("", "empty packet");
    }
    const auto tag = static_cast<uint8_t>(data[0]);
    if (tag != magic) {
        return json::refused("tag", QStringLiteral("tagged 0x%1, not 0x%2")
                                        .arg(int(tag), 2, 16, QLatin1Char('0'))
                                        .arg(int(magic), 2, 16, QLatin1Char('0'))
                                        .toStdString());
    }
    // A minimum, not an exact length: the same check has to let through 19-byte packets, 20-byte
    // viewer packets and longer ones.
    if (data.size() < 19) {
        return json::refused("", QStringLiteral("%1 bytes, fewer than 19").arg(data.size()).toStdString());
    }
    const char* in = data.constData();
    P p;
    p.seq = getLE<uint16_t>(in + 1);
    p.t = getLE<double>(in + 3);
    p.x = getLE<float>(in + 11);
    p.y = getLE<float>(in + 15);
    return p;
}

// Indexed by the value of CursorShape and searched to get that value back, so the order here must
// follow the enum. Two names swapped would still compile and would exchange the shapes on the
// wire.
constexpr std::array<const char*, 12> kShapeNames = {
    "arrow",           "iBeam",        "pointingHand",          "crosshair",
    "resizeLeftRight", "resizeUpDown", "resizeUpLeftDownRight", "resizeUpRightDownLeft",
    "openHand",        "closedHand",   "operationNotAllowed",   "disappearingItem",
};

} // namespace

QByteArray CursorPositionPacket::encode() const
{
    QByteArray out(size, '\0');
    encodeCommon(out.data(), magic, seq, t, x, y);
    return out;
}

json::Decoded<CursorPositionPacket> CursorPositionPacket::decode(const QByteArray& data)
{
    return decodeCommon<CursorPositionPacket>(data, magic);
}

QByteArray ViewerCursorPacket::encode() const
{
    QByteArray out(size, '\0');
    encodeCommon(out.data(), magic, seq, t, x, y);
    out[19] = static_cast<char>(flags);
    return out;
}

json::Decoded<ViewerCursorPacket> ViewerCursorPacket::decode(const QByteArray& data)
{
    auto p = decodeCommon<ViewerCursorPacket>(data, magic);
    if (p) {
        // The common part only vouches for 19 bytes, so the flags byte at offset 19 needs its own
        // length check. Without it the packet counts as not drawing.
        p->flags = data.size() >= size ? static_cast<uint8_t>(data[19]) : 0;
    }
    return p;
}

bool LatencyFrame::isBinary(const QByteArray& data)
{
    if (data.isEmpty()) {
        return false;
    }
    const auto tag = static_cast<uint8_t>(data[0]);
    // Stricter than the decoders: a 19-byte 0xC1 packet, or a 21-byte one, decodes but gives false
    // here.
    return (tag == CursorPositionPacket::magic && data.size() == CursorPositionPacket::size)
           || (tag == ViewerCursorPacket::magic && data.size() == ViewerCursorPacket::size);
}

const char* rawValue(CursorShape shape)
{
    // The lookup has no range check; the shape must be one of the enumerators.
    return kShapeNames[static_cast<size_t>(shape)];
}

std::optional<CursorShape> cursorShapeFromRaw(const QString& text)
{
    for (size_t i = 0; i < kShapeNames.size(); ++i) {
        if (text == QLatin1String(kShapeNames[i])) {
            return static_cast<CursorShape>(i);
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> CursorMessage::toJSON() const
{
    OrderedJson o = OrderedJson::object();
    o["type"] = typeValue;
    o["x"] = x;
    o["y"] = y;
    o["shape"] = rawValue(shape);
    if (image) {
        o["image"] = image->toStdString();
    }
    // An empty optional writes no key at all, which fromObject reads back as empty, so a message
    // survives the round trip.
    auto optionalNumber = [&](const char* key, const std::optional<double>& v) {
        if (v) {
            o[key] = *v;
        }
    };
    optionalNumber("hotX", hotX);
    optionalNumber("hotY", hotY);
    optionalNumber("imgW", imgW);
    optionalNumber("imgH", imgH);
    if (hidden) {
        o["hidden"] = *hidden;
    }
    return wire::write(o);
}

json::Decoded<CursorMessage> CursorMessage::fromObject(const Json& o)
{
    if (!o.is_object()) {
        return json::refused(std::string(), "not a JSON object");
    }
    // The wire helpers leave by exception at the first bad member; decoding() turns that into the
    // refusal returned to the caller.
    return json::decoding([&] {
        // Checked before the other members, so an object of another type is refused for its type
        // and not for a missing "shape".
        if (wire::readString(wire::member(o, "type", {}), "type") != QLatin1String(typeValue)) {
            wire::dataCorrupted("type", "not a cursor update");
        }
        const auto shape = cursorShapeFromRaw(wire::readString(wire::member(o, "shape", {}), "shape"));
        // dataCorrupted throws, so the dereference of shape below is reached only with a value.
        if (!shape) {
            wire::dataCorrupted("shape", "an unknown cursor shape");
        }
        CursorMessage m(wire::readNumber(wire::member(o, "x", {}), "x"),
                        wire::readNumber(wire::member(o, "y", {}), "y"), *shape);
        if (const Json* v = wire::optionalMember(o, "image")) {
            m.image = wire::readString(*v, "image");
        }
        auto optionalNumber = [&](const char* key) -> std::optional<double> {
            const Json* v = wire::optionalMember(o, key);
            return v ? std::optional(wire::readNumber(*v, key)) : std::nullopt;
        };
        m.hotX = optionalNumber("hotX");
        m.hotY = optionalNumber("hotY");
        m.imgW = optionalNumber("imgW");
        m.imgH = optionalNumber("imgH");
        if (const Json* v = wire::optionalMember(o, "hidden")) {
            m.hidden = wire::readBool(*v, "hidden");
        }
        return m;
    });
}

json::Decoded<CursorMessage> CursorMessage::fromJSON(const QByteArray& frame)
{
    auto object = wire::parseObject(frame);
    if (!object) {
        // A frame that does not parse keeps the parser's own reason.
        return object.refusal();
    }
    return fromObject(*object);
}

} // namespace vornix::collaboration
