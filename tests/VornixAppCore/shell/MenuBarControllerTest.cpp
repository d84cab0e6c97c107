// Where the panel opens (under the tray icon where the tray says where it is, else hanging from the
// clicked screen's edge at the click, kept inside the free area) and when it opens by itself (the
// first sign-in of a run), and which clicks in the application's own windows close it.
#include "VornixAppCore/shell/MenuBarController.h"
#include "VornixAppCore/shell/MenuBarPanel.h"
#include "VornixAppCore/shell/PanelPlacement.h"
#include "VornixCore/api/AuthState.h"

#include "support/QtPrinters.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

using vornix::shell::MenuBarController;
using vornix::shell::ScreenArea;
namespace placement = vornix::shell::PanelPlacement;

namespace {

// A laptop with a top bar (28 px) and, to its right, a monitor with a bottom taskbar (40 px).
const std::vector<ScreenArea> kScreens{
    {QRect(0, 0, 1280, 800), QRect(0, 28, 1280, 772)},
    {QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040)},
};

TEST(PanelPlacement, TheAnchorIsTheIconOnItsScreenElseMadeUpAtTheClick)
{
    const QRect icon(1200, 2, 24, 24); // the tray icon on the laptop's top bar
    struct Case {
        const char* what;
        std::optional<QRect> item;
        std::optional<QPoint> click;
        std::optional<QRect> anchor;
    };
    const Case cases[] = {
        {"no click: the icon", icon, std::nullopt, icon},
        {"no click, no icon: nothing", std::nullopt, std::nullopt, std::nullopt},
        {"a click on the icon's screen: the icon", icon, QPoint(1210, 10), icon},
        {"a click on another screen: made up there, from the taskbar up", icon, QPoint(3000, 1060),
         QRect(2988, 1040, 24, 40)},
        {"no icon, a click at the top: hangs from the top bar", std::nullopt, QPoint(640, 10), QRect(629, 0, 22, 28)},
        {"the very last row of a screen still counts", std::nullopt, QPoint(640, 800), QRect(629, 776, 22, 24)},
        {"a click outside every screen: the icon", icon, QPoint(9000, 10), icon},
        {"no panel at the top: a band of 24 px", std::nullopt, QPoint(2000, 5), QRect(1989, 0, 22, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(placement::anchor(c.item, c.click, kScreens), c.anchor);
    }
    EXPECT_EQ(placement::anchor(std::nullopt, QPoint(5, 5), {}), std::nullopt) << "no screens";
}

TEST(PanelPlacement, ThePanelHangsAwayFromItsEdgeCentredAndInsideTheFreeArea)
{
    const QSize size(340, 480);
    struct Case {
        const char* what;
        QRect anchor;
        QPoint expected;
    };
    const Case cases[] = {
        {"under an icon in the top bar: below the bar, 4 px from the edge", QRect(1200, 2, 24, 24), {936, 32}},
        {"under an icon at the top left", QRect(3, 2, 24, 24), {4, 32}},
        {"centred under a click in the middle", QRect(629, 0, 22, 28), {470, 32}},
        {"above the taskbar", QRect(2988, 1040, 24, 40), {2830, 556}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect r = placement::place(size, c.anchor, kScreens);
        EXPECT_EQ(r.topLeft(), c.expected);
        EXPECT_EQ(r.size(), size);
    }
    EXPECT_EQ(placement::corner(size, QRect(0, 28, 1280, 772)).topLeft(), QPoint(936, 32));
    // A tray that reports no rectangle, or one on no screen, has no placed icon.
    EXPECT_EQ(placement::placedItemRect(QRect(), kScreens), std::nullopt);
    EXPECT_EQ(placement::placedItemRect(QRect(-500, -500, 24, 24), kScreens), std::nullopt);
    EXPECT_EQ(placement::placedItemRect(QRect(1200, 2, 24, 24), kScreens), QRect(1200, 2, 24, 24));
}

// Signing in opens the panel the first time in a run, and again after a sign-out; a sign-in
// present at launch, a repeated notice, or the onboarding on screen do not.
TEST(MenuBarControllerAuth, TheFirstSignInOfARunOpensThePanel)
{
    vornix::platform::NotificationCenter center;
    bool authenticated = false;
    bool onboarding = false;
    MenuBarController::Dependencies deps;
    deps.source.isAuthenticated = [&] { return authenticated; };
    deps.source.onboardingVisible = [&] { return onboarding; };
    deps.center = &center;
    MenuBarController controller(false, deps);
    auto* panel = controller.panel();
    controller.closePanel(QStringLiteral("test"));
    ASSERT_FALSE(panel->isVisible());

    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_FALSE(panel->isVisible()) << "still signed out";
    authenticated = true;
    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_TRUE(panel->isVisible()) << "the first sign-in";
    controller.closePanel(QStringLiteral("test"));
    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_FALSE(panel->isVisible()) << "already signed in";

    authenticated = false;
    center.post(vornix::api::vornixAuthStateChanged);
    authenticated = true;
    onboarding = true;
    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_FALSE(panel->isVisible()) << "the onboarding shows the sign-in";
    authenticated = false;
    center.post(vornix::api::vornixAuthStateChanged);
    onboarding = false;
    authenticated = true;
    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_TRUE(panel->isVisible()) << "signed in again after a sign-out";

    MenuBarController signedInAtLaunch(false, deps);
    signedInAtLaunch.closePanel(QStringLiteral("test"));
    center.post(vornix::api::vornixAuthStateChanged);
    EXPECT_FALSE(signedInAtLaunch.panel()->isVisible()) << "a sign-in present at launch";
}

// A click in the statistics popover, or in a menu popping up from the panel, leaves the panel
// open; a click in any other window of the application (the statistics panel among them) closes it.
TEST(MenuBarControllerClicks, OnlyThePanelItsPopoverAndItsMenusKeepItOpen)
{
    vornix::platform::NotificationCenter center;
    QWidget popover;
    QWidget statsPanel;
    QMenu menu;
    MenuBarController::Dependencies deps;
    deps.center = &center;
    deps.keepsPanelOpen = [&](const QWidget* window) { return window == &popover; };
    MenuBarController controller(true, deps);
    auto* panel = controller.panel();
    const auto press = [](QWidget& target) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), target.mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    };
    struct Case {
        const char* where;
        QWidget* target;
        bool staysOpen;
    };
    for (const Case& c : {Case{"the panel", panel, true}, Case{"the statistics popover", &popover, true},
                          Case{"a menu of the panel", &menu, true}, Case{"the statistics panel", &statsPanel, false}}) {
        SCOPED_TRACE(c.where);
        controller.showPopover(false, QPoint(200, 10));
        ASSERT_TRUE(panel->isVisible());
        press(*c.target);
        EXPECT_EQ(panel->isVisible(), c.staysOpen);
    }
}

} // namespace
