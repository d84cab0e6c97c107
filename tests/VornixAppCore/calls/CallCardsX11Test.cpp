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

#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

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
                                             composited ? ui::EdgePixels::anyCoverage : ui::EdgePixels::centreInside));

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
