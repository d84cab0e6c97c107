// The ink overlay's drawing rules, its fade timer and the colour picker.
#include "VornixAppCore/overlays/InkColorPicker.h"
#include "VornixAppCore/overlays/InkLayer.h"
#include "VornixAppCore/overlays/InkOverlayView.h"
#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/InkManager.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vornix::overlays;
using vornix::collaboration::InkBegin;
using vornix::collaboration::InkColor;
using vornix::collaboration::InkEnd;
using vornix::collaboration::InkManager;
using vornix::collaboration::InkPoint;
using vornix::collaboration::InkPoints;
using vornix::collaboration::StrokeSnapshot;
using vornix::platform::ManualClock;

namespace {

StrokeSnapshot stroke(std::vector<InkPoint> points, bool local = false, double width = 0.005)
{
    StrokeSnapshot s;
    s.id = QStringLiteral("s");
    s.color = InkColor::red();
    s.width = width;
    s.isLocal = local;
    s.points = std::move(points);
    return s;
}

InkPlanInput input(QRectF rect, double now = 0)
{
    InkPlanInput in;
    in.rect = rect;
    in.now = now;
    in.opacity = [](const StrokeSnapshot&) { return 1.0; };
    return in;
}

QPointF firstPoint(const QPainterPath& path)
{
    return path.elementAt(0);
}

QPointF lastPoint(const QPainterPath& path)
{
    return path.elementAt(path.elementCount() - 1);
}

} // namespace

TEST(InkRenderPlanTest, NormalisedPointsMapOntoTheVideoRectangleFromItsTopLeft)
{
    struct Case {
        QRectF rect;
        QPointF start;
        QPointF end;
    };
    // Letter-boxed: (0, 0) is the area's top-left corner and (1, 1) its bottom-right.
    for (const auto& c :
         {Case{QRectF(0, 0, 800, 600), {0, 0}, {800, 600}}, Case{QRectF(100, 50, 400, 300), {100, 50}, {500, 350}}}) {
        const auto plan = InkRenderPlan::plan({stroke({{0, 0, 0, {}}, {1, 1, 0.1, {}}}, true)}, input(c.rect));
        ASSERT_EQ(plan.paths.size(), 1u);
        EXPECT_EQ(firstPoint(plan.paths[0].path), c.start);
        EXPECT_EQ(lastPoint(plan.paths[0].path), c.end);
    }
}

TEST(InkRenderPlanTest, WidthsScaleWithTheVideoAndAreHeldToTheDrawableRange)
{
    const std::vector<InkPoint> line{{0.1, 0.1, 0, {}}, {0.2, 0.2, 0.1, {}}};
    struct Case {
        double width;
        std::optional<double> drawn; // none: not drawn
    };
    for (const auto& c : {Case{0.005, 8.0}, Case{0.5, 80.0}, Case{std::numeric_limits<double>::infinity(), {}},
                          Case{std::nan(""), {}}, Case{-0.01, {}}, Case{0, {}}}) {
        SCOPED_TRACE(c.width);
        const auto plan = InkRenderPlan::plan({stroke(line, false, c.width)}, input(QRectF(0, 0, 1600, 900)));
        if (!c.drawn) {
            EXPECT_TRUE(plan.isEmpty());
            continue;
        }
        ASSERT_EQ(plan.paths.size(), 1u);
        EXPECT_DOUBLE_EQ(plan.paths[0].width, *c.drawn);
    }
}

