#pragma once
// The ink vocabulary of the "ink" channel: a stroke begins, its points follow in batches, it ends;
// a stroke is taken back; everything is wiped. One flat JSON object per message with its "type";
// absent optional members are left out, never null. `ts` is the sender's wall clock in seconds
// since 2001-01-01 UTC (see AbsoluteTime.h); no receiver relies on it.
#include <QByteArray>
#include <QString>

#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace vornix::collaboration {

struct InkPoint {
    double x = 0;            // fraction of the picture's width, 0 at the left
    double y = 0;            // fraction of the picture's height, 0 at the top
    double t = 0;            // seconds since the stroke began
    std::optional<double> p; // carried unchanged, never interpreted
    friend bool operator==(const InkPoint&, const InkPoint&) = default;
};

struct InkColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    friend bool operator==(const InkColor&, const InkColor&) = default;

    static constexpr InkColor black() { return {0.1, 0.1, 0.1, 1.0}; }
    static constexpr InkColor white() { return {1.0, 1.0, 1.0, 1.0}; }
    static constexpr InkColor red() { return {1.0, 0.23, 0.19, 1.0}; }
    static constexpr InkColor orange() { return {1.0, 0.58, 0.0, 1.0}; }
    static constexpr InkColor yellow() { return {1.0, 0.8, 0.0, 1.0}; }
    static constexpr InkColor green() { return {0.2, 0.78, 0.35, 1.0}; }
    static constexpr InkColor teal() { return {0.0, 0.78, 0.75, 1.0}; }
    static constexpr InkColor cyan() { return {0.19, 0.69, 0.78, 1.0}; }
    static constexpr InkColor blue() { return {0.0, 0.48, 1.0, 1.0}; }
    static constexpr InkColor indigo() { return {0.35, 0.34, 0.84, 1.0}; }
    static constexpr InkColor purple() { return {0.69, 0.32, 0.87, 1.0}; }
    static constexpr InkColor pink() { return {1.0, 0.18, 0.33, 1.0}; }
    // In the colour picker's order.
    static const std::array<InkColor, 12>& allPresets();
};

struct InkBegin {
    QString type = QStringLiteral("ink_begin");
    QString id;
    InkColor color;
    double width = 0; // fraction of the picture's width
    bool pinned = false;
    bool laser = false;
    bool straightLine = false;
    double ts = 0;
    std::optional<QString> screen;
    friend bool operator==(const InkBegin&, const InkBegin&) = default;
};

struct InkPoints {
    QString type = QStringLiteral("ink_points");
    QString id;
    std::vector<InkPoint> points;
    double ts = 0;
    std::optional<QString> screen;
    friend bool operator==(const InkPoints&, const InkPoints&) = default;
};

struct InkEnd {
    QString type = QStringLiteral("ink_end");
    QString id;
    double ts = 0;
    std::optional<QString> screen;
    friend bool operator==(const InkEnd&, const InkEnd&) = default;
};

struct InkUndo {
    QString type = QStringLiteral("ink_undo");
    std::optional<QString> targetId; // absent: the newest stroke
    double ts = 0;
    std::optional<QString> screen;
    friend bool operator==(const InkUndo&, const InkUndo&) = default;
};

struct InkClear {
    QString type = QStringLiteral("ink_clear");
    double ts = 0;
    std::optional<QString> screen;
    friend bool operator==(const InkClear&, const InkClear&) = default;
};

struct InkMessage {
    // The index is the case: begin, points, end, undo, clear.
    using Value = std::variant<InkBegin, InkPoints, InkEnd, InkUndo, InkClear>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T> InkMessage(T v) // NOLINT: implicit by design, like an enum case
        : value(std::move(v))
    {
    }

    // The screen tag of the held record.
    const std::optional<QString>& screen() const;
    // The same message tagged with `screen`, replacing any earlier tag.
    InkMessage withScreen(const QString& screen) const;

    // Compact JSON text; nothing when a number is not finite.
    std::optional<QByteArray> toJSON() const;

    // Strict: "type" selects the record exactly ("Unknown ink type: X" otherwise); every required
    // member present with its JSON kind; "laser" and "straightLine" false when absent. Throws
    // json::CodingError naming the member.
    static InkMessage fromJsonOrThrow(const json::Json& object);
    // Refused for a frame that is too large, not a JSON object, or fails the strict read.
    static json::Decoded<InkMessage> fromJSON(const QByteArray& frame);

    friend bool operator==(const InkMessage&, const InkMessage&) = default;
};

} // namespace vornix::collaboration
