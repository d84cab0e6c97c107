/*
 * Reads one picture from a device and returns either the image or the reason for refusing it.
 * readBounded checks in a fixed order: the format, the declared size, the decoding, and last the
 * decoded size, with within() as the common test for both sizes.
 */
#include "VornixCore/images/BoundedImageReader.h"

#include <QImageReader>

namespace vornix::images {

namespace {

bool within(QSize size, const ImageLimits& limits)
{
    if (limits.maxSide > 0 && (size.width() > limits.maxSide || size.height() > limits.maxSide)) {
        return false;
    }
    // Multiplied in 64 bits: 65536 by 65536 is 4294967296, which does not fit an int.
    return limits.maxPixels <= 0 || qint64(size.width()) * qint64(size.height()) <= limits.maxPixels;
}

BoundedRead refused(BoundedRead::Refusal why, QSize size = {}, QString error = {})
{
    BoundedRead out;
    out.refusal = why;
    out.size = size;
    out.decoderError = std::move(error);
    return out;
}

} // namespace

BoundedRead readBounded(QIODevice* device, const QByteArray& format, const ImageLimits& limits, bool autoTransform)
{
    QImageReader reader(device, format);
    if (!format.isEmpty()) {
        // Has to come before size() below, since that call already makes the reader choose its
        // format handler.
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
    }
    reader.setAutoTransform(autoTransform);
    if (limits.allocationLimitMiB > 0) {
        reader.setAllocationLimit(limits.allocationLimitMiB);
    }
    const QSize declared = reader.size();
    if (!reader.canRead() || !declared.isValid()) {
        return refused(BoundedRead::Refusal::NotThatFormat);
    }
    if (!within(declared, limits)) {
        return refused(BoundedRead::Refusal::TooLarge, declared);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return refused(BoundedRead::Refusal::DoesNotDecode, declared, reader.errorString());
    }
    if (!within(image.size(), limits)) {
        return refused(BoundedRead::Refusal::TooLarge, image.size());
    }
    BoundedRead out;
    out.size = image.size();
    out.image = std::move(image);
    return out;
}

} // namespace vornix::images
