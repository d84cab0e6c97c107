// The one-pass conversion and scaling of the software drawing path: the same colours as the
// full-size conversion, nearest sampling that picks the right source pixel at any scale, and
// bilinear sampling that blends between neighbours and stays inside odd-sized planes.
#include "VornixCore/media/video/ScaledConversion.h"
#include "VornixCore/media/video/VideoMath.h"

#include <QRect>

#include <gtest/gtest.h>

#include <vector>

using namespace vornix::media;

namespace {

struct Layout {
    VideoPixelFormat format;
    YCbCrMatrix matrix;
    bool videoRange;
};

const Layout kLayouts[] = {
    {VideoPixelFormat::nv12, YCbCrMatrix::bt709, true},  {VideoPixelFormat::nv12, YCbCrMatrix::bt601, false},
    {VideoPixelFormat::i420, YCbCrMatrix::bt601, true},  {VideoPixelFormat::i420, YCbCrMatrix::bt709, false},
    {VideoPixelFormat::bgra, YCbCrMatrix::bt601, false},
};

// A frame whose every pixel differs from its neighbours: colours sweep both axes; inside `patch`
// they are replaced by another colour.
VideoFramePtr sweepFrame(const Layout& l, int w, int h, QRect patch = {})
{
    auto frame = VideoFrame::allocate(l.format, w, h, l.videoRange, l.matrix);
    std::vector<std::uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
            if (patch.contains(x, y)) {
                p[0] = 250, p[1] = 20, p[2] = 120;
            }
        }
    }
    fillFromRGB(*frame, rgb.data(), w * 3, 3, false);
    return frame;
}

std::vector<std::uint8_t> fullSize(const VideoFrame& frame)
{
    std::vector<std::uint8_t> out(static_cast<size_t>(frame.width() * frame.height() * 4));
    convertToBGRA(frame, out.data(), frame.width() * 4);
    return out;
}

// The largest channel difference between pixel (x, y) of `a` (width wa) and (sx, sy) of `b` (width wb).
int distance(const std::vector<std::uint8_t>& a, int wa, int x, int y, const std::vector<std::uint8_t>& b, int wb,
             int sx, int sy)
{
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
        worst =
            std::max(worst, std::abs(int(a[size_t((y * wa + x) * 4 + c)]) - int(b[size_t((sy * wb + sx) * 4 + c)])));
    }
    return worst;
}

} // namespace

TEST(ScaledConversionTest, NearestPicksTheCentredSourcePixelWithTheFullSizeColours)
{
    struct Scale {
        int sw, sh, dw, dh;
    };
    // The same size, 2x up, a slight shrink (1920 → 1849 is what a viewer window does), odd sizes.
    const Scale scales[] = {{40, 24, 40, 24}, {40, 24, 80, 48}, {64, 36, 61, 34}, {33, 17, 50, 9}, {33, 17, 7, 31}};
    for (const Layout& l : kLayouts) {
        for (const Scale& s : scales) {
            const auto frame = sweepFrame(l, s.sw, s.sh);
            const auto reference = fullSize(*frame);
            std::vector<std::uint8_t> out(size_t(s.dw * s.dh * 4), 0);
            convertScaledToBGRA(*frame, out.data(), s.dw * 4, s.dw, s.dh, ScaleFilter::nearest);
            int worst = 0;
            for (int y = 0; y < s.dh; ++y) {
                for (int x = 0; x < s.dw; ++x) {
                    const int sx = std::min(s.sw - 1, int((x + 0.5) * s.sw / s.dw));
                    const int sy = std::min(s.sh - 1, int((y + 0.5) * s.sh / s.dh));
                    worst = std::max(worst, distance(out, s.dw, x, y, reference, s.sw, sx, sy));
                }
            }
            // Integer arithmetic against the float conversion: at most one step of rounding.
            EXPECT_LE(worst, 1) << "format " << int(l.format) << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x"
                                << s.dh;
        }
    }
}

