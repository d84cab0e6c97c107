// Where the panel opens: at the tray click, kept inside the screen's free area, above the click
// when the tray sits at the bottom.
#include "VornixAppCore/shell/MenuBarController.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using vornix::shell::MenuBarController;

namespace {

struct Case {
    const char* what;
    std::optional<QPoint> click;
    QRect available;
    QPoint expected;
};

TEST(PanelGeometry, FollowsTheClickAndStaysInsideTheFreeArea)
{
    const QRect laptop(0, 0, 1280, 800);
    const QRect rightMonitor(1280, 0, 1920, 1080);
    const Case cases[] = {
        {"no click: top right corner", std::nullopt, laptop, {936, 4}},
        {"tray at the top right: kept 4 px from the edge", QPoint(1270, 10), laptop, {936, 14}},
        {"tray at the top left", QPoint(5, 10), laptop, {4, 14}},
        {"tray at the bottom: above the click", QPoint(640, 790), laptop, {470, 206}},
        {"second monitor, bottom", QPoint(3000, 1075), rightMonitor, {2830, 491}},
        {"panel taller than the room on both sides: top of the area",
         QPoint(640, 300),
         QRect(0, 0, 1280, 700),
         {470, 4}},
    };
    for (const Case& c : cases) {
        const QRect r = MenuBarController::panelGeometry(QSize(340, 580), c.click, c.available);
        EXPECT_EQ(r.topLeft(), c.expected) << c.what;
        EXPECT_EQ(r.size(), QSize(340, 580)) << c.what;
    }
}

} // namespace
