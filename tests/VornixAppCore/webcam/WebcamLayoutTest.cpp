// The webcam panel's geometry by tile count and layout, and the stall monitor of the peer's picture.
#include "VornixAppCore/webcam/WebcamLayout.h"
#include "VornixAppCore/webcam/RemoteFrameMonitor.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::webcam;

// Pins the panel's size arithmetic with literal numbers, then feeds the stall monitor scripted
// frame counts. The layout tests call static functions and need no window, while the monitor keeps
// state between calls, so the order of its checks matters. A tile is 400 by 225 with 24 at the
// sides and 12 between tiles, so three in a row take 24 + 3 * 400 + 2 * 12 + 24 = 1272. The
// monitor is told whether the placeholder is up and answers with cover or uncover; acting on that
// is left to the caller.
TEST(WebcamLayoutTest, SizesAndTileFramesByCountAndLayout)
{
    struct Case {
        int tiles;
        QSize sideBySide;
        QSize stacked;
        QSize maximum;
    };
    // Content sizes: the window manager's title bar is outside them.
    for (const auto& c : {Case{1, {448, 339}, {448, 576}, {448, 339}}, Case{2, {860, 339}, {448, 576}, {860, 576}},
                          Case{3, {1272, 339}, {448, 813}, {1272, 813}}}) {
        SCOPED_TRACE(c.tiles);
        EXPECT_EQ(WebcamLayout::sideBySideSize(c.tiles), c.sideBySide);
        // Stacked, a single tile gets the height of a two-tile column, 576, not the 339 of its
        // row.
        EXPECT_EQ(WebcamLayout::snapSize(c.tiles, false), c.tiles < 2 ? QSize(448, 576) : c.stacked);
        // From two tiles on, the limit pairs the row's width with the column's height, so both
        // arrangements fit inside it.
        EXPECT_EQ(WebcamLayout::maximumSize(c.tiles), c.maximum);
    }
    EXPECT_EQ(WebcamLayout::minimumSize(), QSize(448, 339));
    const auto row = WebcamLayout::tileFrames(3, true);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], QRect(24, 24, 400, 225));
    EXPECT_EQ(row[1], QRect(436, 24, 400, 225));
    EXPECT_EQ(row[2], QRect(848, 24, 400, 225));
    const auto column = WebcamLayout::tileFrames(2, false);
    EXPECT_EQ(column[1], QRect(24, 261, 400, 225));
    // Every tile fits its tile area.
    for (int tiles = 1; tiles <= 3; ++tiles) {
        for (const bool horizontal : {true, false}) {
            const QRect area(0, 0, WebcamLayout::snapSize(tiles, horizontal).width(),
                             WebcamLayout::tileAreaHeight(horizontal, tiles));
            for (const auto& frame : WebcamLayout::tileFrames(tiles, horizontal)) {
                EXPECT_TRUE(area.contains(frame)) << tiles << " tiles, horizontal " << horizontal;
            }
        }
    }
}

TEST(WebcamLayoutTest, ResizingFoldsTheTilesAtTheThresholdsAndKeepsTheCentreAndTop)
{
    // 654 is midway between one and two tiles, (448 + 860) / 2, and 1066 midway between two and
    // three, (860 + 1272) / 2. The threshold itself already means a row.
    EXPECT_FALSE(WebcamLayout::wantsSideBySide(2, 653));
    EXPECT_TRUE(WebcamLayout::wantsSideBySide(2, 654));
    EXPECT_FALSE(WebcamLayout::wantsSideBySide(3, 1065));
    EXPECT_TRUE(WebcamLayout::wantsSideBySide(3, 1066));

    // A third tile widens the panel around its centre, its top edge staying.
    const QRect two(100, 200, 860, 339);
    // The centre is 100 + 860 / 2 = 530, so the left edge lands at 530 - 1272 / 2 = -106; a
    // negative position is kept as it is.
    EXPECT_EQ(WebcamLayout::keepingCentreAndTop(two, WebcamLayout::sideBySideSize(3)), QRect(-106, 200, 1272, 339));
    EXPECT_EQ(WebcamLayout::keepingCentreAndTop(two, WebcamLayout::snapSize(2, false)), QRect(306, 200, 448, 576));
}

TEST(RemoteFrameMonitorTest, AFrozenPictureIsCoveredAfterThreeChecksAndUncoveredAfterTwoFlowing)
{
    RemoteFrameMonitor monitor;
    monitor.restart();
    std::uint64_t frames = 0;
    int coveredAt = -1;
    int uncoveredAt = -1;
    bool placeholder = false;
    // Frames flow for four checks, freeze for five, flow again.
    for (int check = 0; check < 14; ++check) {
        if (check < 4 || check >= 9) {
            frames += 15;
        }
        // The count reaches 60 at check 3, stays there through check 8 and is 75 at check 9.
        // Checks 4, 5 and 6 are the three stalled ones; 9 and 10 are the two flowing ones.
        const auto result = monitor.check(frames, placeholder);
        if (result.cover) {
            EXPECT_EQ(result.stalledChecks, 3);
            coveredAt = check;
            placeholder = true;
        }
        if (result.uncover) {
            uncoveredAt = check;
            placeholder = false;
        }
        EXPECT_EQ(result.logFrames, !(frames != 0 && check >= 4 && check < 9)) << check;
    }
    EXPECT_EQ(coveredAt, 6) << "three checks without a new frame";
    EXPECT_EQ(uncoveredAt, 10) << "two checks with new frames";
    EXPECT_FALSE(monitor.stoppedShown);
}

TEST(RemoteFrameMonitorTest, APictureThatNeverStartedIsNeverStalledAndAShownPlaceholderIsNotCoveredAgain)
{
    RemoteFrameMonitor monitor;
    for (int check = 0; check < 10; ++check) {
        const auto result = monitor.check(0, true);
        EXPECT_FALSE(result.cover);
        EXPECT_TRUE(result.logFrames);
    }
    RemoteFrameMonitor frozen;
    // A first count above zero makes the picture a started one, so the checks below do see a stall
    // and only the raised placeholder holds back the cover.
    frozen.check(30, false);
    for (int check = 0; check < 5; ++check) {
        EXPECT_FALSE(frozen.check(30, true).cover) << "the placeholder is already up";
    }
}
