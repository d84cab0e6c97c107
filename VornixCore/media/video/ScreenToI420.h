#pragma once
// A captured screen picture (BGRA or BGRx, bytes blue, green, red, unused) to I420 in one pass
// over the source, on the caller's thread: two source rows make two luma rows and one chroma row,
// each chroma sample from the mean of its 2x2 block. BT.601 coefficients in video range (16-235,
// 16-240): what a viewer takes a decoded picture to be (VideoFrame::fromPixelBuffer), and what the
// encoders are told in the caps (`kScreenI420Colorimetry`). Integer arithmetic rounds to nearest;
// odd sizes repeat the last column and row for the chroma.
#include <cstdint>

namespace vornix::media {

inline constexpr const char* kScreenI420Colorimetry = "bt601";

struct I420Planes {
    std::uint8_t* y = nullptr;
    int yStride = 0;
    std::uint8_t* u = nullptr;
    int uStride = 0;
    std::uint8_t* v = nullptr;
    int vStride = 0;
};

// Nothing is written when a size is not positive. The chroma planes hold (width + 1) / 2 by
// (height + 1) / 2 samples.
void convertScreenToI420(const std::uint8_t* bgra, int stride, int width, int height, const I420Planes& out);

// Converts a patch (a rectangle of BGRA pixels, `patchWidth` x `patchHeight` at `x`, `y`, laid
// over a `width` x `height` picture) into that picture's planes: they then hold what converting
// the picture with the patch painted in gives. False, with nothing written, when the rectangle
// leaves the picture or does not cover whole 2x2 blocks of it (it must start on even coordinates
// and end on even ones or on the picture's edge).
bool convertScreenPatchToI420(const std::uint8_t* bgra, int stride, int x, int y, int patchWidth, int patchHeight,
                              int width, int height, const I420Planes& out);

} // namespace vornix::media