TEST(ScaledConversionTest, BilinearBlendsNeighboursAndStaysInsideThePlanes)
{
    for (const Layout& l : kLayouts) {
        // A 2x1-pixel-wide step: black on the left, white on the right, grey planes otherwise.
        const int w = 4, h = 2;
        auto frame = VideoFrame::allocate(l.format, w, h, l.videoRange, l.matrix);
        std::vector<std::uint8_t> rgb(size_t(w * h * 3), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = w / 2; x < w; ++x) {
                std::fill_n(&rgb[size_t((y * w + x) * 3)], 3, std::uint8_t(255));
            }
        }
        fillFromRGB(*frame, rgb.data(), w * 3, 3, false);
        // 8x wider: the edges keep the end colours, the middle is half-way, and the ramp rises.
        const int dw = 32, dh = 3;
        std::vector<std::uint8_t> out(size_t(dw * dh * 4), 7);
        convertScaledToBGRA(*frame, out.data(), dw * 4, dw, dh, ScaleFilter::bilinear);
        const auto green = [&](int x, int y) { return int(out[size_t((y * dw + x) * 4 + 1)]); };
        for (int y = 0; y < dh; ++y) {
            EXPECT_LE(green(0, y), 2) << "format " << int(l.format);
            EXPECT_GE(green(dw - 1, y), 253) << "format " << int(l.format);
            EXPECT_NEAR(green(dw / 2, y), 128, 40) << "format " << int(l.format);
            for (int x = 1; x < dw; ++x) {
                EXPECT_GE(green(x, y), green(x - 1, y)) << "format " << int(l.format) << " at " << x;
            }
            EXPECT_EQ(out[size_t((y * dw + 5) * 4 + 3)], 255);
        }
    }
    // Odd planes, up and down: every sample stays inside (the run is clean under the sanitizers),
    // and a solid frame stays solid.
    for (const Layout& l : kLayouts) {
        auto frame = VideoFrame::allocate(l.format, 33, 17, l.videoRange, l.matrix);
        std::vector<std::uint8_t> rgb(size_t(33 * 17 * 3));
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200, rgb[i + 1] = 40, rgb[i + 2] = 90;
        }
        fillFromRGB(*frame, rgb.data(), 33 * 3, 3, false);
        for (const auto& [dw, dh] : {std::pair{71, 5}, std::pair{5, 71}, std::pair{1, 1}}) {
            std::vector<std::uint8_t> out(size_t(dw * dh * 4));
            convertScaledToBGRA(*frame, out.data(), dw * 4, dw, dh, ScaleFilter::bilinear);
            for (int i = 0; i < dw * dh; ++i) {
                EXPECT_NEAR(out[size_t(i * 4 + 2)], 200, 3);
                EXPECT_NEAR(out[size_t(i * 4 + 1)], 40, 3);
                EXPECT_NEAR(out[size_t(i * 4)], 90, 3);
            }
        }
    }
}

TEST(ScaledConversionTest, NothingIsWrittenForAnEmptyTarget)
{
    const auto frame = sweepFrame(kLayouts[0], 8, 8);
    std::vector<std::uint8_t> out(16, 9);
    convertScaledToBGRA(*frame, out.data(), 16, 0, 4, ScaleFilter::nearest);
    convertScaledToBGRA(*frame, out.data(), 16, 4, -1, ScaleFilter::bilinear);
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 9));
}

TEST(ScaledConversionTest, ChangedPartsAreConvertedAgainAndTheRestIsCopied)
{
    struct Case {
        int sw, sh, dw, dh;
        QRect patch;
    };
    const Case cases[] = {
        {64, 36, 64, 36, {10, 5, 20, 9}}, // the same size
        {64, 36, 61, 34, {33, 20, 7, 3}}, // a slight shrink
        {33, 17, 50, 40, {0, 0, 5, 5}},   // odd, enlarged, at the corner
        {33, 17, 19, 9, {31, 15, 2, 2}},  // odd, shrunk, at the far corner
        {40, 24, 40, 24, {17, 11, 1, 1}}, // one pixel
    };
    for (const Layout& l : kLayouts) {
        for (const auto filter : {ScaleFilter::nearest, ScaleFilter::bilinear}) {
            for (const Case& c : cases) {
                const auto before = sweepFrame(l, c.sw, c.sh);
                const auto after = sweepFrame(l, c.sw, c.sh, c.patch);
                const size_t bytes = size_t(c.dw * c.dh * 4);
                std::vector<std::uint8_t> previous(bytes), expected(bytes), out(bytes, 0);
                convertScaledToBGRA(*before, previous.data(), c.dw * 4, c.dw, c.dh, filter);
                convertScaledToBGRA(*after, expected.data(), c.dw * 4, c.dw, c.dh, filter);
                const auto [rx, ry, rw, rh] = convertChangedToBGRA(*after, *before, previous.data(), c.dw * 4,
                                                                   out.data(), c.dw * 4, c.dw, c.dh, filter);
                EXPECT_EQ(out, expected) << "format " << int(l.format) << " filter " << int(filter) << " " << c.sw
                                         << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
                // In place: the buffer holds the previous picture and only the changes are written.
                std::vector<std::uint8_t> inPlace = previous;
                const auto area = convertChangedToBGRA(*after, *before, inPlace.data(), c.dw * 4, inPlace.data(),
                                                       c.dw * 4, c.dw, c.dh, filter);
                EXPECT_EQ(inPlace, expected) << "in place, format " << int(l.format) << " filter " << int(filter);
                EXPECT_EQ(area, (std::array<int, 4>{rx, ry, rw, rh}));
                EXPECT_NE(previous, expected) << "the patch shows";
                // The reported area holds every pixel that changed (the window repaints only it).
                const QRect reported(rx, ry, rw, rh);
                for (int y = 0; y < c.dh; ++y) {
                    for (int x = 0; x < c.dw; ++x) {
                        if (distance(previous, c.dw, x, y, expected, c.dw, x, y) > 0) {
                            ASSERT_TRUE(reported.contains(x, y)) << "changed pixel " << x << "," << y << " outside";
                        }
                    }
                }
            }
        }
    }
}

