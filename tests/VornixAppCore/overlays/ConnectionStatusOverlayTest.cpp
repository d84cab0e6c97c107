// The connection panel's phases, timers, Retry and the controller's fades, on the manual clock.
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixAppCore/ui/Spinner.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vornix::overlays;
using vornix::platform::ManualClock;
using Phase = vornix::stats::ConnectionStatusOverlayPhase;
using Kind = Phase::Kind;

namespace {

// The order of the members matters: the clock and the window must exist before the view and the
// controller that use them. On destruction the controller goes first, then the window with its two
// children, video and view, and the clock last.
struct Panel {
    ManualClock clock;
    QWidget window;
    QWidget* video = new QWidget(&window);
    ConnectionStatusOverlayView* view = new ConnectionStatusOverlayView(&window, clock);
    ConnectionStatusOverlayController controller{*view, video, clock};

    Panel()
    {
        window.resize(640, 400);
        view->resize(640, 400);
        // The video starts fully transparent, so that a later alpha of 1 can only come from the
        // controller's fade.
        setWidgetAlpha(video, 0.0);
    }
    // Lets a phase's text animation finish.
    void settle() { clock.advance(0.2); }

    // What the panel shows now, read by its parts' names.
    QString title() const { return view->findChild<QLabel*>(QStringLiteral("connectionTitle"))->text(); }
    // The window is never shown in these tests, so isVisible() would be false throughout;
    // isHidden() tells whether the button itself was hidden.
    bool isRetryShown() const { return !view->findChild<QPushButton*>(QStringLiteral("connectionRetry"))->isHidden(); }
    // The panel's own fill, drawn alone over nothing.
    double backgroundAlpha() const
    {
        QImage image(view->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Empty render flags leave out the window background and the child widgets, so the sampled
        // pixel holds only what the panel paints. The small region is enough for the pixel at (1,
        // 1).
        view->render(&image, {}, QRegion(0, 0, 4, 4), {});
        return image.pixelColor(1, 1).alphaF();
    }
    bool isSpinnerShown() const
    {
        const auto* spinner = view->findChild<vornix::ui::Spinner*>(QStringLiteral("connectionSpinner"));
        return !spinner->isHidden() && spinner->isAnimating();
    }
};

} // namespace

// Each block takes a fresh panel, so that no timer or phase carries over from the one before.
TEST(ConnectionStatusOverlayTest, SlowPathTimersEscalateUnlessTheConnectionMovedOn)
{
    {
        Panel p;
        EXPECT_EQ(p.view->phase(), Phase::of(Kind::connecting));
        EXPECT_EQ(p.title(), Phase::of(Kind::connecting).microcopy().title);
        p.clock.advance(10.0);
        EXPECT_EQ(p.view->phase().kind, Kind::connecting) << "never started: no escalation";
    }
    {
        Panel p;
        p.view->startSlowPathTimers();
        p.clock.advance(2.49);
        EXPECT_EQ(p.view->phase().kind, Kind::connecting);
        // 2.49 + 0.01 reaches 2.5 s, where the slow phase is due; 3.5 s more makes 6.0 s from the
        // start, by when it must be very slow.
        p.clock.advance(0.01);
        EXPECT_EQ(p.view->phase().kind, Kind::slow);
        p.clock.advance(3.5);
        EXPECT_EQ(p.view->phase().kind, Kind::verySlow);
        // The phase changes at once, but the title only with its animation, so the text is read
        // after that has run.
        p.settle();
        EXPECT_EQ(p.title(), Phase::of(Kind::verySlow).microcopy().title);
    }
    {
        Panel p;
        p.view->startSlowPathTimers();
        p.clock.advance(1.0);
        p.view->cancelSlowTimers();
        p.view->setPhase(Phase::of(Kind::connected));
        p.view->startPostICETimer();
        p.clock.advance(2.0);
        p.view->startPostICETimer(); // restarts: one timer, counting from here
        // This is 4.9 s after the first start and 2.9 s after the second. A first timer left
        // running would have fired at 3.0 s and shown the video phase too early.
        p.clock.advance(2.9);
        EXPECT_EQ(p.view->phase().kind, Kind::connected);
        p.clock.advance(0.1);
        EXPECT_EQ(p.view->phase().kind, Kind::startingVideo);
        // Long enough to pass both slow marks, 2.5 s and 6.0 s, had their timers still been
        // running.
        p.clock.advance(10.0);
        EXPECT_EQ(p.view->phase().kind, Kind::startingVideo) << "the slow timers were cancelled";
    }
}

TEST(ConnectionStatusOverlayTest, BackgroundTextsAndSpinnerFollowThePhase)
{
    Panel p;
    struct Case {
        Phase phase;
        double alpha;
    };
    // The two phases that appear over a running picture have the light fill, so the video stays
    // visible behind them; the other two nearly cover it.
    for (const auto& c : {Case{Phase::of(Kind::reconnecting), 0.4}, Case{Phase::of(Kind::backOnline), 0.4},
                          Case{Phase::failed(std::nullopt), 0.95}, Case{Phase::of(Kind::slow), 0.95}}) {
        p.view->setPhase(c.phase);
        p.settle();
        // The image keeps alpha in 8 bits, so 0.95 is read back as 242/255, about 0.949; the
        // tolerance allows for that step.
        EXPECT_NEAR(p.backgroundAlpha(), c.alpha, 0.005);
        EXPECT_EQ(p.title(), c.phase.microcopy().title);
        EXPECT_EQ(p.isRetryShown(), c.phase.microcopy().showRetry);
        EXPECT_EQ(p.isSpinnerShown(), !c.phase.hidesSpinner());
    }
    // The loop ended on the slow phase, so its title and its 0.95 fill are what dismissing has to
    // leave in place.
    const QString lastTitle = p.title();
    p.view->setPhase(Phase::of(Kind::dismissed));
    p.settle();
    EXPECT_EQ(p.title(), lastTitle) << "dismissed keeps the last texts";
    EXPECT_NEAR(p.backgroundAlpha(), 0.95, 0.005);
}

TEST(ConnectionStatusOverlayTest, RetryResetsToConnectingRearmsTheTimersThenCalls)
{
    Panel p;
    int retries = 0;
    p.view->onRetry = [&] { ++retries; };
    p.view->setPhase(Phase::failed(std::nullopt));
    p.settle();
    ASSERT_TRUE(p.isRetryShown());
    p.view->findChild<QPushButton*>(QStringLiteral("connectionRetry"))->click();
    EXPECT_EQ(retries, 0) << "only once the animation ends";
    // The retry runs in two parts: after the first 0.16 s the panel is back to connecting, and
    // after the second the callback is made. A caller's reconnect therefore starts with the panel
    // already reset.
    p.clock.advance(0.16);
    EXPECT_EQ(p.view->phase().kind, Kind::connecting);
    EXPECT_FALSE(p.isRetryShown());
    EXPECT_FALSE(p.isSpinnerShown()) << "left as it was";
    p.clock.advance(0.16);
    EXPECT_EQ(retries, 1);
    p.clock.advance(2.5); // the slow timers were armed again
    EXPECT_EQ(p.view->phase().kind, Kind::slow);
    EXPECT_TRUE(p.isSpinnerShown());
}

TEST(ConnectionStatusOverlayTest, FirstFrameDismissesAndFadesTheVideoIn)
{
    Panel p;
    // The timers are left running on purpose, so that dismissing has to cancel them.
    p.view->startSlowPathTimers();
    p.view->setPhase(Phase::failed(std::nullopt)); // the first frame dismisses even a failure
    EXPECT_FALSE(p.view->testAttribute(Qt::WA_TransparentForMouseEvents)) << "its Retry takes clicks";
    p.controller.hasReceivedFirstFrame = true;
    p.controller.dismissConnectionStatusOverlay();
    EXPECT_EQ(p.view->phase().kind, Kind::dismissed);
    EXPECT_FALSE(p.view->isHidden());
    // While it fades the pointer already reaches the picture (a stroke begun now is not lost).
    EXPECT_TRUE(p.view->testAttribute(Qt::WA_TransparentForMouseEvents));
    p.clock.advance(0.1 + 0.3);
    EXPECT_TRUE(p.view->isHidden());
    EXPECT_DOUBLE_EQ(widgetAlpha(p.video), 1.0);
    // Only 0.4 s have passed, so timers due at 2.5 s and 6.0 s would still be pending if
    // dismissing had not cancelled them.
    EXPECT_EQ(p.clock.pendingCount(), 0) << "the slow timers were cancelled with the fades done";

    // Again: the video fades in, the panel is not faded a second time.
    setWidgetAlpha(p.video, 0.5);
    p.controller.dismissConnectionStatusOverlay();
    p.clock.advance(0.3);
    EXPECT_DOUBLE_EQ(widgetAlpha(p.video), 1.0);
    EXPECT_EQ(p.clock.pendingCount(), 0);
}

TEST(ConnectionStatusOverlayTest, ReconnectingAppearsOnlyAfterTheFirstFrameAndBackOnlineFadesAway)
{
    Panel p;
    p.controller.notifyICEDisconnected();
    EXPECT_EQ(p.view->phase().kind, Kind::connecting) << "before the first frame nothing changes";

    p.controller.hasReceivedFirstFrame = true;
    p.controller.dismissConnectionStatusOverlay();
    // Longer than the 0.4 s the fades take, so the panel is hidden before the link is lost.
    p.clock.advance(0.5);
    ASSERT_TRUE(p.view->isHidden());

    p.controller.notifyICEReconnected();
    EXPECT_EQ(p.view->phase().kind, Kind::dismissed) << "not reconnecting: nothing";

    p.controller.notifyICEDisconnected();
    EXPECT_FALSE(p.view->isHidden());
    EXPECT_EQ(p.view->phase().kind, Kind::reconnecting);
    EXPECT_FALSE(p.view->testAttribute(Qt::WA_TransparentForMouseEvents)) << "shown again, it takes clicks";
    p.clock.advance(0.2);
    EXPECT_DOUBLE_EQ(widgetAlpha(p.view), 1.0);

    p.controller.notifyICEReconnected();
    EXPECT_EQ(p.view->phase().kind, Kind::backOnline);
    p.controller.notifyICEReconnected(); // already showing back online: nothing
    // Back online stays for 0.6 s and then turns to dismissed; the panel is hidden only after a
    // further 0.25 s of fading.
    p.clock.advance(0.6);
    EXPECT_EQ(p.view->phase().kind, Kind::dismissed);
    EXPECT_FALSE(p.view->isHidden());
    p.clock.advance(0.25);
    EXPECT_TRUE(p.view->isHidden());
}

TEST(ConnectionStatusOverlayTest, BackOnlineCompletionRunsEvenWhenThePanelIsGone)
{
    ManualClock clock;
    // Made without a parent, as the test deletes it by hand while its delay is still running.
    auto* view = new ConnectionStatusOverlayView(nullptr, clock);
    bool completed = false;
    view->showBackOnline([&] { completed = true; });
    delete view;
    // The completion runs from the clock and not from the view, so whatever it captures has to
    // outlive the view.
    clock.advance(0.6);
    EXPECT_TRUE(completed);
}
