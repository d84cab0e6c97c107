// The host's input-control prompt: each step of the gate's model draws its title and buttons, the
// buttons drive the model, and the next prompt replaces the window.
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace vornix::collaboration {
namespace {

using Step = session::RemoteControlPermissionModel::Step;

// The gate behind the prompt's buttons, recording what they ask.
struct Gate final : session::PermissionPromptActions {
    void openSettings() override { ++opened; }
    // Stays false unless a test sets it, so a press on the switched-on button takes the model from
    // waiting to stillOff and not to granted.
    bool checkNow() override { return trusted; }
    void dismiss() override { ++dismissed; }
    int opened = 0;
    int dismissed = 0;
    bool trusted = false;
};

// Builds one gate, one model and one panel for each test. The helpers look widgets up by object
// name in the fixture's own panel, so they need a show() first and can't inspect a second panel.
class PermissionPanelTest : public ::testing::Test {
protected:
    QString title() const
    {
        return panel.view()->findChild<QLabel*>(QStringLiteral("remoteControlPermissionTitle"))->text();
    }
    QPushButton* button(const char* name) const
    {
        // Finds hidden buttons too, which lets shows() ask about a button the current step doesn't
        // draw. The name must match an existing button, since callers use the result unchecked.
        return panel.view()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // isHidden() reports the button's own hidden state, whereas isVisible() would also depend on
    // its parents being on screen.
    bool shows(const char* name) const { return !button(name)->isHidden(); }
    // Runs the events already queued, so that work posted by a click or a model change is done
    // before the checks.
    static void settle() { QCoreApplication::processEvents(); }

    // Declared before the two references and the model because members initialise in order and all
    // three use it.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    int& opened = gate->opened;
    int& dismissed = gate->dismissed;
    session::PermissionModelPtr model =
        std::make_shared<session::RemoteControlPermissionModel>(QStringLiteral("Ben Okafor"), gate);
    RemoteControlPermissionPanel panel{QStringLiteral("Vornix")};
};

TEST_F(PermissionPanelTest, TheButtonsWalkTheStepsAndEachStepDrawsItsOwnTexts)
{
    panel.show(model);
    ASSERT_NE(panel.view(), nullptr);
    // The model was given a full name, but the title uses only the first part.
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
    // The step was set on the model with no button press, so the checks below show that the panel
    // follows the model itself.
    settle();
    EXPECT_EQ(title(), QStringLiteral("Ben can control this computer"));
    EXPECT_FALSE(shows("remoteControlNotNow"));
    EXPECT_FALSE(shows("remoteControlOpenSettings"));
    EXPECT_FALSE(shows("remoteControlSwitchedOn"));
}

TEST_F(PermissionPanelTest, OnAWaylandSessionThePromptSaysRemoteControlIsNotAvailable)
{
    // A separate panel with the second argument true, showing the fixture's model. Its Not Now
    // button therefore still counts in the shared gate's dismissed.
    RemoteControlPermissionPanel wayland{QStringLiteral("Vornix"), true};
    wayland.show(model);
    ASSERT_NE(wayland.view(), nullptr);
    const auto* title = wayland.view()->findChild<QLabel*>(QStringLiteral("remoteControlPermissionTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Remote control isn't available"));
    const auto* message = wayland.view()->findChild<QLabel*>(QStringLiteral("remoteControlPermissionMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(QLatin1String("no remote control portal"))) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains(QLatin1String("Install xdg-desktop-portal"))) << message->text().toStdString();
    const auto visible = [&](const char* name) {
        return !wayland.view()->findChild<QPushButton*>(QString::fromLatin1(name))->isHidden();
    };
    EXPECT_FALSE(visible("remoteControlOpenSettings")) << "nothing here turns input control on";
    EXPECT_FALSE(visible("remoteControlSwitchedOn"));
    EXPECT_TRUE(visible("remoteControlNotNow"));
    // Goes through every label, not just title and message, so the injection mechanism's name
    // can't appear elsewhere in the prompt.
    for (const QLabel* label : wayland.view()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1String("XTest"))) << label->text().toStdString();
    wayland.view()->findChild<QPushButton*>(QStringLiteral("remoteControlNotNow"))->click();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(PermissionPanelTest, NotNowDismissesAndTheNextPromptReplacesTheWindow)
{
    panel.show(model);
    button("remoteControlNotNow")->click();
    EXPECT_EQ(dismissed, 1);

    // With neither name nor gate given, the title falls back to "your guest".
    auto next = std::make_shared<session::RemoteControlPermissionModel>();
    panel.show(next);
    ASSERT_NE(panel.view(), nullptr);
    EXPECT_EQ(panel.view()->model(), next);
    EXPECT_EQ(title(), QStringLiteral("Let your guest control this computer"));
    panel.tearDown();
    settle();
    EXPECT_EQ(panel.view(), nullptr);
}

TEST(PermissionPanelPlace, BelowTheConsentPanelWhenItShowsElseBelowTheTopOfTheScreen)
{
    const QRect visible(0, 24, 1920, 1056);
    const QSize size(344, 120);
    struct Case {
        std::optional<QRect> consent;
        QRect expected;
    };
    // Without a consent frame the result is x = 1920 - 16 - 344 = 1560 and y = 24 + 12 = 36. With
    // one at y 36 and 200 high, x stays 1560 and y becomes 36 + 200 + 8 = 244.
    for (const Case& c : {Case{std::nullopt, QRect(1920 - 16 - 344, 24 + 12, 344, 120)},
                          Case{QRect(1560, 36, 344, 200), QRect(1920 - 16 - 344, 36 + 200 + 8, 344, 120)}}) {
        EXPECT_EQ(RemoteControlPermissionPanel::frameFor(size, visible, c.consent), c.expected);
    }
}

// The running panel: placed under the consent frame it is given, moved up when that goes, the
// top-right corner kept when a step changes its height, and the panels below re-placed each time.
TEST_F(PermissionPanelTest, ThePanelFollowsTheConsentPanelAndKeepsItsTopRightAcrossSteps)
{
    // Placed far from the right edge on purpose: only its bottom, 50 + 200, should affect the
    // panel, whose x comes from the screen.
    std::optional<QRect> consent = QRect(100, 50, 344, 200);
    int placedBelow = 0;
    // Both callbacks capture locals by reference, so the reset of consent below is seen at the
    // next placement, and they are valid only until this test body returns.
    panel.setFrameAbove([&] { return consent; });
    panel.setPlaceBelow([&] { ++placedBelow; });
    panel.show(model);
    settle();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // An exclusive edge, x plus width, compared below with the same sum. QRect::right() would be
    // one less.
    const int right = visible.x() + visible.width() - 16;
    ASSERT_TRUE(panel.frame());
    EXPECT_EQ(panel.frame()->y(), 50 + 200 + 8);
    EXPECT_EQ(panel.frame()->x() + panel.frame()->width(), right);
    EXPECT_EQ(placedBelow, 1);

    consent.reset();
    panel.place();
    EXPECT_EQ(panel.frame()->y(), visible.y() + 12);

    // Waiting draws other texts and a row: another size, the same top-right corner.
    const QRect before = *panel.frame();
    button("remoteControlOpenSettings")->click();
    settle();
    const QRect after = *panel.frame();
    EXPECT_EQ(after.topRight(), before.topRight());
    // The direct place() and the step change together add one call, from 1 to 2.
    EXPECT_EQ(placedBelow, 2);

    // The frame is gone at once, with no settle(), and the panels below are placed a third time to
    // take up the freed space.
    panel.tearDown();
    EXPECT_FALSE(panel.frame());
    EXPECT_EQ(placedBelow, 3);
}

} // namespace
} // namespace vornix::collaboration