TEST(InkRenderPlanTest, NonFinitePointsAreLeftOutAndASinglePointIsNotDrawn)
{
    const double nan = std::nan("");
    const auto rect = QRectF(0, 0, 100, 100);
    EXPECT_TRUE(InkRenderPlan::plan({stroke({{0.5, 0.5, 0, {}}})}, input(rect)).isEmpty());
    EXPECT_TRUE(InkRenderPlan::plan({stroke({{0.5, 0.5, 0, {}}, {nan, 0.2, 0.1, {}}})}, input(rect)).isEmpty());
    const auto plan = InkRenderPlan::plan(
        {stroke({{0.1, 0.1, 0, {}}, {0.2, std::numeric_limits<double>::infinity(), 0.1, {}}, {0.3, 0.3, 0.2, {}}},
                true)},
        input(rect));
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_EQ(firstPoint(plan.paths[0].path), QPointF(10, 10));
    EXPECT_EQ(lastPoint(plan.paths[0].path), QPointF(30, 30));
    for (int i = 0; i < plan.paths[0].path.elementCount(); ++i) {
        const QPointF p = plan.paths[0].path.elementAt(i);
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
}

TEST(InkRenderPlanTest, PeerStrokesAreSmoothedOwnStrokesFollowTheirPoints)
{
    const std::vector<InkPoint> zigzag{{0, 0, 0, {}}, {0.5, 1, 0.1, {}}, {1, 0, 0.2, {}}};
    const auto rect = QRectF(0, 0, 100, 100);
    const auto own = InkRenderPlan::plan({stroke(zigzag, true)}, input(rect));
    const auto peer = InkRenderPlan::plan({stroke(zigzag, false)}, input(rect));
    ASSERT_EQ(own.paths.size(), 1u);
    ASSERT_EQ(peer.paths.size(), 1u);
    // The quadratic's control point is the middle point itself for our own stroke, the 1-4-1
    // smoothed one (pulled towards its neighbours) for a peer's.
    EXPECT_EQ(QPointF(own.paths[0].path.elementAt(1)), QPointF(0, 0));
    // The curve reaches the midpoint of the first two points: 50 down for ours, a third of the
    // height for the peer's (its middle point smoothed to 4/6 of the way).
    EXPECT_NEAR(own.paths[0].path.boundingRect().bottom(), 50.0, 0.01);
    EXPECT_NEAR(peer.paths[0].path.boundingRect().bottom(), 100.0 / 3.0, 0.01);
}

TEST(InkRenderPlanTest, OnlyRemoteStrokesAndFadedStrokesAreSkipped)
{
    const std::vector<InkPoint> line{{0.1, 0.1, 0, {}}, {0.2, 0.2, 0.1, {}}};
    auto in = input(QRectF(0, 0, 100, 100));
    in.onlyRemote = true;
    EXPECT_TRUE(InkRenderPlan::plan({stroke(line, true)}, in).isEmpty());
    EXPECT_EQ(InkRenderPlan::plan({stroke(line, false)}, in).paths.size(), 1u);
    in.opacity = [](const StrokeSnapshot&) { return 0.01; };
    EXPECT_TRUE(InkRenderPlan::plan({stroke(line, false)}, in).isEmpty());
    in.opacity = [](const StrokeSnapshot&) { return 0.5; };
    const auto plan = InkRenderPlan::plan({stroke(line, false)}, in);
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_NEAR(plan.paths[0].color.alphaF(), 0.5, 0.01);
}

// Where the picture shows the ink too (the host draws every participant's into it), a finished
// stroke, ours or a peer's, is left to it once the picture has had time to catch up; a stroke
// being drawn stays drawn.
TEST(InkRenderPlanTest, FinishedStrokesAreLeftToAPictureThatShowsThemOnceItCaughtUp)
{
    const std::vector<InkPoint> line{{0.1, 0.1, 0, {}}, {0.2, 0.2, 0.1, {}}};
    const auto finishedAt = [&](bool local, std::optional<double> at, bool pinned = false) {
        auto s = stroke(line, local);
        s.finished = at.has_value();
        s.finishedAt = at;
        s.pinned = pinned;
        return s;
    };
    const struct {
        const char* what;
        StrokeSnapshot stroke;
        std::optional<double> leftAfter;
        bool drawn;
    } cases[] = {
        {"ours, being drawn", finishedAt(true, std::nullopt), 1.0, true},
        {"ours, just finished", finishedAt(true, 99.5), 1.0, true},
        {"ours, finished as long ago as the picture takes", finishedAt(true, 99.0), 1.0, false},
        {"ours, pinned, finished long ago", finishedAt(true, 90.0, true), 1.0, false},
        {"a peer's, being drawn", finishedAt(false, std::nullopt), 1.0, true},
        {"a peer's, just finished", finishedAt(false, 99.5), 1.0, true},
        {"a peer's, finished as long ago as the picture takes", finishedAt(false, 99.0), 1.0, false},
        {"a peer's, pinned, finished long ago", finishedAt(false, 90.0, true), 1.0, false},
        {"ours, where the picture does not show it", finishedAt(true, 90.0), std::nullopt, true},
        {"a peer's, where the picture does not show it", finishedAt(false, 90.0, true), std::nullopt, true},
        {"ours, finished but without a time",
         [&] {
             auto s = stroke(line, true);
             s.finished = true;
             return s;
         }(),
         1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = input(QRectF(0, 0, 100, 100), 100.0);
        in.finishedLeftAfter = c.leftAfter;
        EXPECT_EQ(InkRenderPlan::plan({c.stroke}, in).paths.size(), c.drawn ? 1u : 0u);
    }
}

TEST(InkRenderPlanTest, LaserShowsItsLastTailAndVanishesOnceTheTailHasPassed)
{
    // Two seconds of movement, a point every 0.1 s along the diagonal.
    std::vector<InkPoint> points;
    for (int i = 0; i <= 20; ++i) {
        points.push_back({i / 20.0, i / 20.0, i * 0.1, {}});
    }
    auto laser = stroke(points, false);
    laser.isLaser = true;
    const auto rect = QRectF(0, 0, 1000, 1000);
    const auto live = InkRenderPlan::plan({laser}, input(rect, 100));
    // Only segments whose start lies within the last 0.8 s keep some alpha.
    ASSERT_FALSE(live.segments.empty());
    EXPECT_LE(live.segments.size(), 8u);
    EXPECT_GE(live.segments.size(), 7u);
    EXPECT_GT(live.segments.back().color.alphaF(), live.segments.front().color.alphaF());
    ASSERT_EQ(live.dots.size(), 3u); // glow, dot, whitened core at the head
    EXPECT_EQ(live.dots[0].centre, QPointF(1000, 1000));
    EXPECT_DOUBLE_EQ(live.dots[0].radius, 8);
    EXPECT_DOUBLE_EQ(live.dots[2].radius, 1.5);
    EXPECT_GT(live.dots[2].color.greenF(), live.dots[1].color.greenF());

    laser.finished = true;
    laser.finishedAt = 100.0;
    EXPECT_FALSE(InkRenderPlan::plan({laser}, input(rect, 100.4)).isEmpty());
    EXPECT_TRUE(InkRenderPlan::plan({laser}, input(rect, 100.8)).isEmpty());
}

namespace {

// The paints of a shown view, each tick's repaint painted before the next tick comes.
class Paints {
public:
    explicit Paints(InkOverlayView& view)
    {
        view.onPainted = [this](const InkFramePlan&) { ++m_count; };
        view.show();
        settle();
        m_count = 0;
    }
    int count() const { return m_count; }
    // Moves the clock on by `seconds`, one fade tick at a time, painting what each tick asked for.
    void advance(ManualClock& clock, double seconds)
    {
        const auto end = clock.monotonicNow() + vornix::platform::fromSeconds(seconds);
        const auto tick = vornix::platform::fromSeconds(InkOverlayView::fadeTickSeconds);
        while (clock.monotonicNow() < end) {
            clock.advance(std::min<vornix::platform::Duration>(tick, end - clock.monotonicNow()));
            settle();
        }
    }
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private:
    int m_count = 0;
};

} // namespace

TEST(InkOverlayViewTest, FadeTimerRepaintsWhileAStrokeFadesAndStopsAskingOnceItIsGone)
{
    ManualClock clock;
    InkManager ink(clock);
    InkOverlayView view(nullptr, clock);
    view.resize(400, 300);
    view.showOnlyRemoteStrokes = true;
    view.setInkManager(&ink);
    Paints paints(view);

    const double now = vornix::collaboration::absoluteTime(clock);
    InkBegin begin;
    begin.id = QStringLiteral("peer-1");
    begin.color = InkColor::blue();
    begin.width = 0.01;
    begin.pinned = false;
    ink.handleRemote(begin);
    InkPoints pts;
    pts.id = begin.id;
    pts.points = {{0.1, 0.1, 0, {}}, {0.5, 0.5, 0.1, {}}};
    ink.handleRemote(pts);
    ASSERT_EQ(view.currentPlan().paths.size(), 1u);

    const int idleTimers = clock.pendingCount();
    view.startFadeTimer();
    view.startFadeTimer(); // one timer
    EXPECT_EQ(clock.pendingCount(), idleTimers + 1);
    paints.advance(clock, 0.2);
    EXPECT_EQ(paints.count(), 0) << "an unfinished stroke does not move";

    InkEnd end;
    end.id = begin.id;
    ink.handleRemote(end);
    paints.advance(clock, 2.5);
    EXPECT_GT(paints.count(), 0);
    const auto halfway = view.currentPlan();
    ASSERT_EQ(halfway.paths.size(), 1u);
    EXPECT_NEAR(halfway.paths[0].color.alphaF(), 1.0 - (vornix::collaboration::absoluteTime(clock) - now - 0.2) / 5.0,
                0.05);

    paints.advance(clock, 2.6); // past the five seconds of fade: pruned
    EXPECT_TRUE(view.currentPlan().isEmpty());
    const int settled = paints.count();
    paints.advance(clock, 1.0);
    EXPECT_EQ(paints.count(), settled) << "nothing fades any more";

    view.stopFadeTimer();
    EXPECT_EQ(clock.pendingCount(), idleTimers);
    view.setInkManager(nullptr);
}

// A pinned stroke does not fade, so nothing but the picture catching up makes the view draw
// again: its fade timer asks once a stroke, ours or a peer's, is left to the picture, and not before.
TEST(InkOverlayViewTest, PinnedStrokesLeaveTheViewOnceThePictureShowsThem)
{
    ManualClock clock;
    InkManager ink(clock);
    InkOverlayView view(nullptr, clock);
    view.resize(400, 300);
    view.setInkManager(&ink);
    view.setFinishedLeftAfter(1.0);
    Paints paints(view);
    ink.beginStroke({0.1, 0.1, 0, {}}, true, false, false);
    ink.continueStroke({0.5, 0.5, 0.1, {}});
    ASSERT_EQ(view.currentPlan().paths.size(), 1u) << "the stroke being drawn shows at once";
    view.startFadeTimer();
    paints.advance(clock, 0.5);
    ink.endStroke();
    ASSERT_EQ(view.currentPlan().paths.size(), 1u);
    const int drawn = paints.count();
    paints.advance(clock, 0.5);
    EXPECT_EQ(paints.count(), drawn) << "a pinned stroke does not fade";
    // A peer's pinned stroke, ended here half a second after ours.
    ink.handleRemote(InkBegin{"ink_begin", "peer", InkColor::red(), 0.01, true, false, false, 1.0, {}},
                     QStringLiteral("ben"));
    ink.handleRemote(InkPoints{"ink_points", "peer", {{0.6, 0.6, 0, {}}, {0.9, 0.9, 0.1, {}}}, 1.0, std::nullopt},
                     QStringLiteral("ben"));
    ink.handleRemote(InkEnd{"ink_end", "peer", 1.0, std::nullopt}, QStringLiteral("ben"));
    ASSERT_EQ(view.currentPlan().paths.size(), 2u);
    // Its owner repaints the view for the new stroke, as the app's windows do when the manager
    // reports a change: a peer's stroke counts from when it was shown.
    view.update();
    Paints::settle();
    const int both = paints.count();
    paints.advance(clock, 0.6);
    EXPECT_EQ(paints.count(), both + 1);
    ASSERT_EQ(view.currentPlan().paths.size(), 1u) << "ours is left to the picture";
    EXPECT_EQ(view.currentPlan().paths[0].color.red(), 255) << "the peer's red one stays a while";
    paints.advance(clock, 0.5);
    EXPECT_EQ(paints.count(), both + 2);
    EXPECT_TRUE(view.currentPlan().isEmpty());
    paints.advance(clock, 1.0);
    EXPECT_EQ(paints.count(), both + 2) << "nothing more changes";

    // The picture no longer shows the ink (a window share next): the strokes are drawn here again.
    view.setFinishedLeftAfter(std::nullopt);
    EXPECT_EQ(view.currentPlan().paths.size(), 2u);
    view.stopFadeTimer();
    view.setInkManager(nullptr);
}

namespace {
// Whether the picker's picture marks preset `index` as the current colour: a white ring just inside
// the swatch's edge.
bool ringed(InkColorPicker& picker, int index)
{
    const QImage drawn = picker.grab().toImage();
    const QRect r = InkColorPicker::swatchRect(index);
    const QColor ring = drawn.pixelColor(r.center().x(), r.top() + 1);
    return ring.red() > 200 && ring.green() > 200 && ring.blue() > 200;
}
} // namespace

TEST(InkColorPickerTest, TwelveSwatchesInRowsOfFourAndAClickReportsItsColour)
{
    InkColorPicker picker(InkColor::blue());
    EXPECT_EQ(picker.width(), 168);
    EXPECT_EQ(InkColorPicker::swatchRect(0), QRect(15, 12, 30, 30)); // the 138 px grid centred in 168
    EXPECT_EQ(InkColorPicker::swatchRect(5), QRect(51, 48, 30, 30));
    EXPECT_EQ(picker.height(), 12 * 2 + 3 * 30 + 2 * 6);
    EXPECT_TRUE(ringed(picker, 8));
    EXPECT_FALSE(ringed(picker, 2));
    std::optional<InkColor> picked;
    picker.onSelect = [&](const InkColor& c) { picked = c; };
    QTest::mouseClick(&picker, Qt::LeftButton, {}, InkColorPicker::swatchRect(2).center());
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, InkColor::red());
    // The white ring inside the swatch's edge now marks red (the third), no longer blue (the ninth).
    EXPECT_TRUE(ringed(picker, 2));
    EXPECT_FALSE(ringed(picker, 8));
    picked.reset();
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(48, 45)); // in a gap
    EXPECT_FALSE(picked);
}

