// A screen picture made I420 for the encoder: drawn back by the viewer's own conversion (which
// takes decoded pictures as BT.601 video range) it shows the colours it had, for flat colours,
// odd sizes and rows with padding; and each chroma sample is its 2x2 block's mean.
#include "VornixCore/media/video/ScreenToI420.h"
#include "VornixCore/capture/CapturedFrame.h"
#include "VornixCore/media/video/ScaledConversion.h"
#include "VornixCore/media/video/VideoFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace vornix::media;

namespace {

struct Bgra {
    int b, g, r;
};

// A BGRA picture of `width` x `height` with `pad` unused bytes after each row, filled by `colour`.
std::vector<std::uint8_t> picture(int width, int height, int pad, auto&& colour)
{
    const int stride = width * 4 + pad;
    std::vector<std::uint8_t> bytes(std::size_t(stride) * std::size_t(height), 0xAB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Bgra c = colour(x, y);
            std::uint8_t* p = bytes.data() + std::size_t(stride) * std::size_t(y) + std::size_t(4 * x);
            p[0] = std::uint8_t(c.b);
            p[1] = std::uint8_t(c.g);
            p[2] = std::uint8_t(c.r);
            p[3] = 0; // BGRx: the fourth byte means nothing
        }
    }
    return bytes;
}

I420Planes planesOf(VideoFrame& frame)
{
    return {frame.mutablePlane(0), frame.stride(0),       frame.mutablePlane(1),
            frame.stride(1),       frame.mutablePlane(2), frame.stride(2)};
}

std::shared_ptr<VideoFrame> toI420(const std::uint8_t* bgra, int stride, int width, int height)
{
    auto frame = VideoFrame::allocate(VideoPixelFormat::i420, width, height, true, YCbCrMatrix::bt601);
    convertScreenToI420(bgra, stride, width, height, planesOf(*frame));
    return frame;
}

std::shared_ptr<VideoFrame> toI420(const std::vector<std::uint8_t>& bgra, int stride, int width, int height)
{
    return toI420(bgra.data(), stride, width, height);
}

// The rows of every plane, as far as the picture reaches.
void expectSamePlanes(const VideoFrame& a, const VideoFrame& b, int width, int height)
{
    const int sizes[3][2] = {{width, height}, {(width + 1) / 2, (height + 1) / 2}, {(width + 1) / 2, (height + 1) / 2}};
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < sizes[plane][1]; ++y) {
            const std::uint8_t* ra = a.plane(plane) + std::size_t(y) * std::size_t(a.stride(plane));
            const std::uint8_t* rb = b.plane(plane) + std::size_t(y) * std::size_t(b.stride(plane));
            ASSERT_EQ(std::vector<std::uint8_t>(ra, ra + sizes[plane][0]),
                      std::vector<std::uint8_t>(rb, rb + sizes[plane][0]))
                << "plane " << plane << " row " << y;
        }
    }
}

TEST(ScreenToI420, FlatColoursComeBackThroughTheViewersConversion)
{
    const Bgra colours[] = {{0, 0, 0},      {255, 255, 255}, {0, 0, 255},   {0, 255, 0},     {255, 0, 0},
                            {0, 255, 255},  {255, 0, 255},   {255, 255, 0}, {128, 128, 128}, {30, 90, 200},
                            {240, 200, 10}, {17, 133, 251},  {99, 1, 42}};
    for (const Bgra& c : colours) {
        SCOPED_TRACE(testing::Message() << "b=" << c.b << " g=" << c.g << " r=" << c.r);
        for (const auto& [width, height, pad] : {std::tuple{8, 4, 0}, std::tuple{7, 5, 12}}) {
            const auto bgra = picture(width, height, pad, [&](int, int) { return c; });
            const auto frame = toI420(bgra, width * 4 + pad, width, height);
            std::vector<std::uint8_t> back(std::size_t(width) * 4 * std::size_t(height));
            convertScaledToBGRA(*frame, back.data(), width * 4, width, height, ScaleFilter::nearest);
            for (int i = 0; i < width * height; ++i) {
                // Video range keeps 219 and 224 levels of 256: a step or two either way.
                ASSERT_NEAR(back[std::size_t(4 * i)], c.b, 3) << "pixel " << i;
                ASSERT_NEAR(back[std::size_t(4 * i + 1)], c.g, 3) << "pixel " << i;
                ASSERT_NEAR(back[std::size_t(4 * i + 2)], c.r, 3) << "pixel " << i;
            }
        }
    }
}

TEST(ScreenToI420, LumaIsPerPixelAndChromaIsTheMeanOfEachBlockUpToTheOddEdges)
{
    // Every pixel its own colour; 5 x 3 leaves a last column and a last row without a partner.
    const auto colour = [](int x, int y) {
        return Bgra{(x * 50 + y * 20) % 256, (x * 31 + y * 70) % 256, (200 - x * 40 + y * 9) % 256};
    };
    const int width = 5, height = 3, pad = 4;
    const auto bgra = picture(width, height, pad, colour);
    const auto frame = toI420(bgra, width * 4 + pad, width, height);
    const auto lumaOf = [](Bgra c) { return 16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0; };
    const auto uOf = [](double b, double g, double r) {
        return 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    };
    const auto vOf = [](double b, double g, double r) { return 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            EXPECT_NEAR(frame->plane(0)[y * frame->stride(0) + x], lumaOf(colour(x, y)), 1.0) << x << "," << y;
        }
    }
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            double b = 0, g = 0, r = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Past the edge, the last column and row stand in.
                    const Bgra c = colour(std::min(2 * cx + dx, width - 1), std::min(2 * cy + dy, height - 1));
                    b += c.b / 4.0;
                    g += c.g / 4.0;
                    r += c.r / 4.0;
                }
            }
            EXPECT_NEAR(frame->plane(1)[cy * frame->stride(1) + cx], uOf(b, g, r), 1.0) << cx << "," << cy;
            EXPECT_NEAR(frame->plane(2)[cy * frame->stride(2) + cx], vOf(b, g, r), 1.0) << cx << "," << cy;
        }
    }
}

