#pragma once
// Previews of offered images: a JPEG of at most 120 pixels on its longer side (never enlarged),
// quality 60, as base64 text of at most 15000 characters; nothing for any other input. Only the
// first image of a file is used. Stateless; any thread.
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace vornix::transfer {

struct TossletThumbnail {
    static constexpr int kMaxSide = 120;
    static constexpr int kJpegQuality = 60;
    // Largest picture decoded for a preview; a bigger one is scaled while it is read.
    static constexpr int kMaxDecodedSide = 8192;

    // The media types that get a preview (exact match).
    static bool supports(const QString& mimeType);
    // From the bytes of a whole image file.
    static std::optional<QString> generate(const QByteArray& bytes, const QString& mimeType);
    // From an image file on disk.
    static std::optional<QString> generateFromFile(const QString& path, const QString& mimeType);
    // The common step from a decoded picture.
    static std::optional<QString> generateThumbnailBase64(const QImage& image);
    // The preview's size for a picture of w by h: nothing when a side would round to 0.
    static std::optional<QSize> thumbnailSize(int w, int h);

    // Both makers, for an engine's options.
    static TossletThumbnailMaker maker();
};

} // namespace vornix::transfer
