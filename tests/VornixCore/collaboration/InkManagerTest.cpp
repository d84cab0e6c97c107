// The ink manager on a manual clock: local strokes and their messages, the 8 ms batching, jitter,
// laser and back-pressure thinning, received strokes, fading and pruning to the exact instant, and
// the caps on what peers send.
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/AbsoluteTime.h"

#include "Platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <mutex>

using namespace vornix::collaboration;
using namespace std::chrono_literals;
using vornix::platform::LogCapture;
using vornix::platform::MainQueue;
using vornix::platform::ManualClock;

namespace {

// The fourth field stays empty and t defaults to 0, so a point made here compares equal as a whole
// to one the manager passed through unchanged.
InkPoint pt(double x, double y, double t = 0)
{
    return InkPoint{x, y, t, std::nullopt};
}

// Drops t and the fourth field, so a comparison rests on positions and their order alone. The
// doubles are compared exactly, which works because the manager passes coordinates on without
// arithmetic.
std::vector<std::pair<double, double>> xy(const std::vector<InkPoint>& points)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& p : points) {
        out.emplace_back(p.x, p.y);
    }
    return out;
}

// Drives one manager on a manual clock. Calls on the manager are handed to its own queue, so a
// test must settle, or read a snapshot, before it looks at results. It must also do so before it
// moves the clock, or work still waiting would be stamped with the later time.
class InkManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ink.setOnSend([this](const InkMessage& m) {
            // Messages may arrive from the manager's queue rather than the test's thread, so the
            // list is written and read under the mutex. The change counter needs none, as its
            // notices run on the main thread.
            std::lock_guard lock(mutex);
            sent.push_back(m);
        });
        ink.setOnStrokesChanged([this] { ++changes; });
    }

    // Everything handed to the manager has run, and its change notifications have been delivered.
    void settle()
    {
        // The snapshot is answered after the work queued before it, so its result can be ignored
        // here. It has to come before the marker below: notices posted by that work are then
        // already ahead of the marker in the main queue.
        ink.snapshot();
        bool reached = false;
        MainQueue::async([&] { reached = true; });
        // The test itself occupies the main thread, so posted notices run only while events are
        // processed here. The lambda refers to a local, which is sound because the loop does not
        // leave until the lambda has run.
        while (!reached) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Leaves the list as it is, so it shows what was sent since the last take(), or since the
    // start of the test if there was none.
    std::vector<InkMessage> messages()
    {
        settle();
        std::lock_guard lock(mutex);
        return sent;
    }
    // Empties the list as it reads it, so the next call shows only what was sent in between.
    std::vector<InkMessage> take()
    {
        settle();
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    // Built on take(), so the messages it names are consumed and a later onlyBatch() does not see
    // them.
    std::vector<std::string> kinds()
    {
        std::vector<std::string> out;
        for (const auto& m : take()) {
            out.push_back(std::visit([](const auto& r) { return r.type.toStdString(); }, m.value));
        }
        return out;
    }
    // The points of the only message taken, which must be a batch.
    std::vector<InkPoint> onlyBatch()
    {
        const auto got = take();
        EXPECT_EQ(got.size(), 1u);
        // A function that returns a value cannot use ASSERT, so a wrong count or kind returns an
        // empty list. The caller's comparison then fails, where std::get would throw.
        if (got.size() != 1 || !std::holds_alternative<InkPoints>(got[0].value)) {
            return {};
        }
        return std::get<InkPoints>(got[0].value).points;
    }
    // Needs no settle(), since the snapshot itself waits for earlier work. With no stroke it
    // records a failure and returns a default one rather than calling front() on an empty list.
    Stroke only()
    {
        const auto strokes = ink.snapshot();
        EXPECT_EQ(strokes.size(), 1u);
        return strokes.empty() ? Stroke{} : strokes.front();
    }
    // Reads the same manual clock the manager stamps with, so times can be compared exactly as
    // long as the clock has not moved in between.
    double nowAbsolute() const { return absoluteTime(clock); }
    void remote(const InkMessage& m) { ink.handleRemote(m); }
    // The flags come in another order than in beginStroke(): here laser is first and pinned
    // second, there pinned is first and laser second.
    static InkMessage remoteBegin(const QString& id, bool laser = false, bool pinned = false, bool straightLine = false)
    {
        return InkBegin{"ink_begin", id, InkColor::red(), 0.01, pinned, laser, straightLine, 1.0, QString("host")};
    }
    static InkMessage remotePoints(const QString& id, std::vector<InkPoint> points)
    {
        return InkPoints{"ink_points", id, std::move(points), 1.0, std::nullopt};
    }
    // The fixed time of 1.0 is unrelated to the manual clock, which lets a test tell a stroke
    // stamped on arrival from one stamped with the sender's time.
    static InkMessage remoteEnd(const QString& id) { return InkEnd{"ink_end", id, 1.0, std::nullopt}; }

    // Declared before the manager, which is built on it and keeps reading it, so it is constructed
    // first and destroyed last.
    ManualClock clock;
    InkManager ink{clock};
    std::mutex mutex;
    std::vector<InkMessage> sent;
    int changes = 0; // main thread only
};

// The clock never moves here, so no tick can send the start point. It is endStroke() that sends
// what still waits, and it does so before the end message.
TEST_F(InkManagerTest, StrokeWithoutMovesSendsBeginItsStartPointAndEnd)
{
    ink.beginStroke(pt(0.25, 0.5), false, false, false);
    ink.endStroke();
    const auto got = messages();
    ASSERT_EQ(got.size(), 3u);
    const auto& begin = std::get<InkBegin>(got[0].value);
    EXPECT_EQ(begin.id.size(), 36);
    EXPECT_EQ(begin.color, InkColor::blue());
    EXPECT_EQ(begin.width, 0.003);
    EXPECT_FALSE(begin.pinned || begin.laser || begin.straightLine);
    EXPECT_EQ(begin.ts, nowAbsolute());
    EXPECT_FALSE(begin.screen);
    const auto& points = std::get<InkPoints>(got[1].value);
    EXPECT_EQ(points.id, begin.id);
    EXPECT_EQ(points.points, std::vector{pt(0.25, 0.5)});
    EXPECT_EQ(std::get<InkEnd>(got[2].value).id, begin.id);

    const Stroke stroke = only();
    EXPECT_TRUE(stroke.isLocal);
    EXPECT_TRUE(stroke.finished);
    EXPECT_EQ(stroke.finishedAt, nowAbsolute());
    EXPECT_EQ(stroke.points.size(), 1u);
    EXPECT_EQ(clock.pendingCount(), 0) << "the batching timer lives only while a stroke is drawn";
    EXPECT_EQ(changes, 1); // begin and end, made while no notice had run, share one
}

// The begin goes out at once while points wait for the tick, so the four points added at time 0
// leave together at 8 ms.
TEST_F(InkManagerTest, PointsGoOutInOneBatchPerEightMillisecondTick)
{
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.continueStroke(pt(0.2, 0.1));
    ink.continueStroke(pt(0.3, 0.1));
    ink.continueStroke(pt(0.4, 0.1));
    EXPECT_EQ(kinds(), std::vector<std::string>{"ink_begin"});

    clock.advance(7ms);
    EXPECT_TRUE(take().empty()) << "no batch before the first tick";
    clock.advance(1ms);
    EXPECT_EQ(xy(onlyBatch()),
              (std::vector<std::pair<double, double>>{{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}, {0.4, 0.1}}));

    // A tick with nothing new sends nothing: the next message is the following batch.
    clock.advance(8ms);
    // The clock stands at 16 ms, after a tick that found nothing waiting. This point leaves at 24
    // ms.
    ink.continueStroke(pt(0.5, 0.1));
    clock.advance(8ms);
    EXPECT_EQ(xy(onlyBatch()), (std::vector<std::pair<double, double>>{{0.5, 0.1}}));
    ink.endStroke();
    // With nothing waiting, the end goes out alone, without an empty batch before it.
    EXPECT_EQ(kinds(), std::vector<std::string>{"ink_end"});
    EXPECT_EQ(only().points.size(), 5u);
}

TEST_F(InkManagerTest, StartPointAloneGoesOutWithTheFirstTick)
{
    ink.beginStroke(pt(0.6, 0.6), false, false, false);
    // Waits until the begin has run, so that the timer is started at time 0 and the advance below
    // reaches its first tick.
    take();
    clock.advance(8ms);
    EXPECT_EQ(xy(onlyBatch()), (std::vector<std::pair<double, double>>{{0.6, 0.6}}));
}

TEST_F(InkManagerTest, StraightLineSendsItsStartWithTheLatestEndPoint)
{
    ink.beginStroke(pt(0.1, 0.1), false, false, true);
    settle();
    clock.advance(8ms); // no end point yet: the start waits
    EXPECT_EQ(kinds(), std::vector<std::string>{"ink_begin"});
    ink.continueStroke(pt(0.2, 0.2));
    ink.continueStroke(pt(0.3, 0.3));
    clock.advance(8ms);
    // Both moves came before one tick, so 0.3 replaced 0.2 as the end point and the batch is the
    // start plus the latest end.
    EXPECT_EQ(xy(onlyBatch()), (std::vector<std::pair<double, double>>{{0.1, 0.1}, {0.3, 0.3}}));
    ink.continueStroke(pt(0.4, 0.4));
    clock.advance(8ms);
    // The start has already been sent, so from now on a batch carries just the new end point.
    EXPECT_EQ(xy(onlyBatch()), (std::vector<std::pair<double, double>>{{0.4, 0.4}}));
    EXPECT_EQ(xy(only().points), (std::vector<std::pair<double, double>>{{0.1, 0.1}, {0.4, 0.4}}));

    // The first line was never ended, so this begin ends it. The take() below clears away that end
    // and the new begin, leaving only what endStroke() sends.
    ink.beginStroke(pt(0.7, 0.7), false, false, true);
    take();
    ink.endStroke();
    const auto got = take();
    ASSERT_EQ(got.size(), 2u);
    // A line that never got an end point still sends its start when it ends, although the ticks
    // held it back.
    EXPECT_EQ(xy(std::get<InkPoints>(got[0].value).points), (std::vector<std::pair<double, double>>{{0.7, 0.7}}));
    EXPECT_TRUE(std::holds_alternative<InkEnd>(got[1].value));
}

// The steps sit on either side of each threshold: an ordinary stroke drops 0.0009 and keeps
// 0.0011, a laser stroke drops 0.0029 and keeps 0.0031.
TEST_F(InkManagerTest, JitterBelowTheThresholdIsNeitherStoredNorSent)
{
    const struct {
        bool laser;
        double step;
        bool accepted;
    } cases[] = {{false, 0.0009, false}, {false, 0.0011, true}, {true, 0.0029, false}, {true, 0.0031, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "laser " << c.laser << " step " << c.step);
        ink.clearAll();
        ink.beginStroke(pt(0.5, 0.5), false, c.laser, false);
        ink.continueStroke(pt(0.5 + c.step, 0.5));
        settle();
        // Read after settling, so the notices of the begin and the first step are already counted.
        // The repeated point below is rejected in all four cases: its distance is either zero or,
        // where the first step was refused, the same too small step from the start.
        const int before = changes;
        ink.continueStroke(pt(0.5 + c.step, 0.5)); // no distance from the last accepted point
        settle();
        EXPECT_EQ(changes, before);
        const auto strokes = ink.snapshot();
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0].points.size(), c.accepted ? 2u : 1u);
        ink.endStroke();
        take();
    }
}

