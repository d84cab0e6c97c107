#pragma once
// The viewer's main-screen size in pixels, sent to the host on the "latency" channel so the host
// can weigh the size it captures at; and whether a video is shown near a whole-number scale.
#include <QByteArray>
#include <QSizeF>

#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <optional>

namespace vornix::collaboration {

struct ViewerScreenInfo {
    static constexpr const char* typeValue = "viewer-screen-info";
    int width = 0;
    int height = 0;

    // A screen of `logicalSize` at `scale` device pixels per logical pixel, each side truncated to
    // whole pixels.
    static ViewerScreenInfo forScreen(const QSizeF& logicalSize, double scale);

    QByteArray toJSON() const;
    // Refused unless "type" is exactly "viewer-screen-info" and "width" and "height" are integers
    // (in the range of int).
    static json::Decoded<ViewerScreenInfo> fromJSON(const QByteArray& frame);
    // The same for a frame already parsed.
    static json::Decoded<ViewerScreenInfo> fromObject(const json::Json& object);

    friend bool operator==(const ViewerScreenInfo&, const ViewerScreenInfo&) = default;
};

} // namespace vornix::collaboration
