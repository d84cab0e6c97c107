// Where hidden windows show: rectangle subtraction, the region search and the frontmost grace.
#include "VornixCore/capture/mask/MaskRegions.h"

#include <gtest/gtest.h>

using namespace vornix::capture;
using vornix::platform::StackedWindow;

namespace {

// Checks the geometry that decides where masks go over hidden windows. The first test cuts one
// rectangle out of another, and the second runs whole window stacks through the region search,
// which reports what is left of hidden windows after the windows above are cut away. The last test
// feeds times to the frontmost grace, then passes an application id of the kind it returns into
// the same search. Expected values are plain rectangles in the coordinates of one 1440 by 900
// display, so no window system is needed.
const QRectF kDisplay(0, 0, 1440, 900);
const QString kChat = QStringLiteral("org.example.Chat");
const QString kMail = QStringLiteral("org.example.Mail");
const QString kEditor = QStringLiteral("org.example.Editor");

StackedWindow window(const QString& app, QRect bounds, bool ordinary = true)
{
    return {app, bounds, ordinary};
}

// A window whose owner cannot be told now (a frame with no client in it).
StackedWindow unknownOwner(QRect bounds)
{
    // The id is left empty, as for a window of no application. Only the flag tells the two apart,
    // and the region search treats them in opposite ways: one is masked, the other covers.
    StackedWindow w = window(QString(), bounds);
    w.ownerUnknown = true;
    return w;
}

} // namespace

