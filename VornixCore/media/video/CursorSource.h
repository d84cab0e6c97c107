#pragma once
// What the video view needs of the remote cursor: its current look and its position at a time.
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::media {

struct CursorAppearance {
    // Premultiplied BGRA pixels, pixelWidth × pixelHeight, rows of 4 × pixelWidth bytes; none when
    // there is no image.
    std::shared_ptr<const std::vector<std::uint8_t>> bgra;
    int pixelWidth = 0;
    int pixelHeight = 0;
    QPointF hotspot; // in logical pixels
    QSizeF size;     // in logical pixels
    bool hidden = false;
    std::uint64_t version = 0; // raised by every appearance change
};

class CursorSource {
public:
    virtual ~CursorSource() = default;
    virtual CursorAppearance appearance() const = 0;
    // The pointer as fractions of the shared picture (origin top left), or none without samples.
    virtual std::optional<QPointF> interpolate(double localTimeSeconds) const = 0;
};

} // namespace vornix::media
