#pragma once
// Pointer traffic of the "latency" channel: the host's pointer samples (19 bytes, tag 0xC0), the
// viewer's pointer samples (20 bytes, tag 0xC1), both little-endian and unpadded, and the host
// cursor's look as a "cursor_update" JSON message. Positions are fractions of the shared picture
// (x from the left, y from the top); `t` is the sender's monotonic clock in seconds.
#include <QByteArray>
#include <QString>

#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <cstdint>
#include <optional>

namespace vornix::collaboration {

struct CursorPositionPacket {
    static constexpr uint8_t magic = 0xC0;
    static constexpr int size = 19;

    uint16_t seq = 0;
    double t = 0;
    float x = 0;
    float y = 0;

    QByteArray encode() const;
    // Refused when shorter than 19 bytes or not tagged 0xC0; bytes past the 19th are ignored.
    // Values are not checked (NaN decodes).
    static json::Decoded<CursorPositionPacket> decode(const QByteArray& data);

    friend bool operator==(const CursorPositionPacket&, const CursorPositionPacket&) = default;
};

struct ViewerCursorPacket {
    static constexpr uint8_t magic = 0xC1;
    static constexpr int baseSize = 19;
    static constexpr int size = 20;
    static constexpr uint8_t flagDrawing = 0x01;

    uint16_t seq = 0;
    double t = 0;
    float x = 0;
    float y = 0;
    uint8_t flags = 0;

    bool isDrawing() const { return (flags & flagDrawing) != 0; }

    QByteArray encode() const;
    // Refused when shorter than 19 bytes or not tagged 0xC1; flags read as 0 from a 19-byte
    // packet; bytes past the 20th are ignored.
    static json::Decoded<ViewerCursorPacket> decode(const QByteArray& data);

    friend bool operator==(const ViewerCursorPacket&, const ViewerCursorPacket&) = default;
};

namespace LatencyFrame {
// Exactly a 19-byte 0xC0 packet or a 20-byte 0xC1 packet: what goes out as a binary message.
bool isBinary(const QByteArray& data);
} // namespace LatencyFrame

enum class CursorShape {
    arrow,
    iBeam,
    pointingHand,
    crosshair,
    resizeLeftRight,
    resizeUpDown,
    resizeUpLeftDownRight,
    resizeUpRightDownLeft,
    openHand,
    closedHand,
    operationNotAllowed,
    disappearingItem,
};
const char* rawValue(CursorShape shape);
// Exact, case-sensitive.
std::optional<CursorShape> cursorShapeFromRaw(const QString& text);

struct CursorMessage {
    static constexpr const char* typeValue = "cursor_update";

    double x = 0;
    double y = 0;
    CursorShape shape = CursorShape::arrow;
    std::optional<QString> image; // PNG in standard Base64, no line breaks
    std::optional<double> hotX;   // hotspot, logical pixels from the image's left edge
    std::optional<double> hotY;   // ... from its top edge
    std::optional<double> imgW;   // size at which the image is drawn, logical pixels
    std::optional<double> imgH;
    std::optional<bool> hidden;

    CursorMessage() = default;
    CursorMessage(double x, double y, CursorShape shape) : x(x), y(y), shape(shape) {}

    // Compact JSON; nothing when a number is not finite.
    std::optional<QByteArray> toJSON() const;
    // Refused unless a "cursor_update" object with "x", "y" (numbers) and a known "shape", and
    // every optional member present is of its type (null counts as absent).
    static json::Decoded<CursorMessage> fromJSON(const QByteArray& frame);
    // The same for a frame already parsed.
    static json::Decoded<CursorMessage> fromObject(const json::Json& object);

    friend bool operator==(const CursorMessage&, const CursorMessage&) = default;
};

} // namespace vornix::collaboration
