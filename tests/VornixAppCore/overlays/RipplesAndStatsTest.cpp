// Click ripples on the manual clock, and the statistics views' rows, colours and Copy.
#include "VornixAppCore/overlays/ClickRipples.h"
#include "VornixAppCore/overlays/StatsRules.h"
#include "VornixAppCore/overlays/StatsViews.h"
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::overlays;
using vornix::platform::ManualClock;
using vornix::stats::LiveStats;

// Checks click ripples and the statistics views with time moved by hand, so animations, fades and
// label resets can be tested at exact instants. The ripple tests start with the model, which is
// handed its times, then move to the view, which takes them from the clock and ticks while a
// ripple lives. The repaint test also needs a shown window and the real event loop. The statistics
// tests check the text-to-colour rules alone, then read rows back from the popover and the card by
// object name, while CopyLog collects what Copy hands over.
TEST(RippleModelTest, RepeatedClicksAtOnePlaceMergeOthersStay)
{
    struct Case {
        double dt;
        double dx;
        std::size_t ripples;
    };
    // A click merges only when it is close in both time and place. At the same spot, 0.05 s merges
    // and 0.15 s does not; after 0.01 s, an offset of 0.019 merges and 0.03 does not. The limits
    // themselves lie between these values and are not pinned here.
    for (const auto& c : {Case{0.05, 0, 1}, Case{0.15, 0, 2}, Case{0.01, 0.03, 2}, Case{0.01, 0.019, 1}}) {
        RippleModel model;
        ASSERT_TRUE(model.add(0.5, 0.5, 10.0));
        ASSERT_TRUE(model.add(0.5 + c.dx, 0.5, 10.0 + c.dt));
        ASSERT_EQ(model.ripples().size(), c.ripples) << c.dt << " s, " << c.dx << " apart";
        EXPECT_DOUBLE_EQ(model.ripples().back().startedAt, 10.0 + c.dt) << "the newest stays";
    }
    RippleModel model;
    // Coordinates that are not finite are refused and leave the model empty, so none reaches the
    // ring geometry.
    EXPECT_FALSE(model.add(std::nan(""), 0.5, 1.0));
    EXPECT_FALSE(model.add(0.5, std::numeric_limits<double>::infinity(), 1.0));
    EXPECT_TRUE(model.ripples().empty());
}

TEST(RippleModelTest, RingsGrowFadeAndLandOnTheVideoRectangle)
{
    RippleModel model;
    model.add(0, 0, 0);
    model.add(0.5, 1, 0);
    model.add(1.5, -0.5, 0); // not clamped: drawn outside the video
    // Clicks are fractions of this rectangle, measured from its corner: 0.5, 1 becomes 100 + 0.5 *
    // 400 = 300 and 50 + 1 * 300 = 350, while 1.5, -0.5 becomes 700, -100.
    const QRectF letterbox(100, 50, 400, 300);
    auto rings = model.rings(letterbox, 0.15);
    ASSERT_EQ(rings.size(), 3u);
    EXPECT_EQ(rings[0].centre, QPointF(100, 50));
    EXPECT_EQ(rings[1].centre, QPointF(300, 350));
    EXPECT_EQ(rings[2].centre, QPointF(700, -100));
    // Half-way: f = 0.5, alpha 0.25, radius (1 - 0.125) * 20.
    EXPECT_NEAR(rings[0].radius, 17.5, 1e-9);
    EXPECT_NEAR(rings[0].stroke.alphaF(), 0.25, 0.01);
    EXPECT_NEAR(rings[0].fill.alphaF(), 0.125, 0.01);
    EXPECT_TRUE(model.rings(letterbox, 0.28).empty()) << "alpha below 0.01 near the end";
    // The result tells whether any ripple is left. The end is exclusive: at 0.29 s the ripples are
    // kept though they no longer draw a ring, and at exactly 0.3 s they go.
    EXPECT_TRUE(model.prune(0.29));
    EXPECT_FALSE(model.prune(0.3));
}

