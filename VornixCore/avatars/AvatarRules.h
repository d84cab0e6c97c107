#pragma once
// The pure rules of the avatar cache: which addresses may be fetched, the disk file's name, the
// scaled size, and decoding that refuses oversized pictures before it allocates them.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include "VornixCore/json/Decoded.h"

#include <optional>

class QIODevice;

namespace vornix::avatars {

// A download body above this many bytes is abandoned.
inline constexpr qint64 kMaxAvatarBytes = 5 * 1024 * 1024;
// A picture whose declared width or height is above this is not decoded.
inline constexpr int kMaxAvatarPixelSide = 4096;
// The longer side of a cached avatar, in logical pixels.
inline constexpr int kCachedAvatarSide = 128;

// The text an avatar is known by: the address as the account service's records carry it, encoded.
QString avatarKey(const QUrl& url);

// https anywhere; plain http only to a loopback host (the development service). Nothing else.
bool isAllowedAvatarURL(const QUrl& url);

// The disk file's name: the first 16 bytes of the SHA-256 of the key's UTF-8 bytes as 32 lowercase
// hexadecimal digits, no extension.
QString avatarFileName(const QString& key);

// The size after scaling down to at most `maxSide` on the longer side, rounded half away from zero;
// never enlarged.
QSize downscaledSize(QSize size, int maxSide);
QImage downscaled(const QImage& image, int maxSide);

// Decodes what `device` holds as a picture (honouring its orientation tag); nothing when it is not
// one, or when the declared size is above `maxPixelSide` on either side, checked before decoding.
std::optional<QImage> decodePicture(QIODevice* device, int maxPixelSide);

// Decodes bytes as a picture; refused when they are not one, or when the declared size is above
// `maxPixelSide` on either side.
json::Decoded<QImage> decodeAvatar(const QByteArray& bytes, int maxPixelSide = kMaxAvatarPixelSide);

// PNG bytes of the image; empty when it cannot be encoded.
QByteArray encodePNG(const QImage& image);

} // namespace vornix::avatars
