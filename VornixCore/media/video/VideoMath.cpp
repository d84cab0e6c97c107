/*
 * Works out where a video lands in its target, which sharpening and range settings go with it, and
 * how pixels pass between YCbCr and RGB. computeColorParams uses aspectFit to find the display
 * scale; convertToBGRA runs ycbcrToRGB on each pixel of a YCbCr frame, and fillFromRGB goes the
 * other way. Nothing is remembered between calls, so results depend on the arguments alone. In the
 * frame conversions colours are floats from 0 to 1 and turn back into bytes through toByte.
 */
#include "VornixCore/media/video/VideoMath.h"

#include <algorithm>
#include <cmath>

namespace vornix::media {

// Compares the two aspect ratios to find the side that limits the picture. A 1920x1080 video in a
// 1000x1000 target has ratio 1.78 against 1, so the width is filled, the height becomes 562.5 and
// the top edge moves down by 218.75.
QRectF aspectFit(const QSizeF& video, const QRectF& target)
{
    const double vw = video.width(), vh = video.height(), tw = target.width(), th = target.height();
    // Leaving here also keeps a zero height out of the divisions below.
    if (vw <= 0 || vh <= 0 || tw <= 0 || th <= 0) {
        return target;
    }
    const double a = vw / vh;
    if (tw / th < a) {
        const double h = tw / a;
        return {target.x(), target.y() + (th - h) / 2, tw, h};
    }
    // The target is at least as wide in proportion as the video: 640x480 in 1920x1080 becomes 1440
    // wide with 240 free on each side. Equal ratios land here too and leave no bars.
    const double w = a * th;
    return {target.x() + (tw - w) / 2, target.y(), w, th};
}

bool isNearIntegerScale(const QSizeF& videoSize, const QSizeF& displaySize)
{
    if (videoSize.width() <= 0 || videoSize.height() <= 0 || displaySize.width() <= 0 || displaySize.height() <= 0) {
        return false;
    }
    for (const double ratio : {displaySize.width() / videoSize.width(), displaySize.height() / videoSize.height()}) {
        // A ratio below a half rounds to 0 and is rejected. The tolerance grows with the multiple:
        // 2.15 passes, being 0.15 away with 0.2 allowed, while 1.15 fails with only 0.1 allowed.
        const double rounded = std::round(ratio);
        if (rounded <= 0 || std::abs(ratio - rounded) >= rounded * 0.1) {
            return false;
        }
    }
    return true;
}

ColorParams computeColorParams(VideoPixelFormat format, bool videoRange, YCbCrMatrix matrix, VideoFilterMode mode,
                               const QSizeF& videoSize, const QSizeF& drawableSize,
                               std::optional<float> sharpenOverride)
{
    ColorParams p;
    // BGRA pixels are already RGB, so range expansion stays off whatever the caller passed.
    p.isVideoRange = (format != VideoPixelFormat::bgra && videoRange) ? 1u : 0u;
    p.matrix = static_cast<std::uint32_t>(matrix);
    // This mode ignores both sizes. In either mode the override replaces only the sharpening
    // strength, never the blend.
    if (mode == VideoFilterMode::natural) {
        p.sharpenStrength = sharpenOverride.value_or(0.5f);
        p.bilinearBlend = 1.0f;
        return p;
    }
    const QRectF fit = aspectFit(videoSize, QRectF(QPointF(0, 0), drawableSize));
    // The fit keeps the aspect of a non-empty video, so the width ratio stands for both axes.
    // 1280x720 drawn at 1920x1080 gives 1.5, whose fraction 0.5 takes the fractional branch.
    // Scales within 0.05 of a whole number on either side, such as 1.97 or 2.03, count as whole.
    const double scale = videoSize.width() > 0 ? fit.width() / videoSize.width() : 1.0;
    const double frac = scale - std::floor(scale);
    if (frac > 0.05 && frac < 0.95) {
        p.sharpenStrength = sharpenOverride.value_or(1.0f);
        p.bilinearBlend = 0.15f;
    } else {
        p.sharpenStrength = sharpenOverride.value_or(0.8f);
        p.bilinearBlend = 0.0f;
    }
    return p;
}

ColorParams computeColorParams(const VideoFrame& frame, VideoFilterMode mode, const QSizeF& videoSize,
                               const QSizeF& drawableSize, std::optional<float> sharpenOverride)
{
    return computeColorParams(frame.format(), frame.isVideoRange(), frame.matrix(), mode, videoSize, drawableSize,
                              sharpenOverride);
}

std::array<float, 3> ycbcrToRGB(float y, float cb, float cr, bool videoRange, YCbCrMatrix matrix)
{
    // Undoes the 16..235 luma and 16..240 chroma coding: luma byte 16 becomes 0, 235 becomes 1,
    // and chroma byte 128 becomes (128 - 16) / 224 - 0.5 = 0. Either branch leaves chroma centred
    // on zero, which the matrix below needs.
    if (videoRange) {
        y = (y - 16.0f / 255.0f) * (255.0f / 219.0f);
        cb = (cb - 16.0f / 255.0f) * (255.0f / 224.0f) - 0.5f;
        cr = (cr - 16.0f / 255.0f) * (255.0f / 224.0f) - 0.5f;
    } else {
        cb -= 0.5f;
        cr -= 0.5f;
    }
    float r, g, b;
    // The red and blue factors are 2 * (1 - kr) and 2 * (1 - kb) for the weights in fillFromRGB,
    // for example 2 * (1 - 0.299) = 1.402. Change them together, or a picture converted both ways
    // shifts in colour.
    if (matrix == YCbCrMatrix::bt709) {
        r = y + 1.5748f * cr;
        g = y - 0.187324f * cb - 0.468124f * cr;
        b = y + 1.8556f * cb;
    } else {
        r = y + 1.402f * cr;
        g = y - 0.344136f * cb - 0.714136f * cr;
        b = y + 1.772f * cb;
    }
    // Some YCbCr triples lie outside the RGB cube, and toByte depends on this clamp.
    return {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f)};
}

