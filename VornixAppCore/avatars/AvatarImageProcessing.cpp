/*
 * Turns a picture into a small square JPEG and opens photos for decoding. Both loaders only wrap
 * their source in a read-only device and leave the decoding and the size limit to decodePicture,
 * while squareJPEG works on an image already decoded. Failures come back as an empty optional.
 */
#include "VornixAppCore/avatars/AvatarImageProcessing.h"
#include "VornixCore/avatars/AvatarRules.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vornix::avatars {

std::optional<QByteArray> squareJPEG(const QImage& image, int maxSide, bool mirrored, double quality)
{
    if (image.isNull() || maxSide < 1) {
        return std::nullopt;
    }
    const int side = std::min(image.width(), image.height());
    if (side < 1) {
        return std::nullopt;
    }
    // A 4000x3000 picture gives side 3000, cut from x = 500, y = 0. With maxSide 512 it shrinks to
    // 512; a 300x200 one stays at 200.
    const QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    if (square.isNull()) {
        return std::nullopt;
    }
    const int out = std::min(side, maxSide);
    // A new picture without alpha: only pixels are carried over, never the source's text or tags.
    QImage canvas(out, out, QImage::Format_RGB32);
    // Transparent parts of the source end up white, since the canvas has no alpha.
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (mirrored) {
            // Flipping alone would draw left of the canvas; the shift by `out` brings it back, so
            // x lands at out - x.
            p.translate(out, 0);
            p.scale(-1, 1);
        }
        p.drawImage(QRect(0, 0, out, out), square);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
    if (!writer.write(canvas)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QImage> loadPhoto(const QString& path, int maxPixelSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decodePicture(&file, maxPixelSide);
}

std::optional<QImage> loadPhoto(const QByteArray& bytes, int maxPixelSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decodePicture(&buffer, maxPixelSide);
}

} // namespace vornix::avatars