TEST_F(InkManagerTest, BatchesAreThinnedOnlyAboveOneMebibyteQueued)
{
    // The limit is exclusive: exactly backPressureBytes leaves the batch whole, and one byte more
    // thins it.
    for (const uint64_t buffered : {InkManager::backPressureBytes, InkManager::backPressureBytes + 1}) {
        SCOPED_TRACE(buffered);
        ink.setChannelBufferedAmount(buffered);
        ink.beginStroke(pt(0.0, 0.5), false, false, false);
        for (int i = 1; i < 10; ++i) {
            // Steps of 0.01 are well above the jitter threshold, so all ten points are accepted
            // and any that are absent from the batch were removed by thinning.
            ink.continueStroke(pt(0.01 * i, 0.5));
        }
        take();
        clock.advance(8ms);
        const auto batch = onlyBatch();
        std::vector<double> xs;
        for (const auto& p : batch) {
            xs.push_back(p.x);
        }
        if (buffered > InkManager::backPressureBytes) {
            // Indices 0, 4 and 8 are kept as every fourth point, and 9 because it is the last.
            EXPECT_EQ(xs, (std::vector<double>{0.0, 0.04, 0.08, 0.09}));
        } else {
            EXPECT_EQ(xs.size(), 10u);
        }
        // On the second pass the first stroke is still held, so the newest one is read from the
        // back.
        EXPECT_EQ(ink.snapshot().back().points.size(), 10u) << "the local stroke keeps every point";
        ink.endStroke();
        take();
    }
}

