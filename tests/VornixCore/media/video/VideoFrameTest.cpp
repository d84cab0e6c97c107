// The view's wrapper over a received picture: a picture packed without padding, at widths and
// heights that are no multiple of four (a 1366x768 screen, the sender's 852x480 and 426x240 steps,
// odd sizes), is read where its rows lie, and copied back out unchanged.
#include "VornixCore/media/video/VideoFrame.h"
#include "VornixCore/media/WebRTCTypes.h"

#include <gtest/gtest.h>

#include <string>

using namespace vornix::media;

namespace {

// Runs one parameterised test per format and size. The test fills an allocated PixelBuffer with
// position-dependent bytes, wraps it as a VideoFrame and checks the frame's geometry and plane
// addresses against the buffer. It then converts the frame back and checks the bytes again with
// the same marker formula, so the original buffer isn't needed for that comparison.
struct Size {
    PixelFormat format;
    int width;
    int height;
};

// Chroma rows round up, so an odd height keeps its last half-covered row: 481 gives 241, and 1
// gives 1 rather than 0.
int rowsOf(const PixelBuffer& p, int plane)
{
    return plane == 0 ? p.height : (p.height + 1) / 2;
}

// Differs from its neighbours in every direction: a wrong stride or offset shows.
std::uint8_t marker(int plane, int row, int x)
{
    // The sum wraps modulo 256. As 7 is odd, values along a row repeat only after 256 bytes; plane
    // 1, row 2, byte 3 gives 71 + 26 + 21 + 1 = 119.
    return std::uint8_t(plane * 71 + row * 13 + x * 7 + 1);
}

class VideoFrameOfPixelBuffer : public ::testing::TestWithParam<Size> {};

} // namespace

TEST_P(VideoFrameOfPixelBuffer, APackedPictureIsReadWhereItsRowsLie)
{
    const Size size = GetParam();
    PixelBuffer picture = PixelBuffer::allocate(size.format, size.width, size.height);
    for (int p = 0; p < picture.planeCount(); ++p) {
        for (int r = 0; r < rowsOf(picture, p); ++r) {
            // x counts bytes up to the stride, not pixels, so interleaved planes are filled whole.
            for (int x = 0; x < picture.strides[p]; ++x) {
                picture.mutablePlane(p)[std::size_t(r) * std::size_t(picture.strides[p]) + std::size_t(x)] =
                    marker(p, r, x);
            }
        }
    }
    const auto frame = VideoFrame::fromPixelBuffer(picture);
    // Fatal, because the frame is dereferenced from here on.
    ASSERT_TRUE(frame) << "the view cannot read a packed picture of this size";
    EXPECT_EQ(frame->width(), size.width);
    EXPECT_EQ(frame->height(), size.height);
    ASSERT_EQ(frame->planeCount(), picture.planeCount());
    for (int p = 0; p < frame->planeCount(); ++p) {
        // Compares addresses, not contents: a copy holding equal bytes would fail.
        EXPECT_EQ(frame->plane(p), picture.plane(p)) << "plane " << p << " is read from its own bytes";
        EXPECT_EQ(frame->stride(p), picture.strides[p]) << "plane " << p;
        EXPECT_EQ(frame->planeHeight(p), rowsOf(picture, p)) << "plane " << p;
    }
    const PixelBuffer back = frame->toPixelBuffer();
    ASSERT_EQ(back.width, size.width);
    ASSERT_EQ(back.height, size.height);
    for (int p = 0; p < back.planeCount(); ++p) {
        for (int r = 0; r < rowsOf(back, p); ++r) {
            // Uses the copy's own stride, so padding added on the way back would be compared too
            // and fail.
            for (int x = 0; x < back.strides[p]; ++x) {
                const std::uint8_t seen = back.plane(p)[std::size_t(r) * std::size_t(back.strides[p]) + std::size_t(x)];
                ASSERT_EQ(seen, marker(p, r, x)) << "plane " << p << " row " << r << " byte " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoFrameOfPixelBuffer,
                         ::testing::Values(Size{PixelFormat::I420, 1366, 768}, Size{PixelFormat::I420, 852, 480},
                                           Size{PixelFormat::I420, 426, 240}, Size{PixelFormat::I420, 853, 481},
                                           Size{PixelFormat::I420, 1, 1}, Size{PixelFormat::NV12, 853, 481},
                                           Size{PixelFormat::BGRA, 853, 481}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                             // Googletest accepts only letters, digits and underscores here, and
                             // names must be unique, hence forms like I420_1366x768.
                             const char* format = param.param.format == PixelFormat::I420   ? "I420"
                                                  : param.param.format == PixelFormat::NV12 ? "NV12"
                                                                                            : "BGRA";
                             return std::string(format) + "_" + std::to_string(param.param.width) + "x"
                                    + std::to_string(param.param.height);
                         });
