// The host's app on a GNOME Wayland desktop (the suite's Wayland test bed): it runs there as the
// desktop's user, signs in and calls, and its windows show on the desktop's monitor.
#include "WaylandHostFixture.h"

namespace vornix::test {
namespace {

class WaylandHost : public WaylandHostFixture {};

// How many pixels of `frame` differ between two pictures of the monitor.
int changedPixels(const QImage& before, const QImage& after, const QRect& frame)
{
    int changed = 0;
    const QRect area = frame.intersected(before.rect()).intersected(after.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            changed += sameColour(before.pixel(x, y), after.pixel(x, y)) ? 0 : 1;
    return changed;
}

TEST_F(WaylandHost, TheHostsAppRunsOnTheDesktopAndCalls)
{
    const QImage empty = desktop().screenshot();
    ASSERT_FALSE(empty.isNull());
    ASSERT_NO_FATAL_FAILURE(startWaylandPair());
    ASSERT_TRUE(allAlive());

    // Ada's panel is a window of the desktop: the compositor shows it where the app put it.
    QRect panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = windowFrame(a, QStringLiteral("menuBarPanel"))).isEmpty(); }, 30000))
        << everything();
    EXPECT_TRUE(desktop().waitForScreen([&](const QImage& now) {
        return changedPixels(empty, now, panel) > panel.width() * panel.height() / 2;
    })) << panel.x()
        << "," << panel.y() << " " << panel.width() << "x" << panel.height() << "\n"
        << everything();

    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_TRUE(allAlive());
}

} // namespace
} // namespace vornix::test
