#include "VornixCore/collaboration/CursorImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace vornix::collaboration::CursorImage {

namespace {

template <class T>
std::optional<T> refuse(QString* why, const QString& reason)
{
    if (why) {
        *why = reason;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> encode(const std::vector<uint32_t>& argb, int width, int height, QString* why)
{
    if (width <= 0 || height <= 0 || argb.size() != size_t(width) * size_t(height)) {
        return refuse<QString>(why, QStringLiteral("empty picture"));
    }
    if (width > maxSide || height > maxSide) {
        return refuse<QString>(
            why, QStringLiteral("picture of %1x%2 pixels over the %3-pixel cap").arg(width).arg(height).arg(maxSide));
    }
    const QImage image(reinterpret_cast<const uchar*>(argb.data()), width, height, width * 4,
                       QImage::Format_ARGB32_Premultiplied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return refuse<QString>(why, QStringLiteral("PNG encoding failed"));
    }
    QByteArray base64 = png.toBase64();
    if (base64.size() > maxBase64Bytes) {
        return refuse<QString>(why, QStringLiteral("PNG of %1 bytes over the cap").arg(png.size()));
    }
    return QString::fromLatin1(base64);
}

std::optional<QImage> decode(const QString& base64, QString* why)
{
    if (base64.size() > maxBase64Bytes) {
        return refuse<QImage>(
            why, QStringLiteral("image text of %1 bytes over the %2-byte cap").arg(base64.size()).arg(maxBase64Bytes));
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return refuse<QImage>(why, QStringLiteral("image text is not Base64"));
    }
    QByteArray png = *decoded;
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    // The header's size is checked before any pixel memory is taken.
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        return refuse<QImage>(why, QStringLiteral("image is not a PNG"));
    }
    if (size.width() > maxSide || size.height() > maxSide) {
        return refuse<QImage>(why, QStringLiteral("picture of %1x%2 pixels over the %3-pixel cap")
                                       .arg(size.width())
                                       .arg(size.height())
                                       .arg(maxSide));
    }
    reader.setAllocationLimit(1); // MiB; a 256 x 256 picture needs a quarter of that
    QImage image = reader.read();
    if (image.isNull()) {
        return refuse<QImage>(why, QStringLiteral("PNG does not decode (%1)").arg(reader.errorString()));
    }
    return image;
}

} // namespace vornix::collaboration::CursorImage