TEST(InkManagerShapes, ThinningLaserDownsamplingAndSmoothing)
{
    const auto line = [](int n, double gap) {
        std::vector<InkPoint> points;
        for (int i = 0; i < n; ++i) {
            // The index is stored as t, so the checks can tell which points were kept without
            // comparing computed coordinates.
            points.push_back(pt(gap * i, 0.5, i));
        }
        return points;
    };
    const struct {
        // Every fourth point is kept, counted from the first, and the last point as well. Six
        // points give 0, 4 and 5; with five the last is itself a fourth point and is not repeated.
        int count;
        std::vector<double> kept; // x / 0.1 of the kept points
    } thinning[] = {{2, {0, 1}}, {3, {0, 2}}, {5, {0, 4}}, {6, {0, 4, 5}}, {10, {0, 4, 8, 9}}, {13, {0, 4, 8, 12}}};
    for (const auto& c : thinning) {
        std::vector<double> got;
        for (const auto& p : InkManager::thinned(line(c.count, 0.1))) {
            got.push_back(p.t);
        }
        EXPECT_EQ(got, c.kept) << c.count << " points";
    }

    // Laser: two points pass unchanged; collinear points 0.004 apart keep every third; a sharp
    // turn is kept even when close.
    EXPECT_EQ(InkManager::laserDownsample(line(2, 0.001), 0.26, 0.01), line(2, 0.001));
    std::vector<double> kept;
    for (const auto& p : InkManager::laserDownsample(line(7, 0.004), 0.26, 0.01)) {
        kept.push_back(p.t);
    }
    // Points 1 and 2 lie 0.004 and 0.008 from point 0, under the 0.01 spacing; point 3 lies at
    // 0.012 and is kept. Counting starts again from there, which gives 6.
    EXPECT_EQ(kept, (std::vector<double>{0, 3, 6}));
    const std::vector<InkPoint> corner{pt(0, 0, 0), pt(0.004, 0, 1), pt(0.004, 0.004, 2), pt(0.004, 0.008, 3)};
    kept.clear();
    for (const auto& p : InkManager::laserDownsample(corner, 0.26, 0.01)) {
        kept.push_back(p.t);
    }
    // Point 1 is only 0.004 from the start but the path turns a right angle there. Point 2 is
    // close and straight on, so it goes. Point 3 is 0.008 from point 1, still under the spacing,
    // and stays as the last point.
    EXPECT_EQ(kept, (std::vector<double>{0, 1, 3}));

    const std::vector<InkPoint> tri{pt(0, 0, 0.1), InkPoint{1, 1, 0.2, 0.9}, pt(2, 0, 0.3)};
    const auto smooth = InkManager::smoothedPoints(tri);
    ASSERT_EQ(smooth.size(), 3u);
    EXPECT_EQ(smooth[0], tri[0]);
    EXPECT_DOUBLE_EQ(smooth[1].x, 1.0);
    // The neighbours weigh 1 and the point itself 4, divided by 6: y is (0 + 4 + 0) / 6, and x is
    // (0 + 4 + 2) / 6 = 1. The end points, the time and the fourth field are left as they were.
    EXPECT_DOUBLE_EQ(smooth[1].y, 4.0 / 6.0);
    EXPECT_EQ(smooth[1].t, 0.2);
    EXPECT_EQ(smooth[1].p, 0.9);
    EXPECT_EQ(smooth[2], tri[2]);
    // With fewer than three points there is no inner point to smooth, so the input comes back
    // unchanged.
    EXPECT_EQ(InkManager::smoothedPoints({tri[0], tri[1]}), (std::vector{tri[0], tri[1]}));
}