// The white swatch on the light face and the black one on the dark face keep a visible edge.
TEST(InkColorPickerTest, ASwatchOfTheFacesOwnColourKeepsAnEdge)
{
    for (const bool dark : {false, true}) {
        vornix::ui::Appearance::shared().setDark(dark);
        InkColorPicker picker(InkColor::blue());
        QImage drawn(picker.size(), QImage::Format_ARGB32);
        const QColor face = vornix::ui::theme::scheme::windowBackground(dark);
        drawn.fill(face);
        picker.render(&drawn, {}, {}, QWidget::DrawChildren);
        const int index = dark ? 0 : 1; // black, white
        const QRect swatch = InkColorPicker::swatchRect(index);
        const QColor edge = drawn.pixelColor(swatch.center().x(), swatch.top());
        EXPECT_GT(std::abs(edge.lightness() - face.lightness()), 12) << (dark ? "dark" : "light");
    }
    vornix::ui::Appearance::shared().setDark(false);
}

namespace {

// A peer's stroke of `count` points zigzagging from edge to edge of the picture.
StrokeSnapshot fullWidthZigzag(std::size_t count, double width = InkManager::maxRemoteWidth)
{
    std::vector<InkPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        points.push_back({i % 2 == 0 ? 0.0 : 1.0, double(i) / double(count), 0.001 * double(i), {}});
    }
    return stroke(std::move(points), false, width);
}

