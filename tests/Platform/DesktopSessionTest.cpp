// Which session the process runs in, and which window system the launch asks Qt for.
#include "Platform/DesktopSession.h"

#include <gtest/gtest.h>

using namespace vornix::platform;

namespace {

SessionEnvironment session(const char* type, const char* wayland, const char* display, const char* qtPlatform = "")
{
    return {QString::fromLatin1(type), QString::fromLatin1(wayland), QString::fromLatin1(display),
            QString::fromLatin1(qtPlatform)};
}

} // namespace

TEST(DesktopSessionTest, AWaylandSessionIsKnownByItsTypeOrItsCompositor)
{
    struct Case {
        SessionEnvironment environment;
        DesktopSessionKind kind;
    };
    const std::vector<Case> cases{
        {session("x11", "", ":0"), DesktopSessionKind::x11},
        {session("", "", ":99"), DesktopSessionKind::x11},
        {session("tty", "", ":1"), DesktopSessionKind::x11},
        {session("wayland", "wayland-0", ":0"), DesktopSessionKind::wayland},
        {session("Wayland ", "", ":0"), DesktopSessionKind::wayland},
        {session("wayland", "", ""), DesktopSessionKind::wayland},
        {session("", "wayland-1", ":0"), DesktopSessionKind::wayland},
        {session("x11", "wayland-0", ":0"), DesktopSessionKind::wayland},
        {session("", "", ""), DesktopSessionKind::none},
        {session("x11", "", ""), DesktopSessionKind::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopSessionKind(c.environment), c.kind)
            << c.environment.sessionType.toStdString() << " / " << c.environment.waylandDisplay.toStdString() << " / "
            << c.environment.display.toStdString();
        EXPECT_EQ(isWaylandSession(c.environment), c.kind == DesktopSessionKind::wayland);
    }
}

TEST(DesktopSessionTest, TheWindowsAreX11ClientsWhereverAnXDisplayExists)
{
    struct Case {
        SessionEnvironment environment;
        std::optional<QString> platform;
        bool refused;
        bool usesX;
    };
    const QString xcb = QStringLiteral("xcb");
    const std::vector<Case> cases{
        {session("x11", "", ":0"), xcb, false, true},
        {session("wayland", "wayland-0", ":0"), xcb, false, true}, // XWayland, whatever Qt would pick
        {session("", "wayland-0", ":1"), xcb, false, true},
        // The user's own choice is kept.
        {session("wayland", "wayland-0", ":0", "wayland"), std::nullopt, false, false},
        {session("", "", "", "offscreen"), std::nullopt, false, false},
        {session("x11", "", ":0", "xcb"), std::nullopt, false, true},
        {session("x11", "", ":0", "xcb;offscreen"), std::nullopt, false, true},
        {session("", "", "", "vnc:size=800x600"), std::nullopt, false, false},
        // Nothing to show a window on.
        {session("", "", ""), std::nullopt, true, false},
        {session("x11", "", ""), std::nullopt, true, false},
        {session("wayland", "wayland-0", ""), std::nullopt, true, false}, // no XWayland
        {session("", "", "", "xcb"), std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        const WindowSystemChoice choice = windowSystemChoice(c.environment);
        const std::string row = c.environment.sessionType.toStdString() + " / "
                                + c.environment.waylandDisplay.toStdString() + " / "
                                + c.environment.display.toStdString() + " / " + c.environment.qtPlatform.toStdString();
        EXPECT_EQ(choice.qtPlatform, c.platform) << row;
        EXPECT_EQ(choice.refusal.has_value(), c.refused) << row;
        EXPECT_EQ(choice.usesX, c.usesX) << row;
        if (choice.refusal) {
            EXPECT_TRUE(choice.refusal->startsWith(QLatin1String("Vornix needs "))) << row;
        }
    }
    EXPECT_TRUE(windowSystemChoice(session("wayland", "wayland-0", "")).refusal->contains(QLatin1String("XWayland")));
}