TEST_F(InkManagerTest, ABeginWhileDrawingEndsTheActiveStrokeFirst)
{
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.continueStroke(pt(0.2, 0.2));
    ink.beginStroke(pt(0.8, 0.8), true, false, false);
    const auto got = take();
    // The order is begin, points, end, begin: the second begin first sends the waiting points and
    // the end of the old stroke. Its own start point still waits for a tick.
    ASSERT_EQ(got.size(), 4u);
    const QString first = std::get<InkBegin>(got[0].value).id;
    EXPECT_EQ(xy(std::get<InkPoints>(got[1].value).points),
              (std::vector<std::pair<double, double>>{{0.1, 0.1}, {0.2, 0.2}}));
    EXPECT_EQ(std::get<InkEnd>(got[2].value).id, first);
    const auto& second = std::get<InkBegin>(got[3].value);
    EXPECT_NE(second.id, first);
    EXPECT_TRUE(second.pinned);

    const auto strokes = ink.snapshot();
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_TRUE(strokes[0].finished);
    EXPECT_EQ(strokes[0].finishedAt, nowAbsolute());
    EXPECT_FALSE(strokes[1].finished);
    // The first stroke now fades like any other.
    clock.advance(5.0);
    // Five seconds after its end the first stroke has run its full fade. The second is pinned and
    // not yet ended, so it stays.
    EXPECT_TRUE(ink.pruneExpired());
    EXPECT_EQ(ink.snapshot().size(), 1u);
    ink.endStroke();
    settle();
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(InkManagerTest, UndoAndClearTellThePeers)
{
    // With nothing to undo there is neither a message nor a notice, unlike clearAll() below, which
    // sends and notifies even when no stroke is held.
    ink.undoLast();
    settle();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(changes, 0);

    ink.clearAll();
    const auto cleared = take();
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<InkClear>(cleared[0].value));
    EXPECT_EQ(changes, 1);

    // Undo takes the newest stroke whoever drew it, with every stroke of that id.
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.endStroke();
    remote(remoteBegin("R"));
    remote(remoteBegin("R"));
    take();
    ink.undoLast();
    const auto undone = take();
    // Both strokes named R go with a single message, since it carries the id rather than one
    // stroke.
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(std::get<InkUndo>(undone[0].value).targetId, QString("R"));
    EXPECT_TRUE(only().isLocal);
}

