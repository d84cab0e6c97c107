#pragma once
// Cursor pictures as "cursor_update" carries them: PNG in standard Base64. Both ends hold them to
// caps: a picture of at most 256 x 256 pixels and a Base64 text of at most 192 KiB, so a peer's
// image can neither blow up in memory when decoded nor outgrow a data-channel message.
#include <QImage>
#include <QString>

#include "VornixCore/json/Decoded.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::collaboration::CursorImage {

inline constexpr int maxSide = 256;
inline constexpr qsizetype maxBase64Bytes = 192 * 1024;

// Host: premultiplied 0xAARRGGBB pixels, row-major, width x height values, as Base64 PNG.
// Nothing (and why) when the picture is empty or over the caps.
std::optional<QString> encode(const std::vector<uint32_t>& argb, int width, int height, QString* why = nullptr);

// Viewer: the picture of a peer's Base64 PNG. Refused (at "image") when the text is over its cap or
// not Base64, the data is not a PNG, its size is over the cap, or it does not decode.
json::Decoded<QImage> decode(const QString& base64);

} // namespace vornix::collaboration::CursorImage
