// The "Session Logs…" item follows whether the account's logs are uploaded, which is learnt only
// after the menu was built: at each sign-in change and whenever the menu opens.
#include "VornixAppCore/feedback/SessionLogsMenuItem.h"

#include "Platform/NotificationCenter.h"
#include "VornixAppCore/shell/MainMenu.h"
#include "VornixCore/api/AuthState.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

TEST(SessionLogsMenuItem, FollowsTheUploadsOfTheSignedInAccount)
{
    vornix::shell::MainMenuActions actions;
    actions.showSessionLogs = [] {};
    std::unique_ptr<QMenu> menu(vornix::shell::MainMenu::build(QStringLiteral("Vornix"), actions, false));
    QAction* item = vornix::shell::MainMenu::sessionLogsItem(menu.get());
    ASSERT_NE(item, nullptr);

    bool uploads = false;
    vornix::feedback::followLogUploads(item, [&] { return uploads; });
    EXPECT_FALSE(item->isVisible());
    EXPECT_FALSE(item->isEnabled()) << "a hidden item cannot be triggered by its shortcut either";

    uploads = true; // the account was fetched after launch
    vornix::platform::NotificationCenter::defaultCenter().post(vornix::api::vornixAuthStateChanged);
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->isEnabled());

    uploads = false; // signed out, or another account; seen when the menu opens
    emit menu->aboutToShow();
    EXPECT_FALSE(item->isVisible());
}

} // namespace
