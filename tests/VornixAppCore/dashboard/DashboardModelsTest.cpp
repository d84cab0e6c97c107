/*
 * Checks the rules behind the dashboard as plain function calls, without a window, a service or an
 * event loop: the tab groups and the badge, fitting a saved frame to a screen, the address check
 * and the comparison of profile names. The frame and address tests walk a table and print the
 * failing row's name or text. The tests share no state, so their order does not matter.
 */
#include "VornixAppCore/dashboard/DashboardModels.h"

#include <gtest/gtest.h>

using namespace vornix::dashboard;

TEST(DashboardTabs, GroupsTitlesAndBadge)
{
    EXPECT_EQ(mainTabs(), (std::vector{DashboardTab::account, DashboardTab::security, DashboardTab::contacts}));
    EXPECT_EQ(separatedTabs(), std::vector{DashboardTab::preferences});

    // A count of zero gives no badge at all rather than a badge reading 0.
    EXPECT_EQ(badgeCount(DashboardTab::contacts, 0), std::nullopt);
    EXPECT_EQ(badgeCount(DashboardTab::contacts, 3), 3);
    for (DashboardTab tab : {DashboardTab::account, DashboardTab::security, DashboardTab::preferences}) {
        EXPECT_EQ(badgeCount(tab, 3), std::nullopt);
    }
}

TEST(DashboardFrame, ARestoredFrameShrinksAndMovesIntoTheScreen)
{
    const QRect screen(0, 30, 1280, 770); // below a 30 px top bar
    // A frame that is too large takes the screen's size, while one that hangs over is moved and
    // keeps its size. The third row ends at x = 1280 - 940 = 340 and y = 30 + 770 - 640 = 160.
    const struct {
        const char* name;
        QRect frame;
        QRect fitted;
    } cases[] = {
        {"fits already", {100, 100, 940, 640}, {100, 100, 940, 640}},
        {"larger than the screen", {-50, 0, 2000, 1200}, {0, 30, 1280, 770}},
        {"hangs off the right and bottom", {900, 500, 940, 640}, {340, 160, 940, 640}},
        {"above the top bar", {10, 0, 940, 640}, {10, 30, 940, 640}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitFrameToScreen(c.frame, screen), c.fitted) << c.name;
    }
    // With an empty screen rectangle there is nothing to fit to, so the frame must come back
    // unchanged instead of shrinking to nothing.
    EXPECT_EQ(fitFrameToScreen(QRect(5, 5, 940, 640), QRect()), QRect(5, 5, 940, 640));
}

TEST(AddContactCheck, TrimmedAddressMustContainAnAddressSomewhere)
{
    const struct {
        QString email;
        std::optional<QString> error;
    } cases[] = {
        {QString(), QStringLiteral("Email is required.")},
        {QStringLiteral(" \t\u00A0 "), QStringLiteral("Email is required.")},
        {QStringLiteral("  cy@vornix.test  "), std::nullopt},
        {QStringLiteral("cy@vornix"), QStringLiteral("Please enter a valid email address.")},
        {QStringLiteral("cy@@vornix.test"), QStringLiteral("Please enter a valid email address.")},
        {QStringLiteral("write to cy@vornix.test please"), std::nullopt}, // a match anywhere is enough
        {QStringLiteral("@vornix.test"), QStringLiteral("Please enter a valid email address.")},
        {QStringLiteral("\ncy@vornix.test"), std::nullopt}, // line breaks are not trimmed, the search still finds it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addContactEmailError(c.email), c.error) << c.email.toStdString();
    }
    // The trailing space survives because the line break after it is the last character, and
    // trimming stops there.
    EXPECT_EQ(trimSpacesAndTabs(QStringLiteral("\t a b \n")), QStringLiteral("a b \n"));
}

TEST(AccountNames, ChangesAreWholeTextComparisonsAndTheFullNameIsTrimmed)
{
    const ProfileNames saved{QStringLiteral("Ada"), QStringLiteral("Lindqvist"), QString()};
    ProfileNames edited = saved;
    EXPECT_FALSE(hasChanges(edited, saved));
    edited.firstName = QStringLiteral("Ada ");
    EXPECT_TRUE(hasChanges(edited, saved));
    edited.firstName = QStringLiteral("ada");
    EXPECT_TRUE(hasChanges(edited, saved));
    edited.firstName = QStringLiteral("Ada");
    EXPECT_FALSE(hasChanges(edited, saved));

    // The joined text is trimmed at its ends, so a missing first name leaves no leading space.
    EXPECT_EQ(fullName({QStringLiteral("  ada"), QStringLiteral("L"), {}}), QStringLiteral("ada L"));
    EXPECT_EQ(fullName({QString(), QStringLiteral("Lindqvist"), {}}), QStringLiteral("Lindqvist"));
    EXPECT_EQ(fullName({}), QString());
}
