// The tray's indicator model on a manual clock, the icon drawn from it, and the controller that
// feeds it from the session's notifications.
#include "VornixAppCore/shell/StatusIndicators.h"
#include "VornixAppCore/shell/MenuBarController.h"
#include "VornixAppCore/shell/MenuBarPanel.h"
#include "VornixAppCore/shell/StatusIcon.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"

#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::shell;
using callflow::CallState;

// The expected alphas come from steps of 1/21, one every 1/30 s. After 14 steps the value is 1 -
// 14/21, about 0.333. A 15th full step would give about 0.286, but exactly 0.3 is expected, so the
// last step has to land on the floor and not pass it.
TEST(StatusPulse, FifteenStepsDownToThirtyPercentAndFifteenBackInOneSecond)
{
    platform::ManualClock clock;
    StatusIndicators model(clock);
    model.startPulse();
    EXPECT_TRUE(model.state().pulsing);
    EXPECT_EQ(model.state().iconAlpha, 1.0);
    clock.advance(14.0 / 30.0);
    EXPECT_NEAR(model.state().iconAlpha, 1.0 - 14.0 / 21.0, 1e-9);
    clock.advance(1.0 / 30.0);
    EXPECT_EQ(model.state().iconAlpha, 0.3);
    clock.advance(14.0 / 30.0);
    // One step before the end the alpha must still be below 1.0. Together with the next check this
    // pins the way up to 15 steps, so a rise that finishes early fails here.
    EXPECT_LT(model.state().iconAlpha, 1.0);
    clock.advance(1.0 / 30.0);
    EXPECT_EQ(model.state().iconAlpha, 1.0) << "a full pulse is 30 steps, one second";

    model.startPulse(); // a second start keeps the one timer
    EXPECT_EQ(clock.pendingCount(), 1);
    // Three steps take the alpha to about 1 - 3/21 = 0.857, so stopPulse() is called in the middle
    // of a fade. The checks below then show that it restores full alpha at once and removes the
    // timer, without waiting for the cycle to finish.
    clock.advance(3.0 / 30.0);
    model.stopPulse();
    EXPECT_EQ(model.state().iconAlpha, 1.0);
    EXPECT_FALSE(model.state().pulsing);
    EXPECT_EQ(clock.pendingCount(), 0);
}

// One model goes through two whole calls, first an incoming and then an outgoing one. The rows
// depend on their order, because what a state causes can depend on the state before it.
TEST(StatusCallStates, PulseMuteItemAndPanelFollowTheCall)
{
    platform::ManualClock clock;
    StatusIndicators model(clock);
    // Two of the expectations, pulsing and muteItem, are read from the model's state. The other
    // two, opensPanel and closesStats, come from the returned effects, which the caller has to
    // carry out.
    struct Step {
        CallState state;
        bool pulsing;
        bool muteItem;
        bool opensPanel;
        bool closesStats;
    };
    // The two connecting rows carry the same state but differ in opensPanel: after ringing it is
    // true, after inviting it is false. Reordering the rows or using a new model for each would
    // lose that difference.
    const Step incoming[] = {
        {CallState::ringing(QStringLiteral("u1"), QStringLiteral("Ana")), true, false, false, false},
        {CallState::connecting(), true, false, true, false}, // accepted: the panel opens, not activated
        {CallState::connected(), false, true, false, false},
        {CallState::ended(), false, false, false, true},
        {CallState::inviting(QStringLiteral("u2")), true, false, false, false},
        {CallState::connecting(), true, false, false, false}, // our own call: no panel
        {CallState::connected(), false, true, false, false},
        {CallState::idle(), false, false, false, true},
    };
    for (const Step& step : incoming) {
        SCOPED_TRACE(step.state.description().toStdString());
        const CallStateEffects effects = model.updateIconForCallState(step.state, false);
        EXPECT_EQ(model.state().pulsing, step.pulsing);
        // The timer must exist exactly while the icon pulses. Going from ringing to connecting
        // keeps the count at 1, so the second pulsing state must not add another timer.
        EXPECT_EQ(clock.pendingCount(), step.pulsing ? 1 : 0) << "the pulse's timer";
        EXPECT_EQ(model.state().muteItemShown, step.muteItem);
        EXPECT_EQ(effects.openPanelWithoutActivating, step.opensPanel);
        EXPECT_EQ(effects.closeStatsUI, step.closesStats);
    }
    EXPECT_EQ(model.state().iconAlpha, 1.0);
}

