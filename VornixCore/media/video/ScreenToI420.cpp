#include "VornixCore/media/video/ScreenToI420.h"

#include <algorithm>

namespace vornix::media {

namespace {

// BT.601 in video range, scaled by 256: luma takes 219/255 of the range, chroma 224/255.
constexpr int kYR = 66, kYG = 129, kYB = 25;
constexpr int kUR = -38, kUG = -74, kUB = 112;
constexpr int kVR = 112, kVG = -94, kVB = -18;

inline std::uint8_t luma(int b, int g, int r)
{
    return std::uint8_t(((kYR * r + kYG * g + kYB * b + 128) >> 8) + 16);
}

// One luma row; kept apart from the chroma so that the compiler makes vector code of it.
void lumaRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, int width)
{
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = src + 4 * x;
        y[x] = luma(p[0], p[1], p[2]);
    }
}

// One chroma row from two source rows (`below` may be `above` for the last odd row).
void chromaRow(const std::uint8_t* __restrict above, const std::uint8_t* __restrict below, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, int width)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = above + 8 * x;
        const std::uint8_t* c = below + 8 * x;
        // Sums of four samples (0..1020); the products below stay far inside an int.
        const int b = a[0] + a[4] + c[0] + c[4];
        const int g = a[1] + a[5] + c[1] + c[5];
        const int r = a[2] + a[6] + c[2] + c[6];
        u[x] = std::uint8_t(((kUR * r + kUG * g + kUB * b + 512) >> 10) + 128);
        v[x] = std::uint8_t(((kVR * r + kVG * g + kVB * b + 512) >> 10) + 128);
    }
    if (width % 2 != 0) {
        const std::uint8_t* a = above + 8 * pairs;
        const std::uint8_t* c = below + 8 * pairs;
        const int b = 2 * (a[0] + c[0]);
        const int g = 2 * (a[1] + c[1]);
        const int r = 2 * (a[2] + c[2]);
        u[pairs] = std::uint8_t(((kUR * r + kUG * g + kUB * b + 512) >> 10) + 128);
        v[pairs] = std::uint8_t(((kVR * r + kVG * g + kVB * b + 512) >> 10) + 128);
    }
}

} // namespace

void convertScreenToI420(const std::uint8_t* bgra, int stride, int width, int height, const I420Planes& out)
{
    if (width <= 0 || height <= 0 || !bgra) {
        return;
    }
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* above = bgra + std::ptrdiff_t(stride) * row;
        const std::uint8_t* below = row + 1 < height ? above + stride : above;
        lumaRow(above, out.y + std::ptrdiff_t(out.yStride) * row, width);
        if (row + 1 < height) {
            lumaRow(below, out.y + std::ptrdiff_t(out.yStride) * (row + 1), width);
        }
        chromaRow(above, below, out.u + std::ptrdiff_t(out.uStride) * (row / 2),
                  out.v + std::ptrdiff_t(out.vStride) * (row / 2), width);
    }
}

bool convertScreenPatchToI420(const std::uint8_t* bgra, int stride, int x, int y, int patchWidth, int patchHeight,
                              int width, int height, const I420Planes& out)
{
    const bool inside =
        x >= 0 && y >= 0 && patchWidth > 0 && patchHeight > 0 && x <= width - patchWidth && y <= height - patchHeight;
    const bool wholeBlocks = x % 2 == 0 && y % 2 == 0 && ((x + patchWidth) % 2 == 0 || x + patchWidth == width)
                             && ((y + patchHeight) % 2 == 0 || y + patchHeight == height);
    if (!bgra || !inside || !wholeBlocks) {
        return false;
    }
    // Its chroma blocks are the picture's own: an odd last column or row is the picture's too.
    convertScreenToI420(bgra, stride, patchWidth, patchHeight,
                        {out.y + std::ptrdiff_t(out.yStride) * y + x, out.yStride,
                         out.u + std::ptrdiff_t(out.uStride) * (y / 2) + x / 2, out.uStride,
                         out.v + std::ptrdiff_t(out.vStride) * (y / 2) + x / 2, out.vStride});
    return true;
}

} // namespace vornix::media