// Pushes the centre away from its neighbours' average. With c 0.5, one neighbour 0.6 and three at
// 0.4, the range is 0.2, adapt is 0.4 and the average 0.45, so strength 1 gives 0.52.
float sharpenLuma(float c, float n, float e, float s, float w, float strength)
{
    const float mn = std::min({n, e, s, w, c});
    const float mx = std::max({n, e, s, w, c});
    const float adapt = std::clamp(1.0f - (mx - mn) * 3.0f, 0.0f, 1.0f);
    const float avg = (n + e + s + w) * 0.25f;
    // The clamp prevents halos: a centre that is already the brightest or darkest of the five
    // cannot be pushed further out.
    return std::clamp(c + (c - avg) * strength * adapt, mn, mx);
}

// Maps pixels to clip space, flipping y because clip space points up. In a 200x100 drawable, a
// 20x20 cursor at (50, 50) with hotspot (0, 0) spans x from -0.5 to -0.3 and y from 0 down to
// -0.4.
std::vector<float> cursorQuadVertices(const QPointF& anchor, const QSizeF& size, const QPointF& hotspot,
                                      const QSizeF& drawableSize)
{
    const float dw = static_cast<float>(drawableSize.width());
    const float dh = static_cast<float>(drawableSize.height());
    if (dw <= 0 || dh <= 0) {
        return {};
    }
    const float left = static_cast<float>(anchor.x() - hotspot.x());
    const float top = static_cast<float>(anchor.y() - hotspot.y());
    const float x0 = 2 * left / dw - 1;
    const float x1 = 2 * (left + static_cast<float>(size.width())) / dw - 1;
    const float y0 = 1 - 2 * top / dh;
    const float y1 = 1 - 2 * (top + static_cast<float>(size.height())) / dh;
    // The triangles are top-left, bottom-left, bottom-right and top-left, bottom-right, top-right;
    // v is 0 at the top edge.
    return {x0, y0, 0, 0, x0, y1, 0, 1, x1, y1, 1, 1, x0, y0, 0, 0, x1, y1, 1, 1, x1, y0, 1, 0};
}

bool takesScalerRoute(VideoPixelFormat format, bool useScaler, int frameWidth, int frameHeight, int drawableWidth,
                      int drawableHeight)
{
    return format != VideoPixelFormat::bgra && useScaler
           && (frameWidth != drawableWidth || frameHeight != drawableHeight) && frameWidth > 0 && drawableWidth > 0;
}

namespace {
// The value must lie in 0..1, since the cast would wrap anything larger or negative. Rounding
// rather than truncating lets a byte divided by 255 come back unchanged.
inline std::uint8_t toByte(float v)
{
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// 256-entry tables would be faster; the fallback path only needs to be right and reasonably quick.
struct ChromaRow {
    // For NV12 both pointers enter the same interleaved plane one byte apart; for I420 they enter
    // separate planes.
    const std::uint8_t* cb;
    const std::uint8_t* cr;
    int step; // bytes between successive chroma samples
};
} // namespace

void convertToBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride)
{
    const int w = frame.width(), h = frame.height();
    if (frame.format() == VideoPixelFormat::bgra) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = frame.plane(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
            std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
            for (int x = 0; x < w; ++x) {
                out[4 * x] = src[4 * x];
                out[4 * x + 1] = src[4 * x + 1];
                out[4 * x + 2] = src[4 * x + 2];
                // The fourth byte of a BGRx source is padding, so it is overwritten rather than
                // copied.
                out[4 * x + 3] = 255;
            }
        }
        return;
    }
    const bool videoRange = frame.isVideoRange();
    const YCbCrMatrix matrix = frame.matrix();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* luma = frame.plane(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
        ChromaRow row{};
        if (frame.format() == VideoPixelFormat::nv12) {
            const std::uint8_t* c = frame.plane(1) + static_cast<std::ptrdiff_t>(y / 2) * frame.stride(1);
            row = {c, c + 1, 2};
        } else {
            row = {frame.plane(1) + static_cast<std::ptrdiff_t>(y / 2) * frame.stride(1),
                   frame.plane(2) + static_cast<std::ptrdiff_t>(y / 2) * frame.stride(2), 1};
        }
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < w; ++x) {
            // Each chroma sample covers a 2x2 block without interpolation. Pixel x = 5 uses sample
            // 2, which is byte offset 4 in NV12 and 2 in I420.
            const int ci = (x / 2) * row.step;
            const auto rgb = ycbcrToRGB(luma[x] / 255.0f, row.cb[ci] / 255.0f, row.cr[ci] / 255.0f, videoRange, matrix);
            out[4 * x] = toByte(rgb[2]);
            out[4 * x + 1] = toByte(rgb[1]);
            out[4 * x + 2] = toByte(rgb[0]);
            out[4 * x + 3] = 255;
        }
    }
}

