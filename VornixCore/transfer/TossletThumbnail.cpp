/*
 * Turns an offered image into a small base64 JPEG. The two entry points, for bytes and for a file,
 * check the media type and open a reader; fromReader then limits the decoded size and passes the
 * picture to generateThumbnailBase64, which scales, encodes and measures it. A failure at any step
 * gives nothing instead of an error.
 */
#include "VornixCore/transfer/TossletThumbnail.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vornix::transfer {

namespace {

std::optional<QString> fromReader(QImageReader& reader)
{
    // Bound the decode: a small file can declare an enormous picture.
    const QSize declared = reader.size();
    // The declared size is known before the pixels are decoded, so the limit can be set in time.
    // 16384 by 4096 gives f = 0.5 and is read as 8192 by 2048. The floor of 1 matters for thin
    // pictures: at 100000 by 5 the height would be cut to 0.
    if (declared.isValid() && std::max(declared.width(), declared.height()) > TossletThumbnail::kMaxDecodedSide) {
        const double f = double(TossletThumbnail::kMaxDecodedSide) / std::max(declared.width(), declared.height());
        reader.setScaledSize(QSize(std::max(1, int(declared.width() * f)), std::max(1, int(declared.height() * f))));
    }
    QImage image;
    if (!reader.read(&image)) {
        return std::nullopt;
    }
    return TossletThumbnail::generateThumbnailBase64(image);
}

} // namespace

bool TossletThumbnail::supports(const QString& mimeType)
{
    static const QStringList types = {"image/jpeg", "image/png", "image/gif", "image/tiff", "image/webp", "image/heic"};
    return types.contains(mimeType);
}

std::optional<QSize> TossletThumbnail::thumbnailSize(int w, int h)
{
    // A null QImage measures 0 by 0 and ends here, before the division below.
    if (w < 1 || h < 1) {
        return std::nullopt;
    }
    // 4000 by 3000 gives 0.03 and so 120 by 90; 64 by 48 would give 1.875, is capped at 1 and
    // keeps its size. 1000 by 4 gives 0.12, the height rounds to 0 and there is no preview.
    const double factor = std::min(double(kMaxSide) / double(std::max(w, h)), 1.0);
    const int nw = int(std::round(w * factor));
    const int nh = int(std::round(h * factor));
    if (nw < 1 || nh < 1) {
        return std::nullopt;
    }
    return QSize(nw, nh);
}

std::optional<QString> TossletThumbnail::generateThumbnailBase64(const QImage& image)
{
    const auto size = thumbnailSize(image.width(), image.height());
    if (!size) {
        return std::nullopt;
    }
    // thumbnailSize has already kept the proportions, so the picture is scaled to exactly that
    // size.
    const QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                              .scaled(*size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "JPEG", kJpegQuality)) {
        return std::nullopt;
    }
    const QByteArray base64 = jpeg.toBase64();
    // Base64 spends 4 characters on 3 bytes, so 15000 characters hold 11250 bytes of JPEG. A
    // longer result is dropped, not encoded again at lower quality.
    if (base64.size() > TossletTransferEngine::maxThumbnailBase64Length) {
        return std::nullopt;
    }
    return QString::fromLatin1(base64);
}

std::optional<QString> TossletThumbnail::generate(const QByteArray& bytes, const QString& mimeType)
{
    if (!supports(mimeType)) {
        return std::nullopt;
    }
    // Declared before the reader, which reads from it, so that it is destroyed after the reader.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return fromReader(reader);
}

std::optional<QString> TossletThumbnail::generateFromFile(const QString& path, const QString& mimeType)
{
    if (!supports(mimeType)) {
        return std::nullopt;
    }
    QImageReader reader(path);
    return fromReader(reader);
}

TossletThumbnailMaker TossletThumbnail::maker()
{
    return {[](const QString& path, const QString& mime) { return generateFromFile(path, mime); },
            [](const QByteArray& bytes, const QString& mime) { return generate(bytes, mime); }};
}

} // namespace vornix::transfer