TEST(ClickHighlightViewTest, TimerRunsOnlyWhileARippleLivesAndEmptyVideoRectMeansTheBounds)
{
    ManualClock clock;
    // No video rectangle is set, so fractions are taken of the 200 by 100 bounds and a click at
    // 0.5, 0.5 lands on 100, 50.
    ClickHighlightView view(nullptr, clock);
    view.resize(200, 100);
    EXPECT_FALSE(view.isAnimating());
    vornix::collaboration::ClickMessage click;
    click.kind = vornix::collaboration::ClickMessage::Kind::right;
    click.x = 0.5;
    click.y = 0.5;
    click.ts = -1000; // the sender's stamp is not used
    view.addRipple(click);
    EXPECT_TRUE(view.isAnimating());
    auto rings = view.currentRings();
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].centre, QPointF(100, 50));
    EXPECT_NEAR(rings[0].radius, 0.0, 1e-9);

    // The second click comes at 0.2 s. At 0.4 s the first ripple is 0.4 s old and the second 0.2
    // s, so one remains and the timer must keep running.
    clock.advance(0.2);
    view.addRipple(0.1, 0.1);
    clock.advance(0.2); // the first is gone, the second still lives
    EXPECT_TRUE(view.isAnimating());
    EXPECT_EQ(view.model().ripples().size(), 1u);
    clock.advance(0.12); // 0.32 s after the last click: idle again
    EXPECT_FALSE(view.isAnimating());
    EXPECT_TRUE(view.model().ripples().empty());
    EXPECT_TRUE(view.currentRings().empty());
    // Nothing may stay scheduled once the view is idle, or it would go on waking the thread with
    // nothing to draw.
    EXPECT_EQ(clock.pendingCount(), 0);
}

