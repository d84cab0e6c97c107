// Reading the portal's dialog off pictures of the monitor (support/PortalDialog.h), on pictures the
// Wayland test bed took of its states (cut to the dialog and a margin of the desktop around it).
#include "support/PortalDialog.h"

#include <QImage>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

QImage dialogPicture(const QString& name)
{
    return QImage(qEnvironmentVariable("VORNIX_SOURCE_DIR") + QStringLiteral("/tests/wayland/dialogs/") + name)
        .convertToFormat(QImage::Format_RGB32);
}

struct DialogCase {
    const char* picture;
    bool shareEnabled;
    bool tabs;
    bool windowTab;
    int rows; // of the first box
    int boxes;
    int remember; // -1 none, 0 unticked, 1 ticked
    int switchOn; // of the last box: -1 not asked, 0 off, 1 on
};

class PortalDialogLayoutTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(PortalDialogLayoutTest, FindsTheDialogsParts)
{
    const DialogCase& c = GetParam();
    const QImage screen = dialogPicture(QString::fromLatin1(c.picture));
    ASSERT_FALSE(screen.isNull()) << c.picture;
    const auto d = findPortalDialog(screen);
    ASSERT_TRUE(d.has_value()) << c.picture;
    // The dialog is 516 px wide, centred in the picture's cut, its header bar 46 px high.
    EXPECT_NEAR(d->frame.left(), 22, 2);
    EXPECT_NEAR(d->frame.width(), 516, 4);
    EXPECT_NEAR(d->header.height(), 46, 2);
    EXPECT_NEAR(d->frame.height(), 297, 4);
    EXPECT_LT(d->cancel.right(), d->frame.left() + 100);
    EXPECT_GT(d->share.left(), d->frame.right() - 100);
    EXPECT_TRUE(d->header.contains(d->cancel) && d->header.contains(d->share));
    EXPECT_EQ(d->shareEnabled, c.shareEnabled);
    EXPECT_EQ(!d->windowTab.isEmpty(), c.tabs);
    if (c.tabs) {
        EXPECT_LT(d->windowTab.right(), d->screenTab.left());
        EXPECT_EQ(d->windowTabSelected, c.windowTab);
    }
    EXPECT_EQ(static_cast<int>(d->rows.size()), c.rows);
    EXPECT_EQ(static_cast<int>(d->boxes.size()), c.boxes);
    for (const QRect& row : d->rows) {
        EXPECT_TRUE(d->boxes.front().contains(row));
        EXPECT_NEAR(row.height(), 50, 6);
    }
    EXPECT_EQ(d->remember.isEmpty() ? -1 : d->rememberTicked ? 1 : 0, c.remember);
    if (c.remember >= 0) {
        EXPECT_NEAR(d->remember.width(), 20, 3);
    }
    if (c.switchOn >= 0) {
        EXPECT_EQ(PortalDialogLayout::switchOn(screen, d->boxes.back()) ? 1 : 0, c.switchOn);
    }
}

INSTANTIATE_TEST_SUITE_P(States, PortalDialogLayoutTest,
                         ::testing::Values(
                             // A screen cast's first dialog: nothing picked yet, "Remember this selection" ticked.
                             DialogCase{"screen-cast.png", false, false, false, 1, 1, 1, -1},
                             // Its monitor picked (the row under the pointer): Share turns blue.
                             DialogCase{"screen-cast-picked.png", true, false, false, 1, 1, 1, -1},
                             // A remote desktop's dialog: both sources offered, the screen's tab with its monitor
                             // picked, then the "Allow remote interaction" switch, off.
                             DialogCase{"remote-desktop.png", true, true, false, 1, 2, -1, 0},
                             // Its window tab under bare mutter: no window listed, only the switch's box.
                             DialogCase{"remote-desktop-window-tab.png", false, true, true, 1, 1, -1, 0}));

TEST(PortalDialogLayout, NoDialogOnADesktopWithoutOne)
{
    QImage screen(800, 600, QImage::Format_RGB32);
    screen.fill(qRgb(23, 64, 105));
    EXPECT_FALSE(findPortalDialog(screen).has_value());
    // A window of the header's grey alone, without the dialog's body and buttons, is not it.
    for (int y = 100; y < 300; ++y)
        for (int x = 100; x < 500; ++x)
            screen.setPixel(x, y, qRgb(235, 235, 235));
    EXPECT_FALSE(findPortalDialog(screen).has_value());
}

} // namespace
} // namespace vornix::test
