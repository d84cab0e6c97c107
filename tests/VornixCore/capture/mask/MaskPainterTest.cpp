// Painting masks into BGRA pictures: corners, fill, card and shadow, and the asset caches.
#include "VornixCore/capture/mask/MaskPainter.h"
#include "VornixCore/capture/CapturedFrame.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "support/FramePixels.h"

#include <gtest/gtest.h>

using namespace vornix::capture;

namespace {

constexpr uint32_t kScenery = 0xFF3070B0; // what the picture shows before masking
constexpr uint32_t kGrey = 0xFFE2E2E2;
const QString kChat = QStringLiteral("org.example.Chat");

CapturedFrame scenery(int w, int h)
{
    CapturedFrame f = CapturedFrame::allocate(w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(f.data() + static_cast<size_t>(y) * f.stride());
        std::fill(row, row + w, kScenery);
    }
    return f;
}

MaskedRegion region(QRectF rect, std::vector<QRectF> fragments = {}, std::vector<QRectF> occluders = {})
{
    if (fragments.empty()) {
        fragments = {rect};
    }
    return MaskedRegion{rect, std::move(fragments), kChat, std::move(occluders)};
}

class MaskPainterTest : public ::testing::Test {
protected:
    AppIconCache icons{[](const QString&) { return QString(); }};
    int namesAsked = 0; // one per card drawn (names are drawn under the GUI application of this folder's tests)
    MaskPainter painter{icons, [this](const QString&) {
                            ++namesAsked;
                            return QStringLiteral("Chat");
                        }};