TEST(StatusLooks, NotConnectedOnlyWhenSignedInAndTheBadgeIsOneDot)
{
    StatusIndicators model;
    // The four cases cover each combination of the two flags. The disabled look is expected just
    // for signed in without a subscription; a signed-out user has no connection to miss.
    struct Case {
        bool authenticated;
        bool subscribed;
        bool disabled;
    };
    for (const Case& c :
         {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}, Case{false, true, false}}) {
        model.updateConnectionAppearance(c.authenticated, c.subscribed, QStringLiteral("Vornix Dev"));
        EXPECT_EQ(model.state().looksDisabled, c.disabled) << c.authenticated << c.subscribed;
        // The name passed in becomes the start of the tooltip, here "Vornix Dev", and in the cases
        // that don't look disabled the tooltip must be empty again. The second case sets it, so
        // the third also proves that it is cleared.
        EXPECT_EQ(model.state().toolTip, c.disabled ? QStringLiteral("Vornix Dev \u2014 Not connected") : QString());
    }

    // The spy is created after the loop so that the appearance changes above are not counted. The
    // count of 1 below then belongs to the two badge calls alone.
    QSignalSpy changed(&model, &StatusIndicators::changed);
    model.updateMissedCallBadge(true);
    model.updateMissedCallBadge(true);
    EXPECT_TRUE(model.state().missedCallDot);
    EXPECT_EQ(changed.count(), 1) << "a second missed call leaves the one dot";
    model.updateIconForCallState(CallState::idle(), false);
    EXPECT_FALSE(model.state().missedCallDot) << "every call-state update refreshes the dot";

    model.updateMuteIcon(true);
    EXPECT_TRUE(model.state().muted);
    EXPECT_EQ(model.muteDescription(), QStringLiteral("Muted"));
    model.updateMuteIcon(false);
    EXPECT_FALSE(model.state().muted);
    EXPECT_EQ(model.muteDescription(), QStringLiteral("Unmuted"));
}

TEST(StatusIconDrawing, DotFadeAndTint)
{
    StatusIndicatorState plain;
    const QImage base = renderStatusIcon(plain, BuildVariant::production);
    // A fatal check, because the pixel reads below use a point worked out for this size.
    ASSERT_EQ(base.size(), QSize(statusIconSize, statusIconSize));
    const QPoint dot = missedCallDotRect().center().toPoint();
    // The limit is 40 of 255 and not 0, so a faint trace of the symbol at this point still passes
    // while a drawn dot does not.
    EXPECT_LT(qAlpha(base.pixel(dot)), 40) << "no missed call, no dot";

    StatusIndicatorState missed = plain;
    missed.missedCallDot = true;
    const QColor red = QColor::fromRgba(renderStatusIcon(missed, BuildVariant::production).pixel(dot));
    // QColor::rgb() reports an opaque colour whatever the alpha is, so this compares the hue of
    // the dot and not its coverage.
    EXPECT_EQ(red.rgb(), ui::theme::danger().rgb());

    // The strongest pixel of the symbol shows the pulse's alpha and the disabled look.
    const auto strongest = [](const QImage& image) {
        // Starting from 0 means that a fully transparent image yields 0, which fails both range
        // checks below. The maximum is used because edge pixels are weaker than the symbol's own
        // alpha.
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qAlpha(image.pixel(x, y)));
        return best;
    };
    StatusIndicatorState faded = plain;
    faded.iconAlpha = 0.3;
    // 0.3 * 255 is 76.5, so with the tolerance of 2 the alphas 75 to 78 pass, which leaves room
    // for rounding to 8 bits.
    EXPECT_NEAR(strongest(renderStatusIcon(faded, BuildVariant::production)), 0.3 * 255, 2);
    // Copied from the plain state, so the pulse alpha keeps its default and the 0.4 expected below
    // (102 of 255) comes from the disabled look alone.
    StatusIndicatorState disabled = plain;
    disabled.looksDisabled = true;
    EXPECT_NEAR(strongest(renderStatusIcon(disabled, BuildVariant::production)), 0.4 * 255, 2);

    // Development and staging builds tint the symbol.
    for (BuildVariant variant : {BuildVariant::dev, BuildVariant::staging}) {
        const QImage image = renderStatusIcon(plain, variant);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Comparing fully opaque pixels keeps partly covered edges out of the exact colour
                // check.
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++opaque;
                    EXPECT_EQ(QColor(image.pixel(x, y)).rgb(), statusIconTint(variant).rgb());
                }
            }
        }
        // Without a minimum count, an image with no opaque pixel would pass, as the colour check
        // inside the loop would never run.
        EXPECT_GT(opaque, 20);
    }
}