double drawnLength(const InkFramePlan& plan)
{
    double length = 0;
    for (const auto& p : plan.paths) {
        length += p.path.length();
    }
    return length;
}

} // namespace

// What one frame draws of peers' ink is bounded, however many points they sent: the points and
// the length of line drawn, and the window shape is boxes once outlines would cost too much. The
// user's own strokes are not cut.
TEST(InkRenderPlanTest, APeersInkCostsABoundedAmountPerFrame)
{
    const QRectF rect(0, 0, 1920, 1080);
    const auto plan = InkRenderPlan::plan({fullWidthZigzag(InkManager::maxRemotePoints)}, input(rect));
    ASSERT_EQ(plan.paths.size(), 1u);
    EXPECT_LE(plan.paths[0].points, InkRenderPlan::maxRemotePointsPerFrame);
    EXPECT_LE(drawnLength(plan), InkRenderPlan::maxRemoteCrossingsPerFrame * 1920 * 1.01);
    EXPECT_GT(plan.remotePointsLeftOut, 0u);
    EXPECT_LT(plan.paths[0].points, InkRenderPlan::maxOutlinedPoints);
    // The widest line covers its width in pixels along its length: what it may draw is that much shorter.
    const double area = InkRenderPlan::maxRemoteAreasPerFrame * 1920 * 1080;
    EXPECT_LE(drawnLength(plan) * InkRenderPlan::coverPerLength(plan.paths[0].width), area * 1.01);
    const auto thin = InkRenderPlan::plan({fullWidthZigzag(InkManager::maxRemotePoints, 0.003)}, input(rect));
    EXPECT_GT(drawnLength(thin), 10 * drawnLength(plan));

    // Many strokes share one budget.
    std::vector<StrokeSnapshot> many(50, fullWidthZigzag(2000));
    const auto crowded = InkRenderPlan::plan(many, input(rect));
    std::size_t points = 0;
    for (const auto& p : crowded.paths) {
        points += p.points;
    }
    EXPECT_LE(points, InkRenderPlan::maxRemotePointsPerFrame);
    EXPECT_LE(drawnLength(crowded), InkRenderPlan::maxRemoteCrossingsPerFrame * 1920 * 1.01);

    // A dense scribble of ordinary size is drawn whole; points closer than half a pixel merge.
    std::vector<InkPoint> scribble;
    for (int i = 0; i < 3000; ++i) {
        scribble.push_back({0.5 + 0.05 * std::cos(i * 0.05), 0.5 + 0.05 * std::sin(i * 0.05), 0.01 * i, {}});
    }
    const auto ordinary = InkRenderPlan::plan({stroke(scribble, false, 0.003)}, input(rect));
    EXPECT_EQ(ordinary.remotePointsLeftOut, 0u);
    const auto own = InkRenderPlan::plan({fullWidthZigzag(5000)}, input(rect));
    auto mine = fullWidthZigzag(5000);
    mine.isLocal = true;
    const auto minePlan = InkRenderPlan::plan({mine}, input(rect));
    EXPECT_EQ(minePlan.paths.at(0).points, 5000u);
    EXPECT_LE(minePlan.coverage().rectCount(), 4) << "a plan of many points is shaped by its box";
    EXPECT_GT(own.remotePointsLeftOut, 0u);
}

