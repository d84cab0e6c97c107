#pragma once
// A click highlight on the "click" channel: which button, where on the shared picture (normalised,
// not clamped), when (sender's wall clock, seconds since 2001-01-01 UTC) and on whose screen.
#include <QByteArray>
#include <QString>

#include "Platform/Clock.h"
#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <optional>

namespace vornix::collaboration {

struct ClickMessage {
    enum class Kind { left, right };
    static const char* rawValue(Kind kind);
    // Exact, case-sensitive.
    static std::optional<Kind> kindFromRaw(const QString& text);

    QString type = QStringLiteral("click");
    Kind kind = Kind::left;
    double x = 0;
    double y = 0;
    double ts = 0;
    std::optional<QString> screen;

    // A click stamped with the clock's current time.
    static ClickMessage make(Kind kind, double x, double y, std::optional<QString> screen,
                             const platform::Clock& clock);

    // Compact JSON; nothing when a number is not finite.
    std::optional<QByteArray> toJSON() const;
    // Refused when the frame is not a JSON object, a required member is missing or of another
    // kind, "kind" is not exactly "left" or "right", or "screen" is neither a string nor null.
    // "type" is read but not compared.
    static json::Decoded<ClickMessage> fromJSON(const QByteArray& frame);
    static ClickMessage fromJsonOrThrow(const json::Json& object); // throws json::CodingError

    friend bool operator==(const ClickMessage&, const ClickMessage&) = default;
};

} // namespace vornix::collaboration