TEST(StatusController, NotificationsReachTheModelAndAnAcceptedCallOpensThePanel)
{
    platform::ManualClock clock;
    platform::NotificationCenter center;
    CallState state = CallState::idle();
    bool authenticated = true;
    bool subscribed = false;
    bool missed = false;
    bool muted = false;
    int toggles = 0;
    int statsClosed = 0;
    MenuBarController::Dependencies deps;
    // The callbacks read the locals by reference at the time of the call. Changing a local does
    // nothing by itself; the notification posted afterwards makes the controller read it again.
    // The locals are declared before the controller and so outlive it.
    deps.source.isAuthenticated = [&] { return authenticated; };
    deps.source.isSignalingSubscribed = [&] { return subscribed; };
    deps.source.callState = [&] { return state; };
    deps.source.hasMissedCall = [&] { return missed; };
    deps.source.isMuted = [&] { return muted; };
    deps.source.toggleMute = [&] { ++toggles; };
    deps.clock = &clock;
    deps.center = &center;
    MenuBarController controller(false, deps);
    // Set after construction, so anything the constructor does with the initial idle state is not
    // counted. The single close expected at the end then comes from the ended state.
    controller.closeStatsUI = [&] { ++statsClosed; };
    // The panel is closed first, so that seeing it visible later proves that the accepted call
    // opened it.
    controller.closePanel(QStringLiteral("test"));
    ASSERT_FALSE(controller.panel()->isVisible());

    EXPECT_TRUE(controller.indicators().state().looksDisabled) << "read at creation";
    subscribed = true;
    center.post(vornix::vornixServerConnectionChanged);
    EXPECT_FALSE(controller.indicators().state().looksDisabled);
    authenticated = false;
    subscribed = false;
    center.post(api::vornixAuthStateChanged);
    EXPECT_FALSE(controller.indicators().state().looksDisabled) << "signed out never looks disconnected";

    state = CallState::ringing(QStringLiteral("u1"), QStringLiteral("Ana"));
    center.post(vornix::vornixCallStateChanged);
    EXPECT_TRUE(controller.indicators().state().pulsing);
    // The ringing state must have been posted before this one, since connecting opens the panel
    // only when it follows an incoming call.
    state = CallState::connecting();
    center.post(vornix::vornixCallStateChanged);
    EXPECT_TRUE(controller.panel()->isVisible());

    state = CallState::connected();
    center.post(vornix::vornixCallStateChanged);
    muted = true;
    center.post(QStringLiteral("vornixMuteStateChanged"));
    EXPECT_TRUE(controller.indicators().state().muted);
    // The click has to reach toggleMute, which here just counts. The local muted flag is left
    // alone, as the mute icon follows the notification and not the click.
    controller.muteItemClicked();
    EXPECT_EQ(toggles, 1);

    missed = true;
    center.post(vornix::vornixMissedCall);
    EXPECT_TRUE(controller.indicators().state().missedCallDot);
    state = CallState::ended();
    center.post(vornix::vornixCallStateChanged);
    EXPECT_EQ(statsClosed, 1);
    EXPECT_FALSE(controller.indicators().state().muteItemShown);
    // The pulse begun by ringing must have given back its timer by the time the call has ended.
    EXPECT_EQ(clock.pendingCount(), 0);
}