    void paint(CapturedFrame& f, const QRectF& display, const std::vector<MaskedRegion>& regions)
    {
        painter.paint(f.data(), f.stride(), f.width(), f.height(), display, regions);
    }
};

// The first and last grey column of a row (-1 when none).
std::pair<int, int> greyColumns(const CapturedFrame& f, int y)
{
    int first = -1, last = -1;
    for (int x = 0; x < f.width(); ++x) {
        if (vornix::test::pixelAt(f, x, y) == kGrey) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    return {first, last};
}

} // namespace

TEST_F(MaskPainterTest, CornerTableAndRowSpansFollowTheirRules)
{
    EXPECT_EQ(MaskPainter::cornerInsets(12), (std::vector<int>{9, 6, 5, 4, 3, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(MaskPainter::cornerInsets(0).empty());

    const std::vector<uint8_t> alpha{
        0, 0, 0, 0, 0, 0, 0, 0, // empty row
        0, 5, 5, 5, 5, 5, 0, 0, // no gap
        5, 0, 0, 5, 0, 0, 0, 5, // two gaps, the longer wins
        0, 5, 0, 0, 5, 0, 0, 5, // equal gaps: the first wins
    };
    EXPECT_EQ(MaskPainter::rowSpans(alpha, 8, 4), (std::vector<RowSpan>{
                                                      {0, -1, 0, 0},
                                                      {1, 5, 6, 6},
                                                      {0, 7, 4, 7},
                                                      {1, 7, 2, 4},
                                                  }));
}

TEST_F(MaskPainterTest, WindowAtScaleTwoGetsRoundedFillShadowAndCentredCard)
{
    // A 720x450-point display captured at 1440x900 pixels: scale 2, corner radius 24.
    CapturedFrame f = scenery(1440, 900);
    paint(f, QRectF(0, 0, 720, 450), {region(QRectF(100, 100, 400, 300))});
    // Window pixels 200..1000 x 200..800. The top row is inset by 19 pixels at both ends.
    EXPECT_EQ(greyColumns(f, 200), std::make_pair(219, 980));
    EXPECT_EQ(greyColumns(f, 500).first, 200);
    EXPECT_NE(vornix::test::pixelAt(f, 200, 200), kGrey); // the rounded corner leaves the window's corner pixel
    // The card (400x240 pixels) sits in the middle: rows 380..620, columns 400..800; its grey edge
    // matches the fill and its centre holds the icon.
    EXPECT_EQ(vornix::test::pixelAt(f, 410, 500), kGrey);
    EXPECT_NE(vornix::test::pixelAt(f, 600, 431), kGrey);
    // The shadow darkens the scenery below the window, within 44 pixels, and nothing beyond.
    const uint32_t below = vornix::test::pixelAt(f, 600, 820);
    EXPECT_NE(below, kScenery);
    EXPECT_LT(below & 0xFF, kScenery & 0xFF);
    EXPECT_EQ(vornix::test::pixelAt(f, 600, 800 + 45), kScenery);
    EXPECT_EQ(vornix::test::pixelAt(f, 200 - 45, 500), kScenery);
    // Alpha stays opaque everywhere.
    EXPECT_EQ(vornix::test::pixelAt(f, 600, 820) >> 24, 0xFFu);
}

TEST_F(MaskPainterTest, SmallWindowsLoseTheCardThenTheShadow)
{
    struct Case {
        const char* label;
        QRectF rect;
        bool card;
        bool shadow;
    };
    // Scale 1: the card is 200x120 and needs 220x140.
    const std::vector<Case> cases{
        {"room for the card", QRectF(100, 100, 220, 140), true, true},
        {"too narrow for the card", QRectF(100, 100, 219, 300), false, true},
        {"too small for a shadow", QRectF(100, 100, 40, 300), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CapturedFrame f = scenery(800, 600);
        paint(f, QRectF(0, 0, 800, 600), {region(c.rect)});
        const QRect r = c.rect.toRect();
        const QPoint centre = r.center();
        bool cardSeen = false;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left() + 12; x < r.right() - 12; ++x) {
                cardSeen = cardSeen || vornix::test::pixelAt(f, x, y) != kGrey;
            }
        }
        EXPECT_EQ(cardSeen, c.card) << centre.x();
        EXPECT_EQ(vornix::test::pixelAt(f, centre.x(), r.bottom() + 8) != kScenery, c.shadow);
    }
}

TEST_F(MaskPainterTest, OccluderThroughTheMiddleKeepsItsPixelsAndDropsTheCard)
{
    CapturedFrame f = scenery(1000, 800);
    const QRectF window(100, 100, 600, 400);
    const QRectF bar(0, 250, 1000, 100); // a window of another application across the middle
    MaskedRegion r = region(window, {QRectF(100, 100, 600, 150), QRectF(100, 350, 600, 150)}, {bar});
    paint(f, QRectF(0, 0, 1000, 800), {r});
    EXPECT_EQ(vornix::test::pixelAt(f, 400, 200), kGrey);
    EXPECT_EQ(vornix::test::pixelAt(f, 400, 400), kGrey);
    EXPECT_EQ(vornix::test::pixelAt(f, 400, 300), kScenery); // the bar is untouched (no fill, no card)
    EXPECT_EQ(vornix::test::pixelAt(f, 90, 300), kScenery);  // and the shadow does not darken it
    EXPECT_NE(vornix::test::pixelAt(f, 90, 200), kScenery);  // where it darkens beside the window
    EXPECT_EQ(vornix::test::pixelAt(f, 400, 260), kScenery);
}

TEST_F(MaskPainterTest, AssetCachesAreBoundedAndFollowTheScale)
{
    for (int i = 0; i < MaskPainter::kMaxShadowMasks; ++i) {
        ASSERT_NE(painter.shadowMask(100 + i, 100, 1.0), nullptr);
    }
    EXPECT_EQ(painter.shadowMaskCount(), 13u);
    ASSERT_NE(painter.shadowMask(500, 100, 1.0), nullptr);
    EXPECT_EQ(painter.shadowMaskCount(), 1u);
    EXPECT_EQ(painter.shadowMask(0, 100, 1.0), nullptr);
    const ShadowMask* m = painter.shadowMask(400, 240, 2.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->marginPx, 44);
    EXPECT_EQ(m->width, 488);

    CapturedFrame f = scenery(800, 600);
    paint(f, QRectF(0, 0, 800, 600), {region(QRectF(100, 100, 400, 300))});
    EXPECT_EQ(namesAsked, 1);
    EXPECT_EQ(painter.card(kChat, 1.0).width, 200);
    paint(f, QRectF(0, 0, 800, 600), {region(QRectF(100, 100, 400, 300))});
    EXPECT_EQ(namesAsked, 1) << "the card is drawn once per scale";
    // A picture of another size is another scale: both caches start over.
    CapturedFrame half = scenery(400, 300);
    paint(half, QRectF(0, 0, 800, 600), {region(QRectF(0, 0, 100, 100))});
    EXPECT_EQ(painter.shadowMaskCount(), 1u);
    const int asked = namesAsked;
    paint(f, QRectF(0, 0, 800, 600), {region(QRectF(100, 100, 400, 300))});
    EXPECT_EQ(namesAsked, asked + 1) << "back at the first scale, the card is drawn again";
}

TEST_F(MaskPainterTest, WindowCutByTheDisplayEdgeGetsCornersWhereItIsCut)
{
    CapturedFrame f = scenery(800, 600);
    // The region is already clipped to the display: its rounded corners sit at the display edge.
    paint(f, QRectF(0, 0, 800, 600), {region(QRectF(600, 400, 200, 200))});
    EXPECT_EQ(greyColumns(f, 599).second, 800 - 1 - 9);
    EXPECT_EQ(greyColumns(f, 500).second, 799);
}

// The share's masking paints on patches over what the masks reach, not on a copy of the whole
// picture: what it shows is what painting the whole picture shows, at the odd sizes of real
// screens, for a window at the display's right edge, one cut by a window above and by the bottom
// edge, and one small enough to lose its card; the captured pixels are never written.
TEST_F(MaskPainterTest, PaintingOnPatchesOverWhatTheMasksReachShowsWhatPaintingTheWholePictureShows)
{
    const QRectF display(0, 0, 1366, 768);
    const std::vector<MaskedRegion> regions{
        region(QRectF(1066, 100, 300, 400)),
        region(QRectF(101, 301, 500, 467), {QRectF(101, 301, 500, 200), QRectF(101, 501, 250, 267)},
               {QRectF(351, 501, 300, 300)}),
        region(QRectF(700, 40, 60, 50)),
    };
    for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{853, 481}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        // Every pixel its own colour, so that a pixel painted one place off shows.
        const int stride = width * 4 + 8;
        auto captured = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = captured->data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
                p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x + y);
                p[3] = 255;
            }
        }
        const std::vector<uint8_t> asCaptured = *captured;
        CapturedFrame patched = CapturedFrame::wrap(captured->data(), width, height, stride, captured);
        CapturedFrame whole = patched.copy();
        paint(whole, display, regions);

        std::vector<QRect> reached;
        for (const MaskedRegion& r : regions) {
            reached.push_back(MaskPainter::reach(width, height, display, r));
        }
        patched.detachAreas(reached);
        ASSERT_FALSE(patched.patches().empty());
        for (const FramePatch& patch : patched.patches()) {
            painter.paint(patch.data(), patch.stride(), width, height, display, regions, patch.area);
        }
        const CapturedFrame shown = patched.copy();
        EXPECT_EQ(vornix::test::pixelAt(shown, width * 1080 / 1366, height * 120 / 768), kGrey);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(vornix::test::pixelAt(shown, x, y), vornix::test::pixelAt(whole, x, y))
                    << "at " << x << "," << y;
                ASSERT_EQ(vornix::test::pixelAt(patched, x, y), vornix::test::pixelAt(whole, x, y))
                    << "at " << x << "," << y;
            }
        }
        EXPECT_EQ(*captured, asCaptured);
    }
}