std::string describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The view lies over the whole video: a tick that repainted all of it would draw the picture
// again 60 times a second after each click, on the thread that takes the viewer's input.
TEST(ClickHighlightViewTest, ATickRepaintsOnlyWhereItsRipplesReachAndTheLastOneErasesThem)
{
    // Records the region of each paint event sent to the view. Returning false lets the event
    // through, so the view still paints itself.
    struct Paints final : QObject {
        std::vector<QRegion> regions;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                regions.push_back(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
    };
    ManualClock clock;
    QWidget window;
    window.resize(400, 300);
    // The window owns the view and deletes it. The clock is declared before the window, so it is
    // still there when the view is destroyed.
    auto* view = new ClickHighlightView(&window, clock);
    view->setGeometry(0, 0, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.repaint(); // whatever the show left to paint is painted now
    Paints paints;
    view->installEventFilter(&paints);
    // Paint events come through the event loop, which the manual clock does not drive, so this
    // waits in real time, for at most 10 s, and returns once a first paint is recorded.
    const auto paintedOnce = [&] {
        QElapsedTimer waited;
        waited.start();
        while (paints.regions.empty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !paints.regions.empty();
    };

    view->addRipple(0.25, 0.5);
    // Kept for the second half of the test: once the ripple has ended ripplesArea() is empty, and
    // the erasing paint must be compared with where the ring was. The centre is 0.25 * 400, 0.5 *
    // 300 = 100, 150.
    const QRect area = view->ripplesArea();
    EXPECT_TRUE(area.contains(QPoint(100, 150)));
    EXPECT_LE(area.width(), 2 * int(RippleModel::maxRadius) + 8);
    EXPECT_LE(area.height(), 2 * int(RippleModel::maxRadius) + 8);
    ASSERT_TRUE(paintedOnce());
    for (const QRegion& region : paints.regions)
        EXPECT_TRUE(area.contains(region.boundingRect())) << describe(region.boundingRect());

    paints.regions.clear();
    clock.advance(RippleModel::lifetime + 0.05); // the ripple ends; its last tick erases it
    EXPECT_FALSE(view->isAnimating());
    EXPECT_TRUE(view->ripplesArea().isEmpty());
    ASSERT_TRUE(paintedOnce());
    // The erasure may arrive as several paint events, so their regions are joined before asking
    // whether they cover the old area.
    QRegion erased;
    for (const QRegion& region : paints.regions)
        erased += region;
    EXPECT_TRUE(area.contains(erased.boundingRect())) << describe(erased.boundingRect());
    // The area is cut to the view because paint regions do not reach beyond the widget.
    EXPECT_TRUE(erased.contains(area.intersected(view->rect()))) << "the last ring is not erased";
}

TEST(StatsRulesTest, ColoursFollowTheThresholds)
{
    struct E2E {
        QString text;
        StatTint tint;
    };
    // Orange includes both ends, 50 and 100. Text that is not a number directly followed by "ms"
    // gets the caller's fallback, even "120 ms" with its space.
    for (const auto& c : {E2E{"49ms", StatTint::green}, E2E{"50ms", StatTint::orange}, E2E{"100ms", StatTint::orange},
                          E2E{"101ms", StatTint::red}, E2E{"120 ms", StatTint::label}, E2E{"\u2014", StatTint::label},
                          E2E{"ms", StatTint::label}, E2E{"12.5ms", StatTint::green}}) {
        EXPECT_EQ(e2eTint(c.text, StatTint::label), c.tint) << c.text.toStdString();
    }
    EXPECT_EQ(e2eTint(QStringLiteral("\u2014"), StatTint::white), StatTint::white);
    // The screen latency scale differs: yellow runs from 100 up to but not including 200, and
    // unreadable text is white without a fallback argument.
    for (const auto& c : {E2E{"99ms", StatTint::green}, E2E{"100ms", StatTint::yellow}, E2E{"199ms", StatTint::yellow},
                          E2E{"200ms", StatTint::red}, E2E{"\u2014ms", StatTint::white}, E2E{"?ms", StatTint::white}}) {
        EXPECT_EQ(screenLatencyTint(c.text), c.tint) << c.text.toStdString();
    }
    // The match is case-sensitive: lower-case "relay" gets the fallback, as any connection other
    // than "RELAY" does here.
    EXPECT_EQ(connectionTint(QStringLiteral("RELAY"), StatTint::label), StatTint::orange);
    EXPECT_EQ(connectionTint(QStringLiteral("relay"), StatTint::label), StatTint::label);
    EXPECT_EQ(connectionTint(QStringLiteral("DIRECT"), StatTint::green), StatTint::green);
    EXPECT_EQ(encoderTint(QStringLiteral("bandwidth")), StatTint::orange);
    EXPECT_EQ(encoderTint(QStringLiteral("cpu")), StatTint::red);
    EXPECT_EQ(encoderTint(QStringLiteral("none")), StatTint::green);
    // An encoder value that names no known limit counts as green, the placeholder dash included.
    EXPECT_EQ(encoderTint(QStringLiteral("\u2014")), StatTint::green);
}

namespace {
struct CopyLog {
    QStringList texts;
    StatsCopyTarget target()
    {
        // The first function captures this, so the log must stay in place and outlive the views
        // that hold the target.
        return {[this](const QString& t) { texts << t; }, [] { return QStringLiteral("6.1.0-test"); }};
    }
};

// The values are picked to give distinct results: RELAY is orange, 120ms is above 100 and so red,
// and cpu is red.
LiveStats sampleStats()
{
    LiveStats s;
    s.connectionType = QStringLiteral("RELAY");
    s.transport = QStringLiteral("udp");
    s.rtt = QStringLiteral("40ms");
    s.e2eMs = QStringLiteral("120ms");
    s.encoderLimit = QStringLiteral("cpu");
    s.codec = QStringLiteral("VP9");
    return s;
}
} // namespace

namespace {

// What a statistics view shows: a row's value and its colour, and its buttons while shown.
QString shownText(const QWidget& view, const QString& key)
{
    const auto* label = view.findChild<QLabel*>(key);
    // A missing row gives a null string instead of a crash, so the comparison in the test fails
    // with a message.
    return label ? label->text() : QString();
}
QColor shownColour(const QWidget& view, const QString& key)
{
    // The colour is read from the label's palette, so a view that coloured its text through a
    // style sheet would not be seen correctly here.
    const auto* label = view.findChild<QLabel*>(key);
    return label ? label->palette().color(QPalette::WindowText) : QColor();
}
QPushButton* shownButton(const QWidget& view, const char* name)
{
    auto* button = view.findChild<QPushButton*>(QLatin1String(name));
    // isHidden() asks about the button itself. isVisible() would also need its parents on screen,
    // and these tests never show the views.
    return button && !button->isHidden() ? button : nullptr;
}

} // namespace

TEST(ConnectionStatsPopoverTest, RowsColoursDetailsAndCopy)
{
    ManualClock clock;
    CopyLog copies;
    ConnectionStatsPopover popover(true, nullptr, clock, copies.target());
    EXPECT_EQ(shownText(popover, QStringLiteral("connection")), LiveStats::emptyText());
    EXPECT_EQ(shownText(popover, QStringLiteral("e2e")), LiveStats::emptyText());
    ASSERT_NE(shownButton(popover, "statsDetailsButton"), nullptr);
    // Looked up directly because shownButton() gives null for a hidden button, and Copy is hidden
    // until figures arrive.
    auto* copy = popover.findChild<QPushButton*>(QStringLiteral("statsCopyButton"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isHidden());
    // click() works on a hidden button too, so hiding it is not by itself enough to keep an empty
    // copy from happening.
    copy->click();
    EXPECT_TRUE(copies.texts.isEmpty()) << "nothing to copy before the first figures";

    popover.update(sampleStats());
    EXPECT_EQ(shownText(popover, QStringLiteral("connection")), QStringLiteral("RELAY \u00b7 udp"));
    EXPECT_EQ(shownColour(popover, QStringLiteral("connection")), colorOf(StatTint::orange));
    EXPECT_EQ(shownColour(popover, QStringLiteral("e2e")), colorOf(StatTint::red));
    EXPECT_EQ(shownColour(popover, QStringLiteral("encoder")), colorOf(StatTint::red));
    EXPECT_EQ(shownText(popover, QStringLiteral("codec")), QStringLiteral("VP9"));

    int detailsAsked = 0;
    popover.onShowDetails = [&] { ++detailsAsked; };
    shownButton(popover, "statsDetailsButton")->click();
    EXPECT_EQ(detailsAsked, 1);
    // The details callback only reports the press; expanding is a separate call made by the owner,
    // here the test.
    popover.showExpanded();
    EXPECT_EQ(shownButton(popover, "statsDetailsButton"), nullptr) << "Show Details is gone for good";
    // Deferred deletions wait for an event loop to run, and none runs here, so they are delivered
    // by hand before checking that the button is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(popover.findChild<QPushButton*>(QStringLiteral("statsDetailsButton")), nullptr);
    EXPECT_EQ(shownButton(popover, "statsCopyButton"), copy);

    copy->click();
    // The second press at 1.0 s restarts the 1.5 s wait. At 2.4 s the label still reads "Copied!",
    // which it would not if the first press had reset it at 1.5 s; it changes back at 2.5 s.
    clock.advance(1.0);
    copy->click();
    ASSERT_EQ(copies.texts.size(), 2);
    EXPECT_TRUE(copies.texts[0].contains(QStringLiteral("VP9")));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied!"));
    clock.advance(1.4);
    EXPECT_EQ(copy->text(), QStringLiteral("Copied!")) << "1.5 s from the second press";
    clock.advance(0.1);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));

    ConnectionStatsPopover panel(false, nullptr, clock, copies.target());
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("statsDetailsButton")), nullptr);
}

