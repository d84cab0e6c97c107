// Build variants from the application id, their names, logo colours and the window icon's badge;
// the application menu's items.
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/MainMenu.h"

#include "support/QtPrinters.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace vornix::shell;

TEST(BuildVariants, FromTheApplicationId)
{
    struct Case {
        std::optional<QString> id;
        BuildVariant variant;
        const char* name;
    };
    const Case cases[] = {
        {std::nullopt, BuildVariant::production, "Vornix"},
        {QStringLiteral("com.vornix.app"), BuildVariant::production, "Vornix"},
        {QStringLiteral("com.vornix.app.dev"), BuildVariant::dev, "Vornix Dev"},
        {QStringLiteral("com.vornix.app.local"), BuildVariant::dev, "Vornix Dev"},
        {QStringLiteral("com.vornix.staging"), BuildVariant::staging, "Vornix Staging"},
        {QStringLiteral("com.vornix.app.staging"), BuildVariant::staging, "Vornix Staging"},
        {QStringLiteral("com.vornix.app.DEV"), BuildVariant::production, "Vornix"},
        {QStringLiteral("com.vornix.app.STAGING"), BuildVariant::production, "Vornix"},
        {QStringLiteral("com.vornix.develop"), BuildVariant::production, "Vornix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(buildVariantFrom(c.id), c.variant);
        EXPECT_EQ(DevBuild::displayName(c.variant), QString::fromLatin1(c.name));
    }
    EXPECT_EQ(flameColors(BuildVariant::dev), flameColors(BuildVariant::production));
    EXPECT_EQ(flameColors(BuildVariant::staging)[0], QColor::fromRgbF(0.169f, 0.651f, 0.298f));
    EXPECT_EQ(flameColors(BuildVariant::production)[1], QColor::fromRgbF(0.91f, 0.243f, 0.192f));
}

TEST(BuildVariants, BadgeInTheLowerRightAndStagingTextSmaller)
{
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::blue);
    const QColor orange = QColor::fromRgbF(0.85f, 0.4f, 0.1f);
    const QImage dev = DevBuild::iconWithBadge(icon, QStringLiteral("DEV"), orange);
    EXPECT_EQ(dev.size(), icon.size());
    EXPECT_EQ(QColor(dev.pixel(10, 10)), QColor(Qt::blue)) << "the icon is kept";
    // The badge's left edge, just inside its rounded corner, 2 % from the bottom right.
    const auto badgeBox = [](const QImage& image, const QColor& color) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).rgb() == color.rgb())
                    box = box.united(QRect(x, y, 1, 1));
        return box;
    };
    const QRect devBox = badgeBox(dev, orange);
    ASSERT_FALSE(devBox.isEmpty());
    EXPECT_NEAR(devBox.right(), 256 - 256 * 0.02, 2);
    EXPECT_NEAR(devBox.bottom(), 256 - 256 * 0.02, 2);
    EXPECT_GT(devBox.top(), 128);

    const QImage staging = DevBuild::iconWithBadge(icon, QStringLiteral("STAGING"), orange);
    const QRect stagingBox = badgeBox(staging, orange);
    // The font is 3/7 the size, so the badge is shorter.
    EXPECT_LT(stagingBox.height(), devBox.height());

    QImage shape(20, 20, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    shape.setPixelColor(5, 5, Qt::black);
    const QImage t = tinted(shape, Qt::green);
    EXPECT_EQ(QColor::fromRgba(t.pixel(5, 5)), QColor(Qt::green));
    EXPECT_EQ(qAlpha(t.pixel(6, 6)), 0) << "transparency kept";
}

TEST(ApplicationMenu, ItemsShortcutsAndTheSessionLogsItem)
{
    int about = 0;
    int quit = 0;
    MainMenuActions actions;
    actions.showAbout = [&] { ++about; };
    actions.quit = [&] { ++quit; };
    std::unique_ptr<QMenu> menu(MainMenu::build(QStringLiteral("Vornix Dev"), actions, false));
    EXPECT_EQ(menu->title(), QStringLiteral("Vornix Dev"));

    QStringList titles;
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("About Vornix Dev"), QStringLiteral("-"), QStringLiteral("Settings\u2026"),
                           QStringLiteral("-"), QStringLiteral("Check for Updates\u2026"), QStringLiteral("-"),
                           QStringLiteral("Session Logs\u2026"), QStringLiteral("Send Feedback\u2026"),
                           QStringLiteral("-"), QStringLiteral("Quit Vornix Dev")}));

    const auto item = [&](const char* id) { return menu->findChild<QAction*>(QString::fromLatin1(id)); };
    EXPECT_EQ(item("quitMenuItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(item("settingsMenuItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(item("sessionLogsMenuItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+L")));
    EXPECT_FALSE(MainMenu::sessionLogsItem(menu.get())->isVisible()) << "hidden without session-log upload";
    EXPECT_FALSE(item("settingsMenuItem")->isEnabled()) << "no window to open yet";

    item("aboutMenuItem")->trigger();
    item("quitMenuItem")->trigger();
    EXPECT_EQ(about, 1);
    EXPECT_EQ(quit, 1);

    std::unique_ptr<QMenu> allowed(MainMenu::build(QStringLiteral("Vornix"), actions, true));
    EXPECT_TRUE(MainMenu::sessionLogsItem(allowed.get())->isVisible());
}