TEST(ScreenToI420, NothingIsWrittenForAnEmptyPicture)
{
    std::vector<std::uint8_t> planes(16, 0x55);
    const std::vector<std::uint8_t> bgra(64, 0);
    for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-2, 2}}) {
        convertScreenToI420(bgra.data(), 16, width, height,
                            {planes.data(), 4, planes.data() + 8, 2, planes.data() + 12, 2});
    }
    EXPECT_EQ(planes, std::vector<std::uint8_t>(16, 0x55));
}

// What a mask or a mark paints lies on patches over the captured picture, which is never copied
// whole: laid over the converted planes, they give what converting the picture with them painted in
// gives, at the odd sizes of real screens, with patches on every edge, on odd coordinates (widened
// to whole blocks) and touching one another (merged).
TEST(ScreenToI420, PatchesLaidOverThePlanesGiveThePicturePaintedIn)
{
    using vornix::capture::CapturedFrame;
    const auto colour = [](int x, int y) { return Bgra{(x * 7 + y) % 256, (x + y * 3) % 256, (x * y) % 256}; };
    for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{853, 481}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const int pad = 12, stride = width * 4 + pad;
        auto captured = std::make_shared<std::vector<std::uint8_t>>(picture(width, height, pad, colour));
        const std::vector<std::uint8_t> asCaptured = *captured;
        CapturedFrame frame = CapturedFrame::wrap(captured->data(), width, height, stride, captured);
        frame.detachAreas({QRect(0, 0, 16, 4), QRect(width - 101, 37, 101, 60), QRect(301, height - 57, 77, 57),
                           QRect(width - 3, height - 3, 3, 3), QRect(501, 201, 40, 40), QRect(541, 241, 40, 40)});
        ASSERT_EQ(frame.patches().size(), 5u); // the last two touch at a widened corner
        int index = 0;
        for (const auto& patch : frame.patches()) {
            const QRect a = patch.area;
            EXPECT_TRUE(a.x() % 2 == 0 && a.y() % 2 == 0) << a.x() << "," << a.y();
            EXPECT_TRUE((a.x() + a.width()) % 2 == 0 || a.x() + a.width() == width) << a.width();
            EXPECT_TRUE((a.y() + a.height()) % 2 == 0 || a.y() + a.height() == height) << a.height();
            ++index;
            for (int y = 0; y < a.height(); ++y) {
                for (int x = 0; x < a.width(); ++x) {
                    std::uint8_t* p = patch.data() + std::size_t(y) * std::size_t(patch.stride()) + 4u * std::size_t(x);
                    p[0] = std::uint8_t(40 * index + x), p[1] = std::uint8_t(200 - y), p[2] = std::uint8_t(x ^ y);
                }
            }
        }
        const CapturedFrame painted = frame.copy();
        const auto expected = toI420(painted.constData(), painted.stride(), width, height);
        const auto laid = VideoFrame::allocate(VideoPixelFormat::i420, width, height, true, YCbCrMatrix::bt601);
        convertScreenToI420(frame.constData(), frame.stride(), width, height, planesOf(*laid));
        for (const auto& patch : frame.patches()) {
            ASSERT_TRUE(convertScreenPatchToI420(patch.data(), patch.stride(), patch.area.x(), patch.area.y(),
                                                 patch.area.width(), patch.area.height(), width, height,
                                                 planesOf(*laid)));
        }
        expectSamePlanes(*expected, *laid, width, height);
        EXPECT_EQ(*captured, asCaptured); // the capture's pixels are never written
    }
}

TEST(ScreenToI420, APatchOffWholeBlocksOrOffThePictureIsRefusedAndWritesNothing)
{
    const int width = 853, height = 481;
    const auto patch = picture(8, 8, 0, [](int, int) { return Bgra{255, 255, 255}; });
    auto frame = VideoFrame::allocate(VideoPixelFormat::i420, width, height, true, YCbCrMatrix::bt601);
    convertScreenToI420(picture(width, height, 0,
                                [](int, int) {
                                    return Bgra{0, 0, 0};
                                })
                            .data(),
                        width * 4, width, height, planesOf(*frame));
    const auto before = toI420(picture(width, height, 0,
                                       [](int, int) {
                                           return Bgra{0, 0, 0};
                                       }),
                               width * 4, width, height);
    for (const auto& [x, y, w, h] : {std::tuple{1, 0, 8, 8}, std::tuple{0, 3, 8, 8}, std::tuple{0, 0, 7, 8},
                                     std::tuple{0, 0, 8, 5}, std::tuple{width - 6, 0, 8, 8}, std::tuple{-2, 0, 8, 8},
                                     std::tuple{0, height - 4, 8, 8}, std::tuple{0, 0, 0, 8}}) {
        EXPECT_FALSE(convertScreenPatchToI420(patch.data(), 32, x, y, w, h, width, height, planesOf(*frame)))
            << x << "," << y << " " << w << "x" << h;
    }
    expectSamePlanes(*before, *frame, width, height);
}

} // namespace