// A received point far outside the picture is held to the picture and its margin, so no redraw
// covers a plane thousands of screens wide.
TEST(InkRenderPlanTest, ReceivedPointsAreHeldToThePictureAndItsMargin)
{
    const double m = InkManager::remotePointMargin;
    EXPECT_EQ(InkManager::clampedRemotePoint({50, -3, 0.1, 0.5}), (InkPoint{1 + m, -m, 0.1, 0.5}));
    EXPECT_EQ(InkManager::clampedRemotePoint({0.25, 0.75, 0, {}}), (InkPoint{0.25, 0.75, 0, {}}));
    EXPECT_TRUE(std::isnan(InkManager::clampedRemotePoint({std::nan(""), 0.5, 0, {}}).x));

    ManualClock clock;
    InkManager ink(clock);
    ink.handleRemote(InkBegin{"ink_begin", "far", InkColor::red(), 0.01, false, false, false, 1.0, {}});
    ink.handleRemote(InkPoints{"ink_points", "far", {{0.5, 0.5, 0, {}}, {50, 0.5, 0.1, {}}}, 1.0, std::nullopt});
    const auto strokes = ink.snapshot();
    ASSERT_EQ(strokes.size(), 1u);
    ASSERT_EQ(strokes[0].points.size(), 2u);
    EXPECT_DOUBLE_EQ(strokes[0].points[1].x, 1 + m);
    const auto plan = InkRenderPlan::plan(strokes, input(QRectF(0, 0, 1920, 1080)));
    EXPECT_LE(plan.coverage().boundingRect().right(), 1920 * (1 + m) + 1920 * InkRenderPlan::maxWidthFraction);
}

