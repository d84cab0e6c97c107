// The demonstration's mock desktop drawn into an image: the dock from the applications found, the
// menu bar's flame slot, the panel with its rows in both looks, and the closed panel leaving
// nothing behind; the pointer's outline on its grid; the demonstration stops animating when hidden.
#include "VornixAppCore/onboarding/DemoDesktop.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/onboarding/MenuBarDemo.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarCache.h"
#include "VornixCore/media/webcam/CameraBackend.h"

#include "VornixAppCore/onboarding/OnboardingStyle.h"
#include "VornixAppCore/ui/Fonts.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/MemorySecrets.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace onboarding;

QIcon plainIcon(QColor colour)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

QPixmap avatar(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(QColor(200, 30, 200));
    return pixmap;
}

QImage draw(const DemoDesktop& desktop, const DemoDesktopLook& look)
{
    QImage image(int(DemoDesktop::kWidth), int(DemoDesktop::kHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    desktop.paint(p, look);
    return image;
}

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(DemoDock, KeepsTheFoundApplicationsInTableOrderWithTheirRunningDots)
{
    const std::vector<DockEntry> table{{"files", true}, {"browser", true}, {"mail", false}, {"music", false}};
    const auto apps = dockApps(table, [](const QString& id) -> std::optional<QIcon> {
        if (id == QStringLiteral("browser") || id == QStringLiteral("music"))
            return std::nullopt; // not installed here
        return plainIcon(Qt::red);
    });
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, QStringLiteral("files"));
    EXPECT_TRUE(apps[0].running);
    EXPECT_EQ(apps[1].id, QStringLiteral("mail"));
    EXPECT_FALSE(apps[1].running);

    // Sizes: margins alone when empty; icons of 52 with 4 between; the trash after its separator.
    struct Case {
        int apps;
        bool trash;
        QSizeF size;
    };
    for (const Case& c : {Case{0, false, {12, 5}}, Case{2, false, {12 + 2 * 52 + 4, 62}},
                          Case{2, true, {12 + 3 * 52 + 2 * 4 + 4 + 11, 62}}, Case{0, true, {12 + 52 + 4 + 11, 62}}}) {
        std::vector<DockApp> dock(size_t(c.apps), DockApp{QStringLiteral("x"), plainIcon(Qt::red), false});
        const DemoDesktop desktop(
            avatar, QStringLiteral("Vornix"), dock,
            c.trash ? std::optional<DockApp>(DockApp{QStringLiteral("trash"), plainIcon(Qt::gray), false})
                    : std::nullopt);
        const QRectF frame = desktop.dockFrame();
        EXPECT_EQ(frame.size(), c.size) << c.apps << " apps, trash " << c.trash;
        EXPECT_DOUBLE_EQ(frame.center().x(), 480) << "centred";
        EXPECT_DOUBLE_EQ(frame.bottom(), 630);
    }
}

// The menu bar's clock fits its room whole at any time of the week (it was cut with a "…").
TEST(DemoDesktopPicture, TheClockFitsItsRoomWhole)
{
    ui::registerInterfaceFonts();
    const QFontMetricsF metrics(OnboardingStyle::font(13, QFont::Medium));
    for (const QDateTime& at :
         {QDateTime(QDate(2026, 12, 16), QTime(23, 58)), QDateTime(QDate(2026, 12, 19), QTime(12, 59)),
          QDateTime(QDate(2026, 12, 21), QTime(1, 1))}) {
        const QString clock = DemoDesktop::menuBarClock(at);
        EXPECT_LE(metrics.horizontalAdvance(clock), DemoDesktop::clockRoom) << clock.toStdString();
        EXPECT_TRUE(clock.endsWith(QLocale().toString(at.time(), QLocale::ShortFormat))) << clock.toStdString();
        EXPECT_FALSE(clock.contains(QChar(0x2026))) << clock.toStdString();
    }
}

TEST(DemoDesktopPicture, ThePanelOpensUnderTheFlameInEachLook)
{
    const DemoDesktop desktop(avatar, QStringLiteral("Vornix"),
                              {DockApp{QStringLiteral("files"), plainIcon(QColor(250, 0, 0)), true}}, std::nullopt);
    const QRectF panel = DemoDesktop::panelFrame(1.0);
    EXPECT_DOUBLE_EQ(panel.center().x(), 745) << "centred under the flame slot";
    EXPECT_DOUBLE_EQ(panel.top(), 32) << "six points below the menu bar";
    EXPECT_DOUBLE_EQ(panel.width(), 300);
    const QRectF closed = DemoDesktop::panelFrame(0.0);
    EXPECT_DOUBLE_EQ(closed.top(), 24);
    EXPECT_NEAR(closed.width(), 291, 1e-9);

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QImage open = draw(desktop, {dark, true, 1.0});
        // The panel's own colour between its rows' name bars and pills.
        const QColor face = open.pixelColor(QPoint(int(panel.center().x()), int(panel.top() + 60)));
        EXPECT_LT(distance(face, dark ? QColor(43, 43, 43) : QColor(Qt::white)), 12) << face.name().toStdString();
        // The user's avatar at the header's left.
        EXPECT_LT(
            distance(open.pixelColor(QPoint(int(panel.left() + 31), int(panel.top() + 27))), QColor(200, 30, 200)), 12);
        // The first row's green "Call" pill at the right, the offline rows without one.
        const double firstRow = panel.top() + 54 + 2 + 25 + 2 + 21;
        const double lastRow = panel.bottom() - 14 - 21;
        int green = 0;
        int greenOffline = 0;
        for (int x = int(panel.right() - 60); x < int(panel.right() - 18); ++x) {
            green += distance(open.pixelColor(QPoint(x, int(firstRow))), QColor(52, 199, 89)) < 12;
            greenOffline += distance(open.pixelColor(QPoint(x, int(lastRow))), QColor(52, 199, 89)) < 40;
        }
        EXPECT_GT(green, 8);
        EXPECT_EQ(greenOffline, 0);
        // The pressed flame slot is lighter than the bar around it.
        const QColor slot = open.pixelColor(QPoint(735, 4));
        const QColor bar = open.pixelColor(QPoint(725, 4));
        EXPECT_GT(slot.lightness(), bar.lightness() + 20);
        // The dock's running application shows its dot under its icon.
        EXPECT_GT(open.pixelColor(QPoint(480, 630 - 2 - 2)).lightness(), 200);

        // Closed, nothing of the panel is drawn: the browser window's margin shows there instead.
        const QImage shut = draw(desktop, {dark, false, 0.0});
        EXPECT_GT(distance(shut.pixelColor(QPoint(int(panel.center().x()), int(panel.top() + 60))), face), 30);
    }
    // The looks differ in the menu bar and the browser window, not in the wallpaper.
    const QImage light = draw(desktop, {false, false, 0.0});
    const QImage darkImage = draw(desktop, {true, false, 0.0});
    EXPECT_NE(light.pixelColor(QPoint(400, 12)), darkImage.pixelColor(QPoint(400, 12)));
    EXPECT_NE(light.pixelColor(QPoint(300, 400)), darkImage.pixelColor(QPoint(300, 400)));
    EXPECT_EQ(light.pixelColor(QPoint(900, 400)), darkImage.pixelColor(QPoint(900, 400)));
}