TEST(ScaledConversionTest, UnchangedFramesAreCopiedAndOtherLayoutsConvertedWhole)
{
    for (const Layout& l : kLayouts) {
        const auto frame = sweepFrame(l, 40, 24);
        const auto same = sweepFrame(l, 40, 24);
        // Nothing changed: every byte comes from the previous picture, whatever it holds.
        std::vector<std::uint8_t> previous(size_t(30 * 20 * 4), 0x11), out(previous.size(), 0);
        const auto changed = convertChangedToBGRA(*frame, *same, previous.data(), 30 * 4, out.data(), 30 * 4, 30, 20,
                                                  ScaleFilter::nearest);
        EXPECT_EQ(out, previous) << "format " << int(l.format);
        EXPECT_EQ(changed, (std::array<int, 4>{0, 0, 0, 0}));
        // Another size before: the previous picture is not used.
        const auto smaller = sweepFrame(l, 20, 12);
        std::vector<std::uint8_t> expected(previous.size());
        convertScaledToBGRA(*frame, expected.data(), 30 * 4, 30, 20, ScaleFilter::bilinear);
        const auto whole = convertChangedToBGRA(*frame, *smaller, previous.data(), 30 * 4, out.data(), 30 * 4, 30, 20,
                                                ScaleFilter::bilinear);
        EXPECT_EQ(out, expected) << "format " << int(l.format);
        EXPECT_EQ(whole, (std::array<int, 4>{0, 0, 30, 20}));
    }
}

// The comparison reads rows several bytes at a time: a change on either side of such a step, at a
// row's first or last pixel, or in the tail of a row whose width is no multiple of the step is
// still found and converted, whether the output is the source's size or smaller.
TEST(ScaledConversionTest, AChangeAtAnyPlaceInARowIsFound)
{
    constexpr int w = 853, h = 12;
    for (const Layout& l : kLayouts) {
        for (const auto& [dw, dh] : {std::pair{w, h}, std::pair{427, 6}}) {
            for (const int x : {0, 1, 7, 8, 15, 16, 17, 423, 840, 844, 845, 851, 852}) {
                const auto before = sweepFrame(l, w, h);
                const auto after = sweepFrame(l, w, h, QRect(x, 5, 1, 1));
                std::vector<std::uint8_t> previous(size_t(dw * dh * 4)), expected(previous.size());
                convertScaledToBGRA(*before, previous.data(), dw * 4, dw, dh, ScaleFilter::nearest);
                convertScaledToBGRA(*after, expected.data(), dw * 4, dw, dh, ScaleFilter::nearest);
                std::vector<std::uint8_t> inPlace = previous;
                const auto [rx, ry, rw, rh] = convertChangedToBGRA(
                    *after, *before, inPlace.data(), dw * 4, inPlace.data(), dw * 4, dw, dh, ScaleFilter::nearest);
                EXPECT_EQ(inPlace, expected) << "format " << int(l.format) << " x " << x << " to " << dw;
                const QRect reported(rx, ry, rw, rh);
                for (int y = 0; y < dh; ++y) {
                    for (int ox = 0; ox < dw; ++ox) {
                        if (distance(previous, dw, ox, y, expected, dw, ox, y) > 0) {
                            ASSERT_TRUE(reported.contains(ox, y)) << "changed pixel " << ox << "," << y << " outside";
                        }
                    }
                }
            }
        }
    }
}