TEST(DebugStatsOverlayTest, ValuesScreenLatencyAndColourFades)
{
    ManualClock clock;
    CopyLog copies;
    DebugStatsOverlay card(nullptr, clock, copies.target());
    EXPECT_EQ(card.width(), 200);
    EXPECT_EQ(shownText(card, QStringLiteral("screenRtt")), LiveStats::emptyText());
    // Unlike the popover, the card shows Copy from the start, yet a press before any figures
    // copies nothing.
    auto* copy = shownButton(card, "statsCopyButton");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_TRUE(copies.texts.isEmpty());

    LiveStats direct;
    direct.connectionType = QStringLiteral("DIRECT");
    card.update(direct);
    clock.advance(0.3);
    EXPECT_EQ(shownColour(card, QStringLiteral("connection")), colorOf(StatTint::green));
    EXPECT_EQ(clock.pendingCount(), 0) << "fades end";
    card.update(direct);
    EXPECT_EQ(clock.pendingCount(), 0) << "the same colours start no fade";
    card.update(sampleStats());
    EXPECT_EQ(shownText(card, QStringLiteral("screenRtt")), LiveStats::emptyText()) << "not touched by figures";
    // 0.1 s into the change from green to orange the label must be between colours; after 0.3 s in
    // all it has arrived.
    clock.advance(0.1);
    EXPECT_NE(shownColour(card, QStringLiteral("connection")), colorOf(StatTint::orange)) << "fading";
    clock.advance(0.2);
    EXPECT_EQ(shownColour(card, QStringLiteral("connection")), colorOf(StatTint::orange));
    EXPECT_EQ(shownColour(card, QStringLiteral("e2e")), colorOf(StatTint::red));
    EXPECT_EQ(clock.pendingCount(), 0) << "fades end";

    // Screen latency has its own entry point, separate from update(). 150 falls in the yellow band
    // from 100 to 199.
    card.updateScreenLatency(QStringLiteral("150ms"));
    EXPECT_EQ(shownText(card, QStringLiteral("screenRtt")), QStringLiteral("150ms"));
    clock.advance(0.3);
    EXPECT_EQ(shownColour(card, QStringLiteral("screenRtt")), colorOf(StatTint::yellow));
    copy->click();
    // One text in all: the press at the start, before any figures, left none.
    EXPECT_EQ(copies.texts.size(), 1);
}
