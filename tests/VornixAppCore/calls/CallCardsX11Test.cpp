// The call cards on a real X server: on every workspace, and shaped to their rounded corners with
// and without a compositing manager. Runs in a child process on a private
// Xvfb, once without and once with xcompmgr.
#include "Platform/OverlayWindows.h"
#include "Platform/WindowType.h"
#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/ui/WindowShape.h"
#include "support/TestUtil.h"
#include "support/X11WindowChecks.h"
#include "support/XvfbFixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

// A card that paints itself as the app's cards do: a dark rounded rectangle, drawn smooth.
class DarkCard final : public QWidget {
public:
    static constexpr QRgb fill = 0xff262626;

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(fill));
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

TEST(CallCardsX11Child, DISABLED_TheIncomingCardIsOnEveryWorkspaceAndKeepsItsCorners)
{
    const bool composited = qEnvironmentVariable("VORNIX_TEST_COMPOSITOR") == QLatin1String("1");
    ASSERT_EQ(platform::compositingManagerRunning(), composited);

    QWidget card;
    calls::makeFloating(&card, calls::FloatingKind::notification);
    EXPECT_TRUE(vornix::test::isMarkedOnEveryWorkspace(card.winId())) << "marked before its first map";
    card.resize(320, 120);
    card.show();
    ASSERT_TRUE(waitUntil([&] { return card.windowHandle() && card.windowHandle()->isExposed(); }));
    EXPECT_TRUE(vornix::test::isMarkedOnEveryWorkspace(card.winId())) << "Qt's own state kept the mark";
    // Shaped either way, so a compositor's shadow keeps to the rounded corners; blended, the shape
    // keeps the soft edge's half-covered pixels too.
    EXPECT_FALSE(card.mask().isEmpty());
    EXPECT_FALSE(card.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(card.mask().contains(QPoint(160, 60)));
    EXPECT_EQ(card.mask(), ui::roundedRegion(card.size(), 16,
                                             composited ? ui::EdgePixels::anyCoverage : ui::EdgePixels::wholeCover));

    if (!composited) {
        // What the screen shows: with nothing to blend its soft edge, every pixel the shape keeps is
        // the card's own colour, with no darker rim where the edge was half drawn.
        DarkCard dark;
        calls::makeFloating(&dark, calls::FloatingKind::notification);
        dark.setGeometry(40, 40, 320, 120);
        dark.show();
        ASSERT_TRUE(waitUntil([&] { return dark.windowHandle() && dark.windowHandle()->isExposed(); }));
        QImage shown;
        int rim = 0;
        ASSERT_TRUE(waitUntil([&] {
            shown = QGuiApplication::primaryScreen()->grabWindow(0, 40, 40, 320, 120).toImage();
            rim = 0;
            for (const QRect& band : dark.mask()) {
                for (int y = band.top(); y <= band.bottom(); ++y) {
                    for (int x = band.left(); x <= band.right(); ++x) {
                        rim += shown.pixel(x, y) != DarkCard::fill ? 1 : 0;
                    }
                }
            }
            return rim == 0;
        })) << rim
            << " pixels inside the shape are not the card's colour";
    }

    // A prompt card is not put on every workspace.
    QWidget prompt;
    calls::makeFloating(&prompt, calls::FloatingKind::prompt);
    prompt.resize(320, 120);
    prompt.show();
    ASSERT_TRUE(waitUntil([&] { return prompt.windowHandle() && prompt.windowHandle()->isExposed(); }));
    EXPECT_FALSE(vornix::test::isMarkedOnEveryWorkspace(prompt.winId()));
}

TEST(CallCardsX11Test, CardsUnderXvfbWithoutACompositor)
{
    runChildSuiteOnXvfb(QStringLiteral("CallCardsX11Child"), 1, {QStringLiteral("VORNIX_TEST_COMPOSITOR=0")});
}

TEST(CallCardsX11Test, CardsUnderXvfbWithACompositor)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) {
        GTEST_SKIP() << "xcompmgr is not installed (scripts/bootstrap installs it)";
    }
    qputenv("VORNIX_TEST_COMPOSITOR", "1"); // the private server starts with xcompmgr
    runChildSuiteOnXvfb(QStringLiteral("CallCardsX11Child"), 1, {QStringLiteral("VORNIX_TEST_COMPOSITOR=1")});
    qunsetenv("VORNIX_TEST_COMPOSITOR");
}

} // namespace
} // namespace vornix::test
