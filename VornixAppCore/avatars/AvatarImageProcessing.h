#pragma once
// Preparing a profile photo for upload: the centred square, scaled down (never up), optionally
// mirrored, re-encoded as JPEG from a fresh picture so nothing of the original file (location,
// camera, comments) goes with it.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace vornix::avatars {

std::optional<QByteArray> squareJPEG(const QImage& image, int maxSide, bool mirrored, double quality);

// Reads a photo the user picked, turned upright by its orientation tag; nothing when the file is
// not a picture or declares more than `maxPixelSide` pixels on a side.
std::optional<QImage> loadPhoto(const QString& path, int maxPixelSide = 12000);
std::optional<QImage> loadPhoto(const QByteArray& bytes, int maxPixelSide = 12000);

} // namespace vornix::avatars
