// The video view's geometry and colour rules and the frame hand-off type.
#include "VornixCore/media/video/VideoMath.h"

#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/video/VideoFrame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vornix::media;

TEST(VideoMathTest, AspectFitLetterboxesOrPillarboxes)
{
    struct Case {
        QSizeF video;
        QRectF target;
        QRectF expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {0, 0, 800, 600}, {0, 75, 800, 450}},       // wider video: full width, centred vertically
        {{1080, 1920}, {0, 0, 800, 600}, {231.25, 0, 337.5, 600}}, // taller video: full height, centred horizontally
        {{1920, 1080}, {10, 20, 1920, 1080}, {10, 20, 1920, 1080}},
        {{0, 0}, {0, 0, 640, 480}, {0, 0, 640, 480}}, // no size yet: the whole target
        {{1920, 1080}, {0, 0, 0, 480}, {0, 0, 0, 480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aspectFit(c.video, c.target), c.expected) << c.video.width() << "x" << c.video.height();
    }
}

// Within a tenth of the rounded scale (at least 1) on both axes.
TEST(VideoMathTest, NearIntegerScale)
{
    const struct {
        QSizeF video;
        QSizeF display;
        bool expected;
    } cases[] = {
        {{100, 100}, {100, 100}, true},  {{100, 100}, {109, 100}, true},  {{100, 100}, {200, 200}, true},
        {{100, 100}, {110, 100}, false}, {{100, 100}, {250, 250}, false}, {{100, 100}, {50, 50}, false},
        {{100, 100}, {100, 150}, false}, {{100, 100}, {181, 219}, true},  {{100, 100}, {178, 200}, false},
        {{0, 100}, {100, 100}, false},   {{100, 100}, {100, -1}, false},  {{100, 100}, {0, 0}, false},
        {{100, 100}, {350, 350}, false}, // 3.5 rounds to 4, 12.5 % off
        {{100, 100}, {305, 305}, true},  // scale 3, 1.7 % off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNearIntegerScale(c.video, c.display), c.expected) << c.display.width() << "x" << c.display.height();
    }
}

TEST(VideoMathTest, FilterParametersFollowTheScale)
{
    struct Case {
        VideoFilterMode mode;
        QSizeF drawable; // for a 1000x500 video
        std::optional<float> override_;
        float sharpen;
        float blend;
    };
    const Case cases[] = {
        {VideoFilterMode::crispText, {2000, 1000}, std::nullopt, 0.8f, 0.0f}, // exactly 2x
        {VideoFilterMode::crispText, {1500, 750}, std::nullopt, 1.0f, 0.15f}, // 1.5x: clearly fractional
        {VideoFilterMode::crispText, {970, 485}, std::nullopt, 0.8f, 0.0f},   // 0.97: near integer
        {VideoFilterMode::crispText, {1500, 750}, 0.0f, 0.0f, 0.15f},         // override turns sharpening off
        {VideoFilterMode::natural, {1500, 750}, std::nullopt, 0.5f, 1.0f},
        {VideoFilterMode::natural, {1500, 750}, 0.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto p = computeColorParams(VideoPixelFormat::nv12, true, YCbCrMatrix::bt709, c.mode, {1000, 500},
                                          c.drawable, c.override_);
        EXPECT_FLOAT_EQ(p.sharpenStrength, c.sharpen) << c.drawable.width();
        EXPECT_FLOAT_EQ(p.bilinearBlend, c.blend) << c.drawable.width();
        EXPECT_EQ(p.isVideoRange, 1u);
        EXPECT_EQ(p.matrix, 1u);
    }
    // Without a video size the crisp scale counts as 1 (near-integer parameters).
    const auto none = computeColorParams(VideoPixelFormat::nv12, false, YCbCrMatrix::bt601, VideoFilterMode::crispText,
                                         {0, 0}, {1234, 777}, std::nullopt);
    EXPECT_FLOAT_EQ(none.sharpenStrength, 0.8f);
    EXPECT_FLOAT_EQ(none.bilinearBlend, 0.0f);
    EXPECT_EQ(none.isVideoRange, 0u);
    EXPECT_EQ(computeColorParams(VideoPixelFormat::bgra, true, YCbCrMatrix::bt601, VideoFilterMode::natural, {1, 1},
                                 {1, 1}, std::nullopt)
                  .isVideoRange,
              0u);
}

TEST(VideoMathTest, YCbCrToRGBRangesAndMatrices)
{
    auto near = [](std::array<float, 3> got, std::array<float, 3> want) {
        for (int i = 0; i < 3; ++i) {
            if (std::abs(got[i] - want[i]) > 0.01f) {
                return false;
            }
        }
        return true;
    };
    const float n = 1.0f / 255.0f;
    EXPECT_TRUE(near(ycbcrToRGB(235 * n, 128 * n, 128 * n, true, YCbCrMatrix::bt709), {1, 1, 1}));
    EXPECT_TRUE(near(ycbcrToRGB(16 * n, 128 * n, 128 * n, true, YCbCrMatrix::bt601), {0, 0, 0}));
    EXPECT_TRUE(near(ycbcrToRGB(1.0f, 0.5f, 0.5f, false, YCbCrMatrix::bt601), {1, 1, 1}));
    // BT.709 red (video range 63, 102, 240) and BT.601 red (81, 90, 240).
    EXPECT_TRUE(near(ycbcrToRGB(63 * n, 102 * n, 240 * n, true, YCbCrMatrix::bt709), {1, 0, 0}));
    EXPECT_TRUE(near(ycbcrToRGB(81 * n, 90 * n, 240 * n, true, YCbCrMatrix::bt601), {1, 0, 0}));
    // The wrong matrix gives a visibly different colour.
    EXPECT_FALSE(near(ycbcrToRGB(63 * n, 102 * n, 240 * n, true, YCbCrMatrix::bt601), {1, 0, 0}));
    // Out-of-gamut input clamps.
    const auto c = ycbcrToRGB(1.0f, 1.0f, 1.0f, false, YCbCrMatrix::bt709);
    for (float v : c) {
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, 0.0f);
    }
}

