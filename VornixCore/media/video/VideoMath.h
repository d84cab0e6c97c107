#pragma once
// The video view's geometry and colour rules as pure functions, shared by the GL shaders (which
// mirror them), the software fallback and the snapshot.
#include "VornixCore/media/video/VideoFrame.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::media {

// The video's rectangle inside a target: the whole width or the whole height, centred. The whole
// target when any side is not positive.
QRectF aspectFit(const QSizeF& video, const QRectF& target);

// Whether the video is shown at close to a whole multiple of its pixel size on both axes (each
// axis's ratio rounds to a positive integer and is within a tenth of it).
bool isNearIntegerScale(const QSizeF& videoSize, const QSizeF& displaySize);

// What the YCbCr fragment shaders receive (16 bytes, in this order).
struct ColorParams {
    std::uint32_t isVideoRange = 0;
    float sharpenStrength = 0;
    float bilinearBlend = 0;
    std::uint32_t matrix = 0;
};
static_assert(sizeof(ColorParams) == 16);

// Sharpening and blend for the frame about to be drawn. The crisp mode sharpens harder and
// blends in some bilinear luma when the scale is clearly fractional.
ColorParams computeColorParams(const VideoFrame& frame, VideoFilterMode mode, const QSizeF& videoSize,
                               const QSizeF& drawableSize, std::optional<float> sharpenOverride);
ColorParams computeColorParams(VideoPixelFormat format, bool videoRange, YCbCrMatrix matrix, VideoFilterMode mode,
                               const QSizeF& videoSize, const QSizeF& drawableSize,
                               std::optional<float> sharpenOverride);

// YCbCr (each 0..1) to RGB (each clamped to 0..1) with the range and matrix rules of the shaders.
std::array<float, 3> ycbcrToRGB(float y, float cb, float cr, bool videoRange, YCbCrMatrix matrix);

// Adaptive luma sharpening on a centre sample and its four neighbours (0..1): fades out where the
// local range reaches a third and never leaves the neighbourhood's range.
float sharpenLuma(float c, float n, float e, float s, float w, float strength);

// The cursor's two triangles (x, y, u, v per vertex, 24 floats) in clip space, or empty when the
// drawable has a side that is not positive. Positions in drawable pixels, y downwards.
std::vector<float> cursorQuadVertices(const QPointF& anchor, const QSizeF& size, const QPointF& hotspot,
                                      const QSizeF& drawableSize);

// Whether the two-pass scaling route applies: YCbCr frames whose size differs from the drawable.
bool takesScalerRoute(VideoPixelFormat format, bool useScaler, int frameWidth, int frameHeight, int drawableWidth,
                      int drawableHeight);

// Converts a frame to premultiplied BGRA (alpha 255) with the frame's own range and matrix.
// dst must hold height rows of dstStride bytes (at least 4 × width).
void convertToBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride);

// Writes an NV12 or I420 frame's planes from interleaved RGB pixels (for test patterns and the
// webcam's blurred output), with the frame's own range and matrix.
void fillFromRGB(VideoFrame& frame, const std::uint8_t* rgb, int rgbStride, int bytesPerPixel, bool bgrOrder);

} // namespace vornix::media
