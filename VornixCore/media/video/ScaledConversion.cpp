#include "VornixCore/media/video/ScaledConversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vornix::media {

namespace {

// Samples carry 8 fractional bits (a byte value v is v × 256), so nearest and bilinear share the
// conversion below.
constexpr int kSampleBits = 8;
constexpr int kCoefficientBits = 12;
constexpr int kShift = kSampleBits + kCoefficientBits;
constexpr int kRound = 1 << (kShift - 1);

// The conversion's constants for one frame: out = Ky·(y − y0) + Kc·(c − c0), in byte units. Every
// product stays below 2^30 (samples below 2^16, coefficients below 2^14).
struct Coefficients {
    int y0, c0;
    int ky;
    int rCr, gCb, gCr, bCb;
};

Coefficients coefficientsFor(bool videoRange, YCbCrMatrix matrix)
{
    // The same rules as ycbcrToRGB: video range stretches 16..235 and 16..240, full range centres
    // chroma at 127.5.
    const double yScale = videoRange ? 255.0 / 219.0 : 1.0;
    const double cScale = videoRange ? 255.0 / 224.0 : 1.0;
    const double yOffset = videoRange ? 16.0 : 0.0;
    const double cOffset = videoRange ? 128.0 : 127.5;
    const bool bt709 = matrix == YCbCrMatrix::bt709;
    const double r = bt709 ? 1.5748 : 1.402;
    const double gb = bt709 ? 0.187324 : 0.344136;
    const double gr = bt709 ? 0.468124 : 0.714136;
    const double b = bt709 ? 1.8556 : 1.772;
    const auto fixed = [](double k) { return static_cast<int>(std::lround(k * (1 << kCoefficientBits))); };
    return {static_cast<int>(yOffset * (1 << kSampleBits)),
            static_cast<int>(cOffset * (1 << kSampleBits)),
            fixed(yScale),
            fixed(r * cScale),
            fixed(gb * cScale),
            fixed(gr * cScale),
            fixed(b * cScale)};
}

inline std::uint8_t clampByte(int v)
{
    v = (v + kRound) >> kShift;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void writePixel(std::uint8_t* out, const Coefficients& k, int y, int cb, int cr)
{
    const int luma = k.ky * (y - k.y0);
    const int u = cb - k.c0, v = cr - k.c0;
    out[0] = clampByte(luma + k.bCb * u);
    out[1] = clampByte(luma - k.gCb * u - k.gCr * v);
    out[2] = clampByte(luma + k.rCr * v);
    out[3] = 255;
}

// Where each output column or row samples a source axis of `source` samples.
struct Tap {
    int i0, i1; // the two source samples (equal for nearest)
    int w1;     // weight of i1, 0..256
};

std::vector<Tap> taps(int source, int out, ScaleFilter filter)
{
    std::vector<Tap> result(static_cast<size_t>(out));
    const double step = static_cast<double>(source) / out;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * step;
        if (filter == ScaleFilter::nearest) {
            const int s = std::clamp(static_cast<int>(centre), 0, source - 1);
            result[static_cast<size_t>(i)] = {s, s, 0};
            continue;
        }
        const double at = std::clamp(centre - 0.5, 0.0, static_cast<double>(source - 1));
        const int i0 = static_cast<int>(at);
        const int i1 = std::min(i0 + 1, source - 1);
        const int w1 = static_cast<int>(std::lround((at - i0) * 256.0));
        result[static_cast<size_t>(i)] = {i0, i1, i1 == i0 ? 0 : w1};
    }
    return result;
}

// A bilinear sample (8 fractional bits) from two rows at horizontal tap t and vertical weight wy.
inline int blend(const std::uint8_t* r0, const std::uint8_t* r1, int step, const Tap& t, int wy)
{
    const int top = r0[t.i0 * step] * (256 - t.w1) + r0[t.i1 * step] * t.w1;
    const int bottom = r1[t.i0 * step] * (256 - t.w1) + r1[t.i1 * step] * t.w1;
    return (top * (256 - wy) + bottom * wy + 128) >> 8;
}

void scaleBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dw, int dh, ScaleFilter filter)
{
    const auto xs = taps(frame.width(), dw, filter);
    const auto ys = taps(frame.height(), dh, filter);
    for (int y = 0; y < dh; ++y) {
        const Tap& ty = ys[static_cast<size_t>(y)];
        const std::uint8_t* r0 = frame.plane(0) + static_cast<std::ptrdiff_t>(ty.i0) * frame.stride(0);
        const std::uint8_t* r1 = frame.plane(0) + static_cast<std::ptrdiff_t>(ty.i1) * frame.stride(0);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < dw; ++x) {
            const Tap& tx = xs[static_cast<size_t>(x)];
            if (filter == ScaleFilter::nearest) {
                const std::uint8_t* p = r0 + 4 * tx.i0;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            } else {
                for (int c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>((blend(r0 + c, r1 + c, 4, tx, ty.w1) + 128) >> 8);
                }
            }
            out[3] = 255;
            out += 4;
        }
    }
}

} // namespace