// Clearing removes the held stroke but not the state of the drawing in progress, so the waiting
// start point and the end still go out after the clear. The timer must also stop at that end,
// although there is no stroke left to finish.
TEST_F(InkManagerTest, UndoOrClearWhileDrawingLeavesTheDrawingToFinish)
{
    ink.beginStroke(pt(0.1, 0.1), false, true, false);
    ink.clearAll();
    ink.continueStroke(pt(0.5, 0.5)); // no stroke to add to
    ink.endStroke();
    const auto got = take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<InkClear>(got[1].value));
    EXPECT_EQ(xy(std::get<InkPoints>(got[2].value).points), (std::vector<std::pair<double, double>>{{0.1, 0.1}}));
    EXPECT_TRUE(std::holds_alternative<InkEnd>(got[3].value));
    EXPECT_TRUE(ink.snapshot().empty());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(InkManagerTest, DrawColourIsTakenWhenAStrokeBegins)
{
    ink.setDrawColor(InkColor::green());
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.setDrawColor(InkColor::pink());
    ink.continueStroke(pt(0.2, 0.2));
    // Ends the green stroke and starts one that takes the colour set in the meantime. The move
    // before it kept the colour its stroke began with.
    ink.beginStroke(pt(0.3, 0.3), false, false, false);
    ink.endStroke();
    const auto strokes = ink.snapshot();
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].color, InkColor::green());
    EXPECT_EQ(strokes[0].width, 0.003);
    EXPECT_EQ(strokes[1].color, InkColor::pink());
    EXPECT_EQ(strokes[1].width, 0.003);
}

TEST_F(InkManagerTest, ReceivedMessagesBuildStrokesAndNeverSendAnything)
{
    const int revision = int(ink.revision());
    remote(remoteBegin("A"));
    remote(remotePoints("A", {pt(0.1, 0.1), InkPoint{0.2, 0.2, 0.1, 0.5}}));
    remote(remotePoints("nobody", {pt(0.9, 0.9)}));
    settle();
    EXPECT_EQ(int(ink.revision()) - revision, 3) << "every received message moves the revision, also one that "
                                                    "changed nothing";
    EXPECT_EQ(changes, 1) << "a burst of received messages is one notice on the main thread";
    remote(remotePoints("nobody", {pt(0.8, 0.8)}));
    settle();
    EXPECT_EQ(changes, 2) << "a change after the notice ran gets a notice of its own";
    Stroke a = only();
    EXPECT_FALSE(a.isLocal);
    EXPECT_EQ(a.color, InkColor::red());
    EXPECT_EQ(a.points.size(), 2u);
    EXPECT_EQ(a.points[1].p, 0.5);
    EXPECT_FALSE(a.finished);

    // A second begin with the same id: points go to the newer stroke; undo by id takes both.
    remote(remoteBegin("A"));
    remote(remotePoints("A", {pt(0.3, 0.3)}));
    auto strokes = ink.snapshot();
    ASSERT_EQ(strokes.size(), 2u);
    // Both strokes are held under the one id: the older keeps its two points and only the newer
    // receives the third.
    EXPECT_EQ(strokes[0].points.size(), 2u);
    EXPECT_EQ(strokes[1].points.size(), 1u);
    remote(remoteBegin("B"));
    remote(InkUndo{"ink_undo", QString("A"), 1.0, std::nullopt});
    EXPECT_EQ(only().id, QString("B"));
    // An undo without an id takes the newest stroke, here B. The second one finds nothing and must
    // do no harm.
    remote(InkUndo{"ink_undo", std::nullopt, 1.0, std::nullopt});
    remote(InkUndo{"ink_undo", std::nullopt, 1.0, std::nullopt});
    EXPECT_TRUE(ink.snapshot().empty());
    remote(remoteBegin("C"));
    remote(InkClear{"ink_clear", 1.0, std::nullopt});
    EXPECT_TRUE(ink.snapshot().empty());
    // Nothing in this test has taken from the list, so it covers all the received messages above.
    EXPECT_TRUE(messages().empty());
}

// A batch of several points replaces both ends with its first and last, a batch of one moves the
// end, and an empty one changes nothing. So {1} then {2, 3, 4} holds 2 and 4, while {1, 2} then
// {3} holds 1 and 3.
TEST_F(InkManagerTest, ReceivedStraightLinesKeepTheirEnds)
{
    const struct {
        std::vector<std::vector<double>> batches; // x of each received point
        std::vector<double> held;
    } cases[] = {
        {{{1, 2}, {3}}, {1, 3}},
        {{{1}, {2, 3, 4}}, {2, 4}},
        {{{1, 2, 3}}, {1, 3}},
        {{{1}, {}, {5}}, {1, 5}},
    };
    for (const auto& c : cases) {
        ink.clearAll();
        remote(remoteBegin("L", false, false, true));
        for (const auto& batch : c.batches) {
            std::vector<InkPoint> points;
            for (double x : batch) {
                points.push_back(pt(x / 10, 0.5));
            }
            remote(remotePoints("L", points));
        }
        std::vector<double> held;
        for (const auto& p : only().points) {
            held.push_back(p.x * 10);
        }
        EXPECT_EQ(held, c.held);
    }
}