TEST(MaskRegionsTest, SubtractionKeepsFullWidthBandsAndSidePiecesOfTheOverlapHeight)
{
    const QRectF f(100, 100, 400, 300);
    struct Case {
        const char* label;
        QRectF cut;
        std::vector<QRectF> expected;
    };
    // Vectors compare in order, so the pieces must come as top band, bottom band, left, right. For
    // the middle cut, the bands keep the full width of 400, while the side pieces span only y 200
    // to 300, so no two pieces overlap. The thin case overlaps by 500 - 499.5 = 0.5 and leaves the
    // rectangle whole.
    const std::vector<Case> cases{
        {"no overlap", QRectF(600, 600, 50, 50), {f}},
        {"covers the top half", QRectF(0, 0, 1000, 250), {QRectF(100, 250, 400, 150)}},
        {"in the middle",
         QRectF(200, 200, 100, 100),
         {QRectF(100, 100, 400, 100), QRectF(100, 300, 400, 100), QRectF(100, 200, 100, 100),
          QRectF(300, 200, 200, 100)}},
        {"overlap thinner than a point", QRectF(499.5, 100, 50, 300), {f}},
        {"covers it all", QRectF(0, 0, 1000, 1000), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(subtractRect(c.cut, f), c.expected);
    }
    // Neither cover is enough alone: the first reaches x = 300 and the second starts there, while
    // the rectangle runs from 100 to 500. What the first leaves must be cut again by the second.
    EXPECT_TRUE(subtractOpaqueWindows(f, {QRectF(0, 0, 300, 1000), QRectF(300, 0, 300, 1000)}).empty());
}

TEST(MaskRegionsTest, VisiblePiecesOfHiddenWindowsAreFoundFrontToBack)
{
    struct Case {
        const char* label;
        std::vector<StackedWindow> stack; // front to back
        std::vector<QRectF> extra;
        // Compared by index, so regions are expected in stack order, front window first.
        std::vector<std::pair<QString, std::vector<QRectF>>> expected; // app, fragments
    };
    // Chat and Mail are hidden in all of these cases. The width limit lies between 10 and 11: an
    // 11 wide cover at x = 100 moves the left edge to 111 and leaves 400 - 11 = 389. A hidden
    // window in front does not cut the hidden one behind it, so Mail keeps its full rectangle
    // under Chat.
    const std::vector<Case> cases{
        {"no hidden window", {window(kEditor, {0, 0, 500, 500})}, {}, {}},
        {"wholly covered", {window(kEditor, {0, 0, 800, 800}), window(kChat, {100, 100, 400, 300})}, {}, {}},
        {"half covered from the top",
         {window(kEditor, {0, 0, 800, 250}), window(kChat, {100, 100, 400, 300})},
         {},
         {{kChat, {QRectF(100, 250, 400, 150)}}}},
        {"clipped to the display",
         {window(kChat, {1300, 800, 400, 300})},
         {},
         {{kChat, {QRectF(1300, 800, 140, 100)}}}},
        {"10 points wide is ignored, also as a cover",
         {window(kEditor, {150, 100, 10, 300}), window(kChat, {100, 100, 10, 300}),
          window(kMail, {100, 100, 400, 300})},
         {},
         {{kMail, {QRectF(100, 100, 400, 300)}}}},
        {"11 points wide counts",
         {window(kEditor, {100, 100, 11, 300}), window(kMail, {100, 100, 400, 300})},
         {},
         {{kMail, {QRectF(111, 100, 389, 300)}}}},
        {"floating panels neither masked nor covering",
         {window(kEditor, {0, 0, 800, 800}, false), window(kChat, {100, 100, 50, 50}, false),
          window(kMail, {100, 100, 400, 300})},
         {},
         {{kMail, {QRectF(100, 100, 400, 300)}}}},
        {"two hidden windows overlapping are both masked",
         {window(kChat, {100, 100, 400, 300}), window(kMail, {200, 200, 400, 300})},
         {},
         {{kChat, {QRectF(100, 100, 400, 300)}}, {kMail, {QRectF(200, 200, 400, 300)}}}},
        {"this application's panel cuts every mask",
         {window(kChat, {100, 100, 400, 300})},
         {QRectF(0, 0, 1440, 200)},
         {{kChat, {QRectF(100, 200, 400, 200)}}}},
        {"a window without an application id covers",
         {window(QString(), {0, 0, 1440, 250}), window(kChat, {100, 100, 400, 300})},
         {},
         {{kChat, {QRectF(100, 250, 400, 150)}}}},
        {"a window whose owner cannot be told is masked and covers nothing",
         {unknownOwner({0, 0, 1440, 250}), window(kChat, {100, 100, 400, 300})},
         {},
         {{QString(), {QRectF(0, 0, 1440, 250)}}, {kChat, {QRectF(100, 100, 400, 300)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto regions = findHiddenWindowRegions(c.stack, {kChat, kMail}, kDisplay, c.extra);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // count.
        ASSERT_EQ(regions.size(), c.expected.size());
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].applicationId, c.expected[i].first);
            EXPECT_EQ(regions[i].fragments, c.expected[i].second);
        }
    }
    // What lay above a window is kept for its shadow, the panel first.
    const auto regions =
        findHiddenWindowRegions({window(kEditor, {0, 0, 300, 150}), window(kChat, {100, 100, 400, 300})}, {kChat},
                                kDisplay, {QRectF(1000, 0, 100, 100)});
    ASSERT_EQ(regions.size(), 1u);
    // The panel is listed although it lies far from the Chat window, so occluders are not limited
    // to rectangles that overlap it.
    EXPECT_EQ(regions[0].occluders, (std::vector<QRectF>{QRectF(1000, 0, 100, 100), QRectF(0, 0, 300, 150)}));
    EXPECT_TRUE(findHiddenWindowRegions({window(kChat, {0, 0, 400, 300})}, {kChat}, QRectF(), {}).empty());
    EXPECT_TRUE(findHiddenWindowRegions({window(kChat, {0, 0, 400, 300})}, {}, kDisplay, {}).empty());
    // Nothing hidden: nothing to mask, whoever owns a window.
    EXPECT_TRUE(findHiddenWindowRegions({unknownOwner({0, 0, 400, 300})}, {}, kDisplay, {}).empty());
}

TEST(MaskRegionsTest, LastHiddenActiveApplicationIsMaskedWholeForAMomentAfterLosingFocus)
{
    const std::set<QString> hidden{kChat};
    // One object takes the calls in time order, since the answer depends on when a hidden
    // application was last seen in front.
    FrontmostGrace grace;
    EXPECT_EQ(grace.update(kEditor, hidden, 1.0), "");    // never was in front
    EXPECT_EQ(grace.update(kChat, hidden, 2.0), "");      // in front: no grace needed
    EXPECT_EQ(grace.update(kEditor, hidden, 2.2), kChat); // just lost the front
    EXPECT_EQ(grace.update(kEditor, hidden, 2.34), kChat);
    // Counted from 2.0, the last update with Chat in front. The calls at 2.2 and 2.34 do not renew
    // the grace, or 2.36 would still fall inside it.
    EXPECT_EQ(grace.update(kEditor, hidden, 2.36), ""); // 0.35 s after the last frame in front
    FrontmostGrace fresh;
    EXPECT_EQ(fresh.update(QString(), hidden, 1.0), ""); // nothing active yet

    // Under grace the window is masked whole even under the new front window.
    const std::vector<StackedWindow> stack{window(kEditor, {0, 0, 800, 800}), window(kChat, {100, 100, 400, 300})};
    // The last argument names the application under grace. Without it this stack gives no region,
    // as in the wholly covered case above.
    const auto regions = findHiddenWindowRegions(stack, hidden, kDisplay, {}, kChat);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].fragments, (std::vector<QRectF>{QRectF(100, 100, 400, 300)}));
}
