/*
 * Builds, writes and reads the message that carries a viewer's screen size. Both readers end in
 * fromObject(), so a raw frame and a parsed one meet the same checks.
 */
#include "VornixCore/collaboration/ViewerScreenInfo.h"

#include "VornixCore/collaboration/WireJson.h"

#include <cmath>

namespace vornix::collaboration {

// A 1707 by 1067 screen at scale 1.5 measures 2560.5 by 1600.5 and becomes 2560 by 1600.
ViewerScreenInfo ViewerScreenInfo::forScreen(const QSizeF& logicalSize, double scale)
{
    // Truncation toward zero, like the integer conversion of the measured size.
    return {int(logicalSize.width() * scale), int(logicalSize.height() * scale)};
}

QByteArray ViewerScreenInfo::toJSON() const
{
    wire::OrderedJson o = wire::OrderedJson::object();
    o["type"] = typeValue;
    o["width"] = width;
    o["height"] = height;
    return *wire::write(o); // integers only: cannot fail
}

json::Decoded<ViewerScreenInfo> ViewerScreenInfo::fromObject(const json::Json& o)
{
    if (!o.is_object()) {
        return json::refused(std::string(), "not a JSON object");
    }
    return json::decoding([&] {
        // The type is checked first, so another kind of message is refused for its type and not
        // for a missing size.
        if (wire::readString(wire::member(o, "type", {}), "type") != QLatin1String(typeValue)) {
            wire::dataCorrupted("type", "not a viewer-screen-info message");
        }
        // Width is read before height, so it is the one named when both are bad. 1920.0 is
        // accepted as 1920; 1920.5 is refused.
        return ViewerScreenInfo{wire::readInteger<int>(wire::member(o, "width", {}), "width"),
                                wire::readInteger<int>(wire::member(o, "height", {}), "height")};
    });
}

json::Decoded<ViewerScreenInfo> ViewerScreenInfo::fromJSON(const QByteArray& frame)
{
    auto object = wire::parseObject(frame);
    if (!object) {
        return object.refusal();
    }
    return fromObject(*object);
}

} // namespace vornix::collaboration