TEST_F(InkManagerTest, EndedStrokesFadeAndArePrunedAtTheExactInstant)
{
    remote(remoteBegin("fade"));
    remote(remoteBegin("laser", true));
    remote(remoteBegin("pinned", false, true));
    remote(remoteBegin("open"));
    remote(remoteEnd("fade"));
    remote(remoteEnd("laser"));
    remote(remoteEnd("pinned"));
    const double endedAt = nowAbsolute();
    // Indexing the map with an id that is gone yields 0.0, the same as a fully faded stroke, so
    // absence is checked with count().
    auto opacities = [&] {
        std::map<QString, double> out;
        for (const auto& s : ink.snapshot()) {
            out[s.id] = ink.fadeOpacity(s);
        }
        return out;
    };
    EXPECT_EQ(ink.snapshot().front().finishedAt, endedAt) << "a received stroke fades from when its end arrived";
    EXPECT_EQ(opacities()["fade"], 1.0);

    clock.advance(0.79);
    EXPECT_FALSE(ink.pruneExpired());
    // A laser stroke does not dim during its tail: it stays at full opacity for 0.8 s and is then
    // removed.
    EXPECT_EQ(opacities()["laser"], 1.0);
    clock.advance(0.01);
    EXPECT_TRUE(ink.pruneExpired());
    EXPECT_EQ(opacities().count("laser"), 0u);

    // Brings the time since the end to 2.5 s, half of the 5 s fade, so opacity is 0.5.
    clock.advance(2.5 - 0.8);
    EXPECT_NEAR(opacities()["fade"], 0.5, 1e-6);
    clock.advance(2.499);
    EXPECT_FALSE(ink.pruneExpired());
    EXPECT_GT(opacities()["fade"], 0.0);
    clock.advance(0.001);
    // At exactly 5 s the opacity is zero, and the prune that follows returns true, which shows the
    // stroke was still held until then.
    EXPECT_EQ(opacities()["fade"], 0.0);
    EXPECT_TRUE(ink.pruneExpired());

    clock.advance(3600.0);
    EXPECT_FALSE(ink.pruneExpired());
    const auto left = opacities();
    // An hour later the pinned stroke remains although it ended, and the open one because its fade
    // never started.
    EXPECT_EQ(left, (std::map<QString, double>{{"pinned", 1.0}, {"open", 1.0}}));
}

TEST_F(InkManagerTest, AReceivedStrokeFirstDrawnAfterItEndedFadesFromWhenItWasDrawn)
{
    remote(remoteBegin("seen"));
    ink.noteShown(); // "seen" is on screen while it is drawn
    remote(remoteBegin("late"));
    remote(remoteEnd("late"));
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.endStroke();
    // The ends of "late" and of the local stroke must be stamped at time 0, before the clock
    // moves.
    settle();
    clock.advance(1.0);
    remote(remoteEnd("seen"));
    settle();
    auto opacity = [&](const QString& id) {
        for (const auto& s : ink.snapshot()) {
            if (s.id == id) {
                return ink.fadeOpacity(s);
            }
        }
        // Lies outside the range of opacities, so a stroke that is gone cannot pass for a faded
        // one.
        return -1.0;
    };
    auto local = [&] {
        for (const auto& s : ink.snapshot()) {
            if (s.isLocal) {
                return ink.fadeOpacity(s);
            }
        }
        return -1.0;
    };
    EXPECT_NEAR(opacity("late"), 0.8, 1e-6) << "fading from its end while nothing drew it";
    const auto revision = ink.revision();
    // Restarts the fade of "late" at 1 s. "seen" was already shown while open and the local stroke
    // is this side's own, so neither is moved.
    ink.noteShown(); // "late" reaches the screen a second after it ended
    settle();
    EXPECT_GT(ink.revision(), revision) << "views re-read the strokes it re-timed";
    EXPECT_EQ(opacity("late"), 1.0);
    EXPECT_EQ(opacity("seen"), 1.0);
    EXPECT_NEAR(local(), 0.8, 1e-6) << "this side's own strokes fade from their end";

    clock.advance(2.5);
    EXPECT_NEAR(opacity("late"), 0.5, 1e-6);
    EXPECT_NEAR(opacity("seen"), 0.5, 1e-6) << "a stroke drawn while it came fades from its end";
    ink.noteShown(); // drawing again changes nothing
    settle();
    EXPECT_NEAR(opacity("late"), 0.5, 1e-6);
    clock.advance(2.5);
    // The two received strokes fade from 1 s and the clock is at 6 s, so both are just done; the
    // local one, fading from 0, was done a second earlier. One call removes all three.
    EXPECT_TRUE(ink.pruneExpired());
    EXPECT_TRUE(ink.snapshot().empty());
}

