/*
 * Converts cursor pictures between raw pixels and Base64 PNG text, holding both directions to the
 * same side and text caps. Encoding checks the dimensions before it touches the pixels and the
 * text length once the PNG exists. Decoding goes the other way, from the cheapest check to the
 * dearest, and hands the picture itself to a bounded reader. Failures come back as a reason: an
 * optional string for encoding, a refusal for decoding.
 */
#include "VornixCore/collaboration/CursorImage.h"

#include "VornixCore/images/BoundedImageReader.h"

#include <QBuffer>
#include <QByteArray>

namespace vornix::collaboration::CursorImage {

namespace {

// T cannot be deduced from the arguments, so callers name it. A null `why` drops the reason.
template <class T>
std::optional<T> refuse(QString* why, const QString& reason)
{
    if (why) {
        *why = reason;
    }
    return std::nullopt;
}

json::Refused refusedPicture(const QString& reason)
{
    return json::refused("image", reason.toStdString());
}

} // namespace

std::optional<QString> encode(const std::vector<uint32_t>& argb, int width, int height, QString* why)
{
    // The pixel count must match exactly because the QImage below reads the vector's memory
    // directly. The sides are tested for being positive first, so the casts to size_t cannot wrap.
    if (width <= 0 || height <= 0 || argb.size() != size_t(width) * size_t(height)) {
        return refuse<QString>(why, QStringLiteral("empty picture"));
    }
    if (width > maxSide || height > maxSide) {
        return refuse<QString>(
            why, QStringLiteral("picture of %1x%2 pixels over the %3-pixel cap").arg(width).arg(height).arg(maxSide));
    }
    // Wraps the caller's pixels without copying them; the row stride is four bytes per pixel.
    const QImage image(reinterpret_cast<const uchar*>(argb.data()), width, height, width * 4,
                       QImage::Format_ARGB32_Premultiplied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return refuse<QString>(why, QStringLiteral("PNG encoding failed"));
    }
    QByteArray base64 = png.toBase64();
    // Base64 spends four characters on three bytes, so the cap of 196608 characters admits a PNG
    // of up to 147456 bytes.
    if (base64.size() > maxBase64Bytes) {
        return refuse<QString>(why, QStringLiteral("PNG of %1 bytes over the cap").arg(png.size()));
    }
    return QString::fromLatin1(base64);
}

json::Decoded<QImage> decode(const QString& base64)
{
    if (base64.size() > maxBase64Bytes) {
        return refusedPicture(
            QStringLiteral("image text of %1 bytes over the %2-byte cap").arg(base64.size()).arg(maxBase64Bytes));
    }
    // Without the abort option Qt would skip invalid characters and decode the rest.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return refusedPicture(QStringLiteral("image text is not Base64"));
    }
    QByteArray png = *decoded;
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    // A 256 x 256 picture needs a quarter of the 1 MiB allowed.
    auto read = images::readBounded(&buffer, "png", {.maxSide = maxSide, .allocationLimitMiB = 1});
    switch (read.refusal) {
    case images::BoundedRead::Refusal::None: return *std::move(read.image);
    case images::BoundedRead::Refusal::NotThatFormat: return refusedPicture(QStringLiteral("image is not a PNG"));
    case images::BoundedRead::Refusal::TooLarge:
        return refusedPicture(QStringLiteral("picture of %1x%2 pixels over the %3-pixel cap")
                                  .arg(read.size.width())
                                  .arg(read.size.height())
                                  .arg(maxSide));
    // Leaves the switch for the return below, which adds the decoder's own error.
    case images::BoundedRead::Refusal::DoesNotDecode: break;
    }
    return refusedPicture(QStringLiteral("PNG does not decode (%1)").arg(read.decoderError));
}

} // namespace vornix::collaboration::CursorImage
