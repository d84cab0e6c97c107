#pragma once
// A frame's planes to a BGRA picture of any size in one pass, for drawing without a GPU: each
// output pixel samples the planes (nearest, or bilinear as the smooth shader samples its
// textures) and is converted with the frame's own range and matrix in integer arithmetic. The
// main thread then only copies the picture to the screen.
#include "VornixCore/media/video/VideoFrame.h"

#include <array>
#include <cstdint>

namespace vornix::media {

enum class ScaleFilter { nearest, bilinear };

// dst holds dstHeight rows of dstStride bytes (at least 4 × dstWidth); alpha is 255. Nothing is
// written when a size is not positive. The sample centres follow the GL convention: output pixel
// x looks at source position (x + 0.5) × sourceWidth / dstWidth − 0.5, clamped to the edges.
void convertScaledToBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                         ScaleFilter filter);

// The same picture, made from `previous` (the picture of `before`, made by these functions at the
// same size and filter): only the output pixels whose source samples changed are converted again,
// the rest is copied. A shared screen mostly changes in small parts. Without a previous picture,
// or when `before` differs in format, size or colour, the whole frame is converted. `previous` may
// be `dst` itself (with the same stride): the pixels that stay are then not touched. Returns the
// output pixels converted again (x, y, width, height; all zero when nothing changed).
std::array<int, 4> convertChangedToBGRA(const VideoFrame& frame, const VideoFrame& before, const std::uint8_t* previous,
                                        int previousStride, std::uint8_t* dst, int dstStride, int dstWidth,
                                        int dstHeight, ScaleFilter filter);

} // namespace vornix::media