namespace {

// How many pixels of `image` have some ink.
int inked(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            n += qAlpha(row[x]) > 64 ? 1 : 0;
        }
    }
    return n;
}

QImage painted(const InkFramePlan& plan, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    plan.paint(painter);
    return image;
}

StrokeSnapshot circle(std::size_t count, bool finished = false)
{
    std::vector<InkPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        points.push_back({0.5 + 0.3 * std::cos(i * 0.01), 0.5 + 0.3 * std::sin(i * 0.01), 0.01 * double(i), {}});
    }
    auto s = stroke(std::move(points), false, 0.004);
    s.finished = finished;
    return s;
}

} // namespace

// The host's layer paints a growing stroke once: each update adds only the pieces that arrived
// since, and what the layer and its live end draw is what a full paint of the stroke draws.
TEST(InkLayerTest, AGrowingStrokeIsPaintedOnceAPieceAtATime)
{
    const QRectF rect(0, 0, 400, 300);
    InkLayer layer;
    auto s = circle(100);
    EXPECT_FALSE(layer.update({s}, rect, QSize(400, 300), 1.0, true));
    EXPECT_EQ(layer.lastPainted(), 98u);
    EXPECT_EQ(layer.lastChange(), QRect(0, 0, 400, 300)) << "begun anew: all of it to show";
    EXPECT_FALSE(layer.update({s}, rect, QSize(400, 300), 1.0, true));
    EXPECT_EQ(layer.lastPainted(), 0u) << "nothing new, nothing painted";
    EXPECT_TRUE(layer.lastChange().isEmpty());
    const auto whole = circle(110);
    s.points = whole.points;
    layer.update({s}, rect, QSize(400, 300), 1.0, true);
    EXPECT_EQ(layer.lastPainted(), 10u);
    // Only the new pieces' box is to show again: ten points of the arc, a few pixels across.
    const QRect change = layer.lastChange();
    EXPECT_FALSE(change.isEmpty());
    EXPECT_LT(change.width() * change.height(), 400 * 300 / 50);

    InkFramePlan fromLayer;
    fromLayer.layer = layer.image();
    fromLayer.paths = layer.liveEnds();
    const QImage a = painted(fromLayer, QSize(400, 300));
    const QImage b = painted(InkRenderPlan::plan({whole}, input(rect)), QSize(400, 300));
    const int inA = inked(a), inB = inked(b);
    ASSERT_GT(inB, 100);
    EXPECT_NEAR(inA, inB, inB / 20) << "the layer draws the stroke the plan draws";
    const QRect planned = InkRenderPlan::plan({whole}, input(rect)).coverage().boundingRect();
    EXPECT_FALSE(layer.coverage().isEmpty());
    EXPECT_TRUE(planned.adjusted(-4, -4, 4, 4).contains(layer.coverage().boundingRect()));
}