TEST(DemoPointer, TheArrowIsScaledFromItsGrid)
{
    const QPainterPath arrow = pointerShape(QRectF(10, 20, 44, 60));
    ASSERT_EQ(arrow.elementCount(), 8);
    EXPECT_EQ(QPointF(arrow.elementAt(0)), QPointF(14, 24)) << "the tip";
    EXPECT_EQ(QPointF(arrow.elementAt(6)), QPointF(51, 53)) << "the head's right corner";
}

TEST(MenuBarDemoWidget, AHiddenDemonstrationRunsNoAnimation)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    api::KeychainHelper keyring(std::make_shared<test::MemorySecrets>(), false);
    api::VornixAPI api(keyring);
    avatars::AvatarCache avatarCache(scratch.path(), 16);
    platform::NotificationCenter center;
    OnboardingProfileForm profile(api, avatarCache, center, std::make_shared<media::TestPatternCameraBackend>());
    platform::ManualClock clock;
    MenuBarDemo demo(
        profile, QStringLiteral("Vornix"), [] { return false; }, clock);
    demo.show();
    clock.advance(1.5); // the zoom starts, animated over 1.1 s
    ASSERT_TRUE(demo.isAnimating());
    demo.hide();
    EXPECT_FALSE(demo.isAnimating());
    const DemoScene stopped = demo.timeline().scene();
    clock.advance(30);
    EXPECT_EQ(demo.timeline().scene(), stopped) << "nothing moves while hidden";

    // With reduced motion the open picture shows at once, still.
    MenuBarDemo still(
        profile, QStringLiteral("Vornix"), [] { return true; }, clock);
    still.show();
    EXPECT_EQ(still.timeline().scene(), DemoScene::open());
    EXPECT_FALSE(still.isAnimating());
    saveLook(&still, QStringLiteral("onboarding-demo"));
}

} // namespace
} // namespace vornix::test