// Needs a frame with writable planes, and source rows for its full width and height. A BGRA frame
// is filled as well, by a direct copy with opaque alpha.
void fillFromRGB(VideoFrame& frame, const std::uint8_t* rgb, int rgbStride, int bytesPerPixel, bool bgrOrder)
{
    const int w = frame.width(), h = frame.height();
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p =
            rgb + static_cast<std::ptrdiff_t>(y) * rgbStride + static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
        const float r = (bgrOrder ? p[2] : p[0]) / 255.0f;
        const float g = p[1] / 255.0f;
        const float b = (bgrOrder ? p[0] : p[2]) / 255.0f;
        return std::array<float, 3>{r, g, b};
    };
    if (frame.format() == VideoPixelFormat::bgra) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = frame.mutablePlane(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
            for (int x = 0; x < w; ++x) {
                const auto c = pixel(x, y);
                out[4 * x] = toByte(c[2]);
                out[4 * x + 1] = toByte(c[1]);
                out[4 * x + 2] = toByte(c[0]);
                out[4 * x + 3] = 255;
            }
        }
        return;
    }
    const bool bt709 = frame.matrix() == YCbCrMatrix::bt709;
    const float kr = bt709 ? 0.2126f : 0.299f;
    const float kb = bt709 ? 0.0722f : 0.114f;
    // Taking green as the remainder makes the weights sum to 1, so grey input keeps its level as
    // luma and gets neutral chroma.
    const float kg = 1 - kr - kb;
    const bool videoRange = frame.isVideoRange();
    // In video range, black encodes to byte 16 and white to 235; neutral chroma encodes to 128.
    auto encodeY = [&](float yv) { return videoRange ? 16.0f / 255 + yv * 219.0f / 255 : yv; };
    auto encodeC = [&](float cv) { return videoRange ? 16.0f / 255 + (cv + 0.5f) * 224.0f / 255 : cv + 0.5f; };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* luma = frame.mutablePlane(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
        for (int x = 0; x < w; ++x) {
            const auto c = pixel(x, y);
            luma[x] = toByte(std::clamp(encodeY(kr * c[0] + kg * c[1] + kb * c[2]), 0.0f, 1.0f));
        }
    }
    // Rounding up gives odd sizes a last chroma column or row: width 5 has 3 columns, matching the
    // x / 2 lookup in convertToBGRA.
    for (int y = 0; y < (h + 1) / 2; ++y) {
        for (int x = 0; x < (w + 1) / 2; ++x) {
            // Average the 2x2 block's RGB, then encode its chroma.
            float r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // At an odd edge the last pixel is repeated instead of reading past the
                    // picture, so n is 4 for every block.
                    const int px = std::min(2 * x + dx, w - 1), py = std::min(2 * y + dy, h - 1);
                    const auto c = pixel(px, py);
                    r += c[0];
                    g += c[1];
                    b += c[2];
                    ++n;
                }
            }
            r /= n;
            g /= n;
            b /= n;
            const float yv = kr * r + kg * g + kb * b;
            // The divisors scale chroma to -0.5..0.5. Pure blue under BT.601 has luma 0.114,
            // giving 0.886 / 1.772 = 0.5.
            const float cb = (b - yv) / (2 * (1 - kb));
            const float cr = (r - yv) / (2 * (1 - kr));
            const std::uint8_t cbByte = toByte(std::clamp(encodeC(cb), 0.0f, 1.0f));
            const std::uint8_t crByte = toByte(std::clamp(encodeC(cr), 0.0f, 1.0f));
            if (frame.format() == VideoPixelFormat::nv12) {
                std::uint8_t* c = frame.mutablePlane(1) + static_cast<std::ptrdiff_t>(y) * frame.stride(1);
                c[2 * x] = cbByte;
                c[2 * x + 1] = crByte;
            } else {
                frame.mutablePlane(1)[static_cast<std::ptrdiff_t>(y) * frame.stride(1) + x] = cbByte;
                frame.mutablePlane(2)[static_cast<std::ptrdiff_t>(y) * frame.stride(2) + x] = crByte;
            }
        }
    }
}

} // namespace vornix::media