TEST_F(InkManagerTest, LaserStrokesGoAfterTheirTailAndOthersFadeOverTheirDuration)
{
    ink.beginStroke(pt(0.1, 0.1), false, false, false);
    ink.endStroke();
    remote(remoteBegin("laser", true));
    remote(remoteEnd("laser"));
    settle(); // the ends are stamped when the queue runs them
    clock.advance(ink.laserTailDuration() + 0.05);
    EXPECT_TRUE(ink.pruneExpired());
    // The time passed is the 0.8 s tail plus 0.05 s, so the ordinary stroke has used 0.85 of its 5
    // s.
    EXPECT_NEAR(ink.fadeOpacity(only()), 1.0 - 0.85 / 5.0, 1e-6);
    // The extra 0.05 s is still included, so this lands at 5.05 s, clear of the exact limit.
    clock.advance(ink.ephemeralFadeDuration() - ink.laserTailDuration());
    EXPECT_TRUE(ink.pruneExpired());
    EXPECT_TRUE(ink.snapshot().empty());
}

TEST_F(InkManagerTest, ReceivedStrokesAreCappedWithABoundedLog)
{
    LogCapture log;
    for (size_t i = 0; i < InkManager::maxStrokes; ++i) {
        remote(remoteBegin(QString::number(i)));
    }
    settle();
    // Filling the list exactly to the cap is not a refusal and logs nothing.
    EXPECT_TRUE(vornix::test::notLogged(log, "[Ink]"));
    for (int i = 0; i < 200; ++i) {
        remote(remoteBegin("over"));
    }
    const auto strokes = ink.snapshot();
    EXPECT_EQ(strokes.size(), InkManager::maxStrokes);
    // At the cap the newcomer is refused and the strokes already held stay, so the last one is
    // still number 999.
    EXPECT_EQ(strokes.back().id, QString::number(InkManager::maxStrokes - 1));
    EXPECT_TRUE(vornix::test::logged(
        log, "[Ink] refused a received stroke: the screen already holds 1000 strokes [1 dropped]"));
    EXPECT_TRUE(vornix::test::logged(log, "[200 dropped]"));
    // Refusals 1 to 10 give ten lines, and numbers 100 and 200 give two more.
    EXPECT_EQ(log.count("[Ink] refused a received stroke"), 12) << "the first ten, then every hundredth";

    // Room again once strokes go.
    remote(InkClear{"ink_clear", 1.0, std::nullopt});
    remote(remoteBegin("after"));
    EXPECT_EQ(only().id, QString("after"));
}

TEST_F(InkManagerTest, ReceivedPointsAreCappedPerStroke)
{
    LogCapture log;
    remote(remoteBegin("P"));
    // The points are all the same, yet all are kept: the jitter threshold does not apply to
    // received points. With 9997 held, three of the next five fit and two are dropped.
    std::vector<InkPoint> batch(InkManager::maxRemotePoints - 3, pt(0.5, 0.5));
    remote(remotePoints("P", batch));
    settle();
    EXPECT_TRUE(vornix::test::notLogged(log, "[Ink]"));
    remote(remotePoints("P", {pt(0.1, 0.1), pt(0.2, 0.2), pt(0.3, 0.3), pt(0.4, 0.4), pt(0.6, 0.6)}));
    const Stroke stroke = only();
    ASSERT_EQ(stroke.points.size(), InkManager::maxRemotePoints);
    EXPECT_EQ(stroke.points.back(), pt(0.3, 0.3));
    EXPECT_TRUE(
        vornix::test::logged(log, "[Ink] dropped 2 points of a received stroke: a stroke holds at most 10000 points"));
    // A straight line holds two points whatever arrives; local strokes are the user's own.
    remote(remoteBegin("S", false, false, true));
    remote(remotePoints("S", batch));
    EXPECT_EQ(ink.snapshot().back().points.size(), 2u);
}