// The layer's image is made when the overlay is shown, not in the frame of the first stroke: a
// full-screen image is megabytes of fresh pages, slow to come by on a busy machine. The first
// update paints the stroke whole into that image, and so does one after a stroke went.
TEST(InkLayerTest, APreparedLayerPaintsItsFirstStrokeIntoTheImageMadeBefore)
{
    const QRectF rect(0, 0, 400, 300);
    InkLayer layer;
    layer.prepare(QSize(400, 300), 1.0);
    ASSERT_EQ(layer.image().size(), QSize(400, 300));
    EXPECT_EQ(inked(layer.image()), 0);
    const uchar* made = layer.image().constBits();
    const auto s = circle(100);
    layer.update({s}, rect, QSize(400, 300), 1.0, true);
    EXPECT_EQ(layer.image().constBits(), made) << "no image made within the frame";
    EXPECT_EQ(layer.lastPainted(), 98u);
    EXPECT_GT(inked(layer.image()), 100);
    layer.update({}, rect, QSize(400, 300), 1.0, true);
    EXPECT_EQ(layer.image().constBits(), made);
    EXPECT_EQ(inked(layer.image()), 0) << "painted anew without the stroke that went";
}

// A stroke leaves the layer when it starts fading or goes: the layer is painted anew without it,
// and the overlay's plan draws the fading stroke instead.
TEST(InkLayerTest, AFadingOrRemovedStrokeLeavesTheLayer)
{
    const QRectF rect(0, 0, 400, 300);
    InkLayer layer;
    auto a = circle(200);
    auto b = circle(50);
    b.id = QStringLiteral("b");
    layer.update({a, b}, rect, QSize(400, 300), 1.0, true);
    a.finished = true;
    a.finishedAt = 1.0;
    layer.update({a, b}, rect, QSize(400, 300), 1.0, true);
    EXPECT_EQ(layer.lastChange(), QRect(0, 0, 400, 300)) << "a stroke leaving the layer begins it anew";
    EXPECT_FALSE(InkLayer::isSettled(a));
    a.pinned = true; // a pinned stroke stays at full strength: back in the layer
    EXPECT_TRUE(InkLayer::isSettled(a));
    layer.update({b}, rect, QSize(400, 300), 1.0, true);
    const QRegion only = layer.coverage();
    layer.update({}, rect, QSize(400, 300), 1.0, true);
    EXPECT_TRUE(layer.coverage().isEmpty());
    EXPECT_FALSE(only.isEmpty());
    // A new size paints anew.
    layer.update({b}, QRectF(0, 0, 800, 600), QSize(800, 600), 1.0, true);
    EXPECT_EQ(layer.image().size(), QSize(800, 600));
}

// A peer's full-width zigzag costs a bounded amount per update: the pieces, the length and the
// area of line painted are capped (at the widest width a piece covers twenty times the pixels, so
// an update takes that many fewer), the rest follows on later updates, and it is all painted in
// the end.
TEST(InkLayerTest, EachUpdatePaintsABoundedAmount)
{
    struct Case {
        double width;
        std::size_t points;
        std::size_t mostPieces; // each piece spans a third of the width out and back
    };
    for (const Case& c : {Case{0.003, InkManager::maxRemotePoints, 200}, Case{InkManager::maxRemoteWidth, 300, 10}}) {
        SCOPED_TRACE(c.width);
        const QRectF rect(0, 0, 1920, 1080);
        InkLayer layer;
        auto zigzag = fullWidthZigzag(c.points, c.width);
        int updates = 0;
        std::size_t total = 0;
        bool more = true;
        while (more && updates < 10000) {
            more = layer.update({zigzag}, rect, QSize(1920, 1080), 1.0, true);
            EXPECT_LE(layer.lastPainted(), c.mostPieces);
            total += layer.lastPainted();
            ++updates;
        }
        EXPECT_FALSE(more);
        EXPECT_EQ(total, c.points - 2);
        EXPECT_GE(updates, int(c.points / c.mostPieces));
    }
}

namespace {

// How many pixels are inked in one image and not the other, or clearly differ in strength.
int differing(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            n += std::abs(qAlpha(ra[x]) - qAlpha(rb[x])) > 96 ? 1 : 0;
        }
    }
    return n;
}

} // namespace

