// The host's input-control prompt: each step of the gate's model draws its title and buttons, the
// buttons drive the model, and the next prompt replaces the window.
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vornix::collaboration {
namespace {

using Step = session::RemoteControlPermissionModel::Step;

class PermissionPanelTest : public ::testing::Test {
protected:
    PermissionPanelTest()
    {
        model->peerName = QStringLiteral("Ben Okafor");
        model->openSettingsAction = [this] { ++opened; };
        model->checkNow = [this] { return trusted; };
        model->dismissAction = [this] { ++dismissed; };
    }

    QString title() const
    {
        return panel.view()->findChild<QLabel*>(QStringLiteral("remoteControlPermissionTitle"))->text();
    }
    QPushButton* button(const char* name) const
    {
        return panel.view()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    bool shows(const char* name) const { return !button(name)->isHidden(); }
    static void settle() { QCoreApplication::processEvents(); }

    session::PermissionModelPtr model = std::make_shared<session::RemoteControlPermissionModel>();
    RemoteControlPermissionPanel panel{QStringLiteral("Vornix")};
    int opened = 0;
    int dismissed = 0;
    bool trusted = false;
};

TEST_F(PermissionPanelTest, TheButtonsWalkTheStepsAndEachStepDrawsItsOwnTexts)
{
    panel.show(model);
    ASSERT_NE(panel.view(), nullptr);
    EXPECT_EQ(title(), QStringLiteral("Let Ben control this computer"));
    EXPECT_TRUE(shows("remoteControlOpenSettings"));
    EXPECT_FALSE(shows("remoteControlSwitchedOn"));

    button("remoteControlOpenSettings")->click();
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model->step(), Step::waiting);
    EXPECT_TRUE(shows("remoteControlSwitchedOn"));
    EXPECT_FALSE(shows("remoteControlOpenSettings"));

    // Still no injection: the still-off step asks again.
    button("remoteControlSwitchedOn")->click();
    settle();
    EXPECT_EQ(model->step(), Step::stillOff);
    EXPECT_EQ(title(), QStringLiteral("Input control is still off"));
    EXPECT_TRUE(shows("remoteControlOpenSettings"));

    // The gate found the trust: no buttons are left.
    model->setStep(Step::granted);
    settle();
    EXPECT_EQ(title(), QStringLiteral("Ben can control this computer"));
    EXPECT_FALSE(shows("remoteControlNotNow"));
    EXPECT_FALSE(shows("remoteControlOpenSettings"));
    EXPECT_FALSE(shows("remoteControlSwitchedOn"));
}

TEST_F(PermissionPanelTest, NotNowDismissesAndTheNextPromptReplacesTheWindow)
{
    panel.show(model);
    button("remoteControlNotNow")->click();
    EXPECT_EQ(dismissed, 1);

    auto next = std::make_shared<session::RemoteControlPermissionModel>();
    panel.show(next);
    ASSERT_NE(panel.view(), nullptr);
    EXPECT_EQ(panel.view()->model(), next);
    EXPECT_EQ(title(), QStringLiteral("Let your guest control this computer"));
    panel.tearDown();
    settle();
    EXPECT_EQ(panel.view(), nullptr);
}

} // namespace
} // namespace vornix::collaboration