// All strokes one peer sent share one budget of points: past it, that peer's oldest strokes go;
// another peer's strokes and this side's own are untouched.
TEST_F(InkManagerTest, EachPeerHasABudgetOfPointsAcrossItsStrokes)
{
    LogCapture log;
    const std::vector<InkPoint> batch(8000, pt(0.5, 0.5));
    ink.handleRemote(remoteBegin("B1"), QStringLiteral("ben"));
    ink.handleRemote(remotePoints("B1", batch), QStringLiteral("ben"));
    ink.handleRemote(remoteBegin("C1"), QStringLiteral("cyd"));
    ink.handleRemote(remotePoints("C1", batch), QStringLiteral("cyd"));
    for (const char* id : {"B2", "B3"}) {
        ink.handleRemote(remoteBegin(id), QStringLiteral("ben"));
        ink.handleRemote(remotePoints(id, batch), QStringLiteral("ben"));
    }
    auto strokes = ink.snapshot();
    QStringList ids;
    std::size_t bens = 0;
    for (const auto& s : strokes) {
        ids << s.id;
        bens += s.owner == QLatin1String("ben") ? s.points.size() : 0;
    }
    // Ben's three strokes would hold 24000 points against a budget of 20000. Dropping B1 leaves
    // 16000, so B2 and B3 can stay.
    EXPECT_EQ(ids, (QStringList{"C1", "B2", "B3"})) << "Ben's oldest went, Cyd's stayed";
    EXPECT_LE(bens, InkManager::maxPointsPerPeer);
    EXPECT_TRUE(vornix::test::logged(
        log, "[Ink] dropped 1 oldest received strokes: a peer's strokes hold at most 20000 points"));

    // A flood of strokes within the per-stroke cap holds at most the budget, whatever its count.
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("F%1").arg(i);
        ink.handleRemote(remoteBegin(id), QStringLiteral("ben"));
        // Each of these strokes is as large as one may be, and two of them fill the budget, so
        // older ones must keep giving way.
        ink.handleRemote(remotePoints(id, std::vector<InkPoint>(InkManager::maxRemotePoints, pt(0.2, 0.2))),
                         QStringLiteral("ben"));
    }
    std::size_t total = 0;
    for (const auto& s : ink.snapshot()) {
        total += s.points.size();
    }
    EXPECT_LE(total, InkManager::maxPointsPerPeer + 8000) << "Ben's budget and Cyd's stroke";
    // Points that are not numbers are not kept at all.
    ink.handleRemote(remoteBegin("N"), QStringLiteral("cyd"));
    ink.handleRemote(remotePoints("N", {pt(0.1, 0.1), InkPoint{std::nan(""), 0.2, 0, {}}, pt(0.3, 0.3)}),
                     QStringLiteral("cyd"));
    // Only the point that is not a number is left out; those before and after it in the same batch
    // are kept.
    EXPECT_EQ(ink.snapshot().back().points.size(), 2u);
}

// The revision moves with every change, so a reader copies the strokes only when they changed.
TEST_F(InkManagerTest, TheRevisionMovesWithEveryChange)
{
    settle();
    const auto before = ink.revision();
    ink.snapshot();
    EXPECT_EQ(ink.revision(), before);
    remote(remoteBegin("R"));
    settle();
    EXPECT_GT(ink.revision(), before);
}

TEST_F(InkManagerTest, ReceivedColourAndWidthAreHeldToTheDrawableRange)
{
    LogCapture log;
    // A width exactly at the limit is within the range and must not be logged as clamped.
    remote(InkBegin{"ink_begin", "fine", InkColor::pink(), InkManager::maxRemoteWidth, false, false, false, 1.0, {}});
    settle();
    EXPECT_TRUE(vornix::test::notLogged(log, "[Ink]"));
    remote(InkBegin{"ink_begin", "wide", {2.0, -1.0, 0.5, 7.0}, 40.0, false, false, false, 1.0, {}});
    remote(InkBegin{"ink_begin", "negative", InkColor::red(), -0.5, false, false, false, 1.0, {}});
    const auto strokes = ink.snapshot();
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[0].color, InkColor::pink());
    EXPECT_EQ(strokes[0].width, InkManager::maxRemoteWidth);
    // Each component is held to 0 to 1 separately, so the valid 0.5 passes through unchanged.
    EXPECT_EQ(strokes[1].color, (InkColor{1.0, 0.0, 0.5, 1.0}));
    EXPECT_EQ(strokes[1].width, InkManager::maxRemoteWidth);
    EXPECT_EQ(strokes[2].width, 0.0);
    // The count is of strokes, not values: "wide" had several values out of range and "negative"
    // one, which makes 2.
    EXPECT_TRUE(vornix::test::logged(
        log, "[Ink] a received stroke's colour or width was outside the drawable range [2 clamped]"));
}

TEST(InkManagerLifetime, DestroyedWhileDrawingNothingRunsAfterwards)
{
    ManualClock clock;
    // The counters live outside the inner scope so that they outlive the manager. Sends may be
    // counted from another thread and are atomic; notices run on the main thread.
    int changes = 0;
    std::atomic<int> sends{0};
    {
        InkManager ink(clock);
        ink.setOnSend([&](const InkMessage&) { ++sends; });
        ink.setOnStrokesChanged([&] { ++changes; });
        ink.beginStroke(pt(0.1, 0.1), false, false, false);
        ink.continueStroke(pt(0.2, 0.2));
        // Makes sure the begin and the move have run before the manager is destroyed. Their notice
        // is still undelivered, as no events have been processed yet.
        EXPECT_EQ(ink.snapshot().size(), 1u);
    }
    // Read after the destructor, so the test does not depend on whether ending the manager sends
    // anything, only on nothing being sent later.
    const int sentBefore = sends.load();
    // Long enough for many 8 ms ticks, so a timer left behind would show itself.
    clock.advance(1.0);
    bool reached = false;
    MainQueue::async([&] { reached = true; });
    while (!reached) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(changes, 0) << "notifications posted before the end are not delivered to a gone manager's owner";
    EXPECT_EQ(sends.load(), sentBefore);
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