// A pinned stroke that ends keeps no live end: its last piece goes into the layer once, and the
// layer alone then shows what the whole stroke painted at once shows.
TEST(InkLayerTest, AFinishedPinnedStrokeEndsInTheLayer)
{
    const QRectF rect(0, 0, 400, 300);
    InkLayer layer;
    auto s = circle(100);
    s.pinned = true;
    layer.update({s}, rect, QSize(400, 300), 1.0, true);
    ASSERT_EQ(layer.liveEnds().size(), 1u);
    s.finished = true;
    s.finishedAt = 1.0;
    ASSERT_TRUE(InkLayer::isSettled(s));
    EXPECT_FALSE(layer.update({s}, rect, QSize(400, 300), 1.0, true));
    EXPECT_EQ(layer.lastPainted(), 1u) << "the end, once";
    EXPECT_NE(layer.lastChange(), QRect(0, 0, 400, 300)) << "not begun anew";
    EXPECT_TRUE(layer.liveEnds().empty());
    layer.update({s}, rect, QSize(400, 300), 1.0, true);
    EXPECT_EQ(layer.lastPainted(), 0u);
    EXPECT_TRUE(layer.lastChange().isEmpty());

    InkFramePlan fromLayer;
    fromLayer.layer = layer.image();
    const QImage kept = painted(fromLayer, QSize(400, 300));
    auto whole = s;
    whole.finished = false; // the plan draws it at full strength
    const QImage atOnce = painted(InkRenderPlan::plan({whole}, input(rect)), QSize(400, 300));
    ASSERT_GT(inked(atOnce), 100);
    EXPECT_LE(differing(kept, atOnce), inked(atOnce) / 50);
}

// However many strokes a peer keeps in progress, their live ends drawn in one frame stay within
// a count and the plan's length and area of line; the ends of strokes that just grew come first,
// and an honest few thin strokes are all drawn.
TEST(InkLayerTest, TheLiveEndsOfManyStrokesCostABoundedAmount)
{
    const QRectF rect(0, 0, 1920, 1080);
    struct Case {
        double width;
        std::size_t strokes;
        bool allDrawn;
    };
    for (const Case& c : {Case{InkManager::maxRemoteWidth, InkManager::maxPointsPerPeer / 60, false},
                          Case{0.003, InkManager::maxPointsPerPeer / 60, false}, Case{0.003, 5, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.strokes);
        std::vector<StrokeSnapshot> strokes;
        for (std::size_t i = 0; i < c.strokes; ++i) {
            auto s = fullWidthZigzag(60, c.width);
            s.id = QStringLiteral("s%1").arg(i);
            s.pinned = true;
            strokes.push_back(s);
        }
        InkLayer layer;
        int updates = 0;
        while (layer.update(strokes, rect, QSize(1920, 1080), 1.0, true) && updates < 100000) {
            ++updates;
        }
        layer.update(strokes, rect, QSize(1920, 1080), 1.0, true);
        const auto& ends = layer.liveEnds();
        double length = 0;
        double area = 0;
        for (const auto& e : ends) {
            length += e.path.length();
            area += e.path.length() * InkRenderPlan::coverPerLength(e.width);
        }
        EXPECT_LE(ends.size(), InkLayer::maxLiveEnds);
        EXPECT_LE(length, InkRenderPlan::maxRemoteCrossingsPerFrame * 1920 * 1.01);
        EXPECT_LE(area, InkRenderPlan::maxRemoteAreasPerFrame * 1920 * 1080 * 1.01);
        if (c.allDrawn) {
            EXPECT_EQ(ends.size(), c.strokes);
            continue;
        }
        EXPECT_LT(ends.size(), c.strokes) << "past the budget some ends wait";
        // The last stroke grows by a point: its end is drawn in the next frame.
        strokes.back().points.push_back({0.5, 0.5, 1.0, {}});
        layer.update(strokes, rect, QSize(1920, 1080), 1.0, true);
        ASSERT_FALSE(layer.liveEnds().empty());
        EXPECT_EQ(lastPoint(layer.liveEnds().front().path), QPointF(960, 540));
    }
}

// The host's overlay keeps such a layer: a refresh of unchanged ink paints nothing and copies no
// strokes.
TEST(InkOverlayViewTest, TheHostsOverlayAddsOnlyNewSegments)
{
    ManualClock clock;
    InkManager ink(clock);
    InkOverlayView view(nullptr, clock);
    view.resize(400, 300);
    view.showOnlyRemoteStrokes = true;
    view.setKeepsRenderedLayer(true);
    view.setInkManager(&ink);
    ink.handleRemote(InkBegin{"ink_begin", "r", InkColor::red(), 0.004, false, false, false, 1.0, {}},
                     QStringLiteral("ben"));
    ink.handleRemote(InkPoints{"ink_points", "r", circle(100).points, 1.0, std::nullopt}, QStringLiteral("ben"));
    ink.snapshot(); // the queue has applied both
    EXPECT_FALSE(view.currentPlan().isEmpty());
    ASSERT_TRUE(view.layer());
    EXPECT_EQ(view.layer()->lastPainted(), 98u);
    const auto plan = view.currentPlan();
    EXPECT_EQ(view.layer()->lastPainted(), 0u);
    EXPECT_TRUE(plan.paths.size() == 1u) << "only the live end is planned";
    view.setInkManager(nullptr);
}