void convertScaledToBGRA(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                         ScaleFilter filter)
{
    if (dstWidth <= 0 || dstHeight <= 0 || frame.width() <= 0 || frame.height() <= 0) {
        return;
    }
    if (frame.format() == VideoPixelFormat::bgra) {
        scaleBGRA(frame, dst, dstStride, dstWidth, dstHeight, filter);
        return;
    }
    const bool nv12 = frame.format() == VideoPixelFormat::nv12;
    const int chromaWidth = frame.planeWidth(1), chromaHeight = frame.planeHeight(1);
    const int step = nv12 ? 2 : 1;
    const std::uint8_t* cbPlane = frame.plane(1);
    const std::uint8_t* crPlane = nv12 ? frame.plane(1) + 1 : frame.plane(2);
    const int cbStride = frame.stride(1), crStride = nv12 ? frame.stride(1) : frame.stride(2);
    const Coefficients k = coefficientsFor(frame.isVideoRange(), frame.matrix());
    const auto lumaX = taps(frame.width(), dstWidth, filter);
    const auto lumaY = taps(frame.height(), dstHeight, filter);

    if (filter == ScaleFilter::nearest) {
        // The chroma of the luma sample taken, as the full-size conversion pairs them.
        for (int y = 0; y < dstHeight; ++y) {
            const int sy = lumaY[static_cast<size_t>(y)].i0;
            const std::uint8_t* luma = frame.plane(0) + static_cast<std::ptrdiff_t>(sy) * frame.stride(0);
            const std::uint8_t* cb = cbPlane + static_cast<std::ptrdiff_t>(sy / 2) * cbStride;
            const std::uint8_t* cr = crPlane + static_cast<std::ptrdiff_t>(sy / 2) * crStride;
            std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
            for (int x = 0; x < dstWidth; ++x) {
                const int sx = lumaX[static_cast<size_t>(x)].i0;
                const int ci = (sx / 2) * step;
                writePixel(out, k, luma[sx] << kSampleBits, cb[ci] << kSampleBits, cr[ci] << kSampleBits);
                out += 4;
            }
        }
        return;
    }

    // Bilinear: luma and chroma each sampled linearly on their own grids, then converted.
    const auto chromaX = taps(chromaWidth, dstWidth, filter);
    const auto chromaY = taps(chromaHeight, dstHeight, filter);
    for (int y = 0; y < dstHeight; ++y) {
        const Tap& ly = lumaY[static_cast<size_t>(y)];
        const Tap& cy = chromaY[static_cast<size_t>(y)];
        const std::uint8_t* l0 = frame.plane(0) + static_cast<std::ptrdiff_t>(ly.i0) * frame.stride(0);
        const std::uint8_t* l1 = frame.plane(0) + static_cast<std::ptrdiff_t>(ly.i1) * frame.stride(0);
        const std::uint8_t* cb0 = cbPlane + static_cast<std::ptrdiff_t>(cy.i0) * cbStride;
        const std::uint8_t* cb1 = cbPlane + static_cast<std::ptrdiff_t>(cy.i1) * cbStride;
        const std::uint8_t* cr0 = crPlane + static_cast<std::ptrdiff_t>(cy.i0) * crStride;
        const std::uint8_t* cr1 = crPlane + static_cast<std::ptrdiff_t>(cy.i1) * crStride;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < dstWidth; ++x) {
            const Tap& lx = lumaX[static_cast<size_t>(x)];
            const Tap& cx = chromaX[static_cast<size_t>(x)];
            writePixel(out, k, blend(l0, l1, 1, lx, ly.w1), blend(cb0, cb1, step, cx, cy.w1),
                       blend(cr0, cr1, step, cx, cy.w1));
            out += 4;
        }
    }
}

} // namespace vornix::media