TEST(VideoMathTest, SharpeningStaysInsideTheNeighbourhood)
{
    EXPECT_FLOAT_EQ(sharpenLuma(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f), 0.5f); // flat stays flat
    // A soft bump is raised but never beyond the neighbourhood's maximum.
    const float soft = sharpenLuma(0.55f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_GT(soft, 0.55f - 1e-6f);
    EXPECT_LE(soft, 0.55f);
    // A dip below its neighbours is deepened, clamped at the minimum.
    EXPECT_FLOAT_EQ(sharpenLuma(0.48f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f), 0.48f);
    // A range of a third or more disables sharpening.
    EXPECT_FLOAT_EQ(sharpenLuma(0.6f, 0.2f, 0.6f, 0.6f, 0.6f, 1.0f), 0.6f);
    // A middle value between strong neighbours moves towards the outside but stays in range.
    const float mid = sharpenLuma(0.5f, 0.45f, 0.45f, 0.6f, 0.6f, 2.0f);
    EXPECT_GE(mid, 0.45f);
    EXPECT_LE(mid, 0.6f);
}

TEST(VideoMathTest, CursorQuadAndRoute)
{
    const auto v = cursorQuadVertices({100, 50}, {20, 40}, {10, 10}, {200, 100});
    ASSERT_EQ(v.size(), 24u);
    // left = 90, top = 40 -> x0 = -0.1, y0 = 0.2; right = 110 -> 0.1; bottom = 80 -> -0.6.
    const float expected[24] = {-0.1f, 0.2f, 0, 0, -0.1f, -0.6f, 0, 1, 0.1f, -0.6f, 1, 1,
                                -0.1f, 0.2f, 0, 0, 0.1f,  -0.6f, 1, 1, 0.1f, 0.2f,  1, 0};
    for (int i = 0; i < 24; ++i) {
        EXPECT_NEAR(v[i], expected[i], 1e-5) << i;
    }
    EXPECT_TRUE(cursorQuadVertices({1, 1}, {1, 1}, {0, 0}, {0, 100}).empty());

    EXPECT_FALSE(takesScalerRoute(VideoPixelFormat::bgra, true, 1280, 720, 1920, 1080));
    EXPECT_FALSE(takesScalerRoute(VideoPixelFormat::nv12, true, 1920, 1080, 1920, 1080));
    EXPECT_FALSE(takesScalerRoute(VideoPixelFormat::nv12, false, 1280, 720, 1920, 1080));
    EXPECT_TRUE(takesScalerRoute(VideoPixelFormat::nv12, true, 1280, 720, 1920, 1080));
    EXPECT_TRUE(takesScalerRoute(VideoPixelFormat::i420, true, 1920, 1080, 1280, 720));
}

TEST(VideoFrameTest, ConversionRoundTripsThroughEveryLayout)
{
    ASSERT_TRUE(gst::initialize());
    // Four flat 8x8 patches; converting to YCbCr and back keeps each within a few levels.
    const std::uint8_t colours[4][3] = {{220, 30, 40}, {20, 200, 60}, {30, 40, 210}, {128, 128, 128}};
    const int w = 16, h = 16;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto& c = colours[(y / 8) * 2 + x / 8];
            std::copy(c, c + 3, &rgb[(y * w + x) * 3]);
        }
    }
    struct Layout {
        VideoPixelFormat format;
        bool videoRange;
        YCbCrMatrix matrix;
    };
    const Layout layouts[] = {{VideoPixelFormat::nv12, true, YCbCrMatrix::bt709},
                              {VideoPixelFormat::nv12, false, YCbCrMatrix::bt601},
                              {VideoPixelFormat::i420, true, YCbCrMatrix::bt601},
                              {VideoPixelFormat::i420, false, YCbCrMatrix::bt709},
                              {VideoPixelFormat::bgra, false, YCbCrMatrix::bt601}};
    for (const auto& l : layouts) {
        auto frame = VideoFrame::allocate(l.format, w, h, l.videoRange, l.matrix);
        ASSERT_TRUE(frame);
        fillFromRGB(*frame, rgb.data(), w * 3, 3, false);
        std::vector<std::uint8_t> out(w * h * 4);
        convertToBGRA(*frame, out.data(), w * 4);
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * 8 + 4, y = (q / 2) * 8 + 4;
            const std::uint8_t* p = &out[(y * w + x) * 4];
            EXPECT_NEAR(p[2], colours[q][0], 3) << "layout " << static_cast<int>(l.format) << " patch " << q;
            EXPECT_NEAR(p[1], colours[q][1], 3);
            EXPECT_NEAR(p[0], colours[q][2], 3);
            EXPECT_EQ(p[3], 255);
        }
    }
}
