#pragma once
// End-to-end runs with the host on a GNOME Wayland desktop: the suite's Wayland test bed
// (support/WaylandDesktop.h, started once per suite) is Ada's desktop, while Ben's viewer stays on
// an Xvfb of his own, as in every end-to-end run. Ada's app runs there as the desktop's user, with
// the desktop's session bus (the portals, and a keyring on it) and runtime folder; Qt's platform is
// the app's own choice. The harness of the desktop (desktop()) sees its monitor, moves its pointer,
// types, opens Wayland-native test windows and answers the portal's dialogs.
//
//   class MyTest : public WaylandHostFixture {};
//   TEST_F(MyTest, X) {
//       ASSERT_NO_FATAL_FAILURE(startWaylandPair());          // both signed in, each listing the other
//       auto window = desktop().openWindow({200, 150, 400, 300}, 0xd02020);
//       ...
//       ASSERT_TRUE(desktop().answerPortalDialog({.remember = true})) << desktop().error().toStdString();
//   }
//
// A suite that shares a single window needs the desktop's shell (only it lists windows to the portal):
//   static void SetUpTestSuite() { E2EFixture::SetUpTestSuite(); WaylandDesktop::startSuite({.shell = true}); }
// Its top bar takes the monitor's first 32 rows: keep test windows below them.
#include "E2EFixture.h"
#include "support/WaylandDesktop.h"

namespace vornix::test {

class WaylandHostFixture : public E2EFixture {
protected:
    static void SetUpTestSuite()
    {
        E2EFixture::SetUpTestSuite();
        WaylandDesktop::startSuite();
    }
    static void TearDownTestSuite()
    {
        WaylandDesktop::stopSuite();
        E2EFixture::TearDownTestSuite();
    }

    void SetUp() override
    {
        E2EFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (WaylandDesktop::suite() == nullptr
            && WaylandDesktop::suiteProblem().startsWith(QLatin1String("not installed")))
            GTEST_SKIP() << WaylandDesktop::suiteProblem().toStdString();
        ASSERT_NE(WaylandDesktop::suite(), nullptr) << WaylandDesktop::suiteProblem().toStdString();
        a.wayland = WaylandDesktop::suite();
    }

    static WaylandDesktop& desktop() { return *WaylandDesktop::suite(); }

    // Ada on the Wayland desktop and Ben on his own Xvfb, both signed in by code, each listing the other.
    void startWaylandPair()
    {
        ASSERT_NO_FATAL_FAILURE(launchApp(a, QStringLiteral("ada"), desktop().x11Display()));
        ASSERT_NO_FATAL_FAILURE(launchApp(b, QStringLiteral("ben"), benScreen->displayName()));
        ASSERT_NO_FATAL_FAILURE(signInByCode(a, QStringLiteral("ada@vornix.test")));
        ASSERT_NO_FATAL_FAILURE(signInByCode(b, QStringLiteral("ben@vornix.test")));
        ASSERT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 30000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << everything();
    }

    // Everything the apps printed, then the desktop's own log.
    std::string everything() override
    {
        std::string out = E2EFixture::everything();
        if (WaylandDesktop::suite() != nullptr)
            out += "\nWayland desktop:\n" + desktop().log().toStdString();
        return out;
    }
};

} // namespace vornix::test
