/*
 * Stateless rules that turn an avatar address into a key and a file name, decide whether it may be
 * fetched, and convert between picture bytes and bounded images. A download passes through them in
 * order: the address check, decodeAvatar(), downscaled() and encodePNG(), with avatarFileName()
 * naming the file. Size limits are handed to the bounded reader, and refusals come back as values.
 */
#include "VornixCore/avatars/AvatarRules.h"

#include "VornixCore/images/BoundedImageReader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vornix::avatars {

QString avatarKey(const QUrl& url)
{
    // This exact text identifies a picture in memory, in the in-flight set and, hashed, on disk.
    // Changing the encoding would leave existing files unreachable under their old names.
    return url.toString(QUrl::FullyEncoded);
}

bool isAllowedAvatarURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString avatarFileName(const QString& key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(16).toHex());
}

QSize downscaledSize(QSize size, int maxSide)
{
    const int w = size.width();
    const int h = size.height();
    // Both sides must fit; a size exactly at the limit counts as fitting and comes back unchanged.
    if (maxSide >= w && maxSide >= h) {
        return size;
    }
    // One factor for both sides keeps the proportions: 4000x3000 with a limit of 256 gives 0.064,
    // hence 256x192.
    const double factor = double(maxSide) / double(std::max(w, h));
    return {int(std::lround(w * factor)), int(std::lround(h * factor))};
}

QImage downscaled(const QImage& image, int maxSide)
{
    const QSize target = downscaledSize(image.size(), maxSide);
    // An equal size means nothing to do, and returning the image itself avoids a needless
    // resampling.
    if (target == image.size()) {
        return image;
    }
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> decodePicture(QIODevice* device, int maxPixelSide)
{
    // The reason for a refusal is dropped here; decodeAvatar() is the variant that reports it.
    return images::readBounded(device, {}, {.maxSide = maxPixelSide}, /*autoTransform=*/true).image;
}

json::Decoded<QImage> decodeAvatar(const QByteArray& bytes, int maxPixelSide)
{
    if (bytes.isEmpty()) {
        return json::refused("", "no bytes");
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    auto read = images::readBounded(&buffer, {}, {.maxSide = maxPixelSide}, /*autoTransform=*/true);
    switch (read.refusal) {
    case images::BoundedRead::Refusal::None: return *std::move(read.image);
    case images::BoundedRead::Refusal::NotThatFormat: return json::refused("", "not a picture");
    case images::BoundedRead::Refusal::TooLarge:
        return json::refused("", QStringLiteral("%1x%2 pixels, over the %3-pixel cap")
                                     .arg(read.size.width())
                                     .arg(read.size.height())
                                     .arg(maxPixelSide)
                                     .toStdString());
    // Leaves the switch for the final return, which carries the decoder's own message.
    case images::BoundedRead::Refusal::DoesNotDecode: break;
    }
    return json::refused("", QStringLiteral("does not decode (%1)").arg(read.decoderError).toStdString());
}

QByteArray encodePNG(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        // A failed write may leave partial bytes in `out`, so an empty array is returned for
        // callers to test.
        return {};
    }
    return out;
}

} // namespace vornix::avatars
