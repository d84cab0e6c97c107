#pragma once
// Pictures from outside (a peer, a server, a file) read within limits. The size the header
// declares is checked before any pixel memory is taken, and the decoded picture is checked again:
// a format's declared size need not be the size of what decodes (a GIF's screen against its
// frame). With a format named, only that format is read: Qt's reader otherwise guesses from the
// content when the named handler refuses, which lets any format through a PNG-only door.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

class QIODevice;

namespace vornix::images {

struct ImageLimits {
    int maxSide = 0;            // 0: no limit on either side
    qint64 maxPixels = 0;       // 0: no limit on the area
    int allocationLimitMiB = 0; // 0: Qt's own default
};

struct BoundedRead {
    enum class Refusal { None, NotThatFormat, TooLarge, DoesNotDecode };
    std::optional<QImage> image;
    Refusal refusal = Refusal::None;
    QSize size;           // as declared, or as decoded when that was over the limits
    QString decoderError; // Qt's reason when the picture does not decode
};

// `format` empty: any format Qt reads. `autoTransform`: honour an orientation tag.
BoundedRead readBounded(QIODevice* device, const QByteArray& format, const ImageLimits& limits,
                        bool autoTransform = false);

} // namespace vornix::images
