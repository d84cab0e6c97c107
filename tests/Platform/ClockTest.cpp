/*
 * A timer interface is exercised through two clocks: a manual one whose timers fire when a test
 * calls advance(), and the system one, which runs on real Qt timers. The manual tests can thus
 * assert exact firing times and order, logged by the clock's own reading. The system tests must
 * wait for a condition, then use a later timer as a barrier to show that something cancelled
 * stayed silent. In both halves a Timer handle owns its timer, so tests keep handles in named
 * variables, while post() takes a callback without giving one back.
 */
#include "Platform/SerialQueue.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace vornix::platform;
using namespace std::chrono_literals;
using vornix::test::waitUntil;

namespace {

// What fired, and when by the clock that fired it.
struct FireLog {
    // Kept in firing order. The time is the monotonic reading since the clock's epoch, so tests
    // subtract a start value to get a delay.
    std::vector<std::pair<QString, Duration>> entries;
    // The callback holds the log and the clock by reference, so both must be alive whenever it
    // runs. Dropping it unrun touches neither.
    Clock::Callback note(ManualClock& clock, const QString& name)
    {
        // The clock is read when the timer fires, not when note() is called, which is what makes
        // the logged time meaningful.
        return [this, &clock, name] { entries.emplace_back(name, clock.monotonicNow().time_since_epoch()); };
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& [name, at] : entries) {
            out << name;
        }
        return out;
    }
};

} // namespace

// ---- ManualClock ----

TEST(ManualClock, FiresInDueOrderWithTiesInArmingOrderAndReadsTheDueTime)
{
    ManualClock clock;
    // The start value is taken from the clock, so the checks do not depend on where monotonic time
    // begins.
    const Duration start = clock.monotonicNow().time_since_epoch();
    FireLog log;
    // The timer due last is armed first, so firing in mere arming order would give c, a, b1, b2
    // and fail.
    const Timer c = clock.singleShot(3s, log.note(clock, QStringLiteral("c")));
    const Timer a = clock.singleShot(1s, log.note(clock, QStringLiteral("a")));
    const Timer b1 = clock.singleShot(2s, log.note(clock, QStringLiteral("b1")));
    const Timer b2 = clock.singleShot(2s, log.note(clock, QStringLiteral("b2")));

    clock.advance(999ms);
    EXPECT_TRUE(log.entries.empty()) << "nothing is due yet";
    // 999 ms + 2001 ms = 3000 ms, so this step ends exactly on c's due time, and a timer due at
    // the very end of an advance must still fire.
    clock.advance(2001ms);
    EXPECT_EQ(log.names(), (QStringList{"a", "b1", "b2", "c"}));
    ASSERT_EQ(log.entries.size(), 4u);
    // Within one long step each callback sees its own due time: a reads 1 s although the advance
    // runs on to 3 s.
    EXPECT_EQ(log.entries[0].second - start, Duration(1s));
    EXPECT_EQ(log.entries[2].second - start, Duration(2s));
    EXPECT_EQ(log.entries[3].second - start, Duration(3s));
    EXPECT_FALSE(a.isActive());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ManualClock, RepeatingTimersCatchUpOverALongAdvanceInterleavedWithOthers)
{
    ManualClock clock;
    const Duration start = clock.monotonicNow().time_since_epoch();
    FireLog log;
    // First after 0.5 s, then every 2 s: 0.5, 2.5, 4.5, 6.5.
    const Timer r = clock.repeating(500ms, 2s, log.note(clock, QStringLiteral("r")));
    const Timer once = clock.singleShot(3s, log.note(clock, QStringLiteral("once")));

    // A plain number counts as seconds. The step covers four repeats, and the single shot at 3 s
    // has to land between those at 2.5 s and 4.5 s.
    clock.advance(7.0);
    EXPECT_EQ(log.names(), (QStringList{"r", "r", "once", "r", "r"}));
    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[4].second - start, Duration(6500ms));
    EXPECT_EQ(clock.monotonicNow().time_since_epoch() - start, Duration(7s));
    EXPECT_TRUE(r.isActive());
    ASSERT_TRUE(clock.nextDueIn().has_value());
    // The last run was due at 6.5 s and the next is due at 8.5 s; with the clock at 7 s, 1.5 s
    // remain.
    EXPECT_EQ(*clock.nextDueIn(), Duration(1500ms));
}

TEST(ManualClock, TimersArmedWhileFiringRunInTheSameAdvanceWhenDue)
{
    ManualClock clock;
    FireLog log;
    Timer chained;
    Timer late;
    const Timer first = clock.singleShot(1s, [&] {
        log.note(clock, QStringLiteral("first"))();
        // Zero delay makes this due at 1 s, inside the advance that is still on its way to 2 s, so
        // it runs without another call.
        chained = clock.singleShot(0s, log.note(clock, QStringLiteral("chained")));
        // The delay counts from the firing moment: 1 s + 5 s = 6 s, exactly where the second
        // advance ends (2 s + 4 s). Counted from the end of the first advance it would be due at 7
        // s and be missed.
        late = clock.singleShot(5s, log.note(clock, QStringLiteral("late")));
    });
    clock.advance(2s);
    EXPECT_EQ(log.names(), (QStringList{"first", "chained"}));
    clock.advance(4s);
    EXPECT_EQ(log.names(), (QStringList{"first", "chained", "late"}));
}

TEST(ManualClock, CancellingStopsATimerWhereverItHappens)
{
    ManualClock clock;
    FireLog log;
    // Dropping the handle cancels.
    {
        // The handle leaves scope before any time passes, so the timer is gone by the first
        // advance.
        const Timer dropped = clock.singleShot(1s, log.note(clock, QStringLiteral("dropped")));
    }
    // A repeating timer cancels itself on its second run.
    int selfRuns = 0;
    // Declared before it is assigned because the callback refers to the handle, and cancels it
    // while its own run is still in progress.
    Timer self;
    self = clock.repeating(1s, [&] {
        if (++selfRuns == 2) {
            self.cancel();
        }
    });
    // One timer cancels another due at the very same moment.
    Timer victim;
    // Armed before the victim on purpose: ties fire in arming order, so at 2 s the killer goes
    // first. Armed the other way round, the victim would already have been logged.
    const Timer killer = clock.singleShot(2s, [&] { victim.cancel(); });
    victim = clock.singleShot(2s, log.note(clock, QStringLiteral("victim")));
    // Assigning a new timer over a handle cancels the old one.
    Timer replaced = clock.singleShot(1s, log.note(clock, QStringLiteral("old")));
    replaced = clock.singleShot(1s, log.note(clock, QStringLiteral("new")));
    // A posted timer has no handle and still runs.
    clock.post(3s, log.note(clock, QStringLiteral("posted")));

    // Long enough for everything armed above to come due, so a missing name means cancelled and
    // not merely pending.
    clock.advance(10s);
    EXPECT_EQ(log.names(), (QStringList{"new", "posted"}));
    EXPECT_EQ(selfRuns, 2);
    EXPECT_FALSE(self.isActive());
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ManualClock, HandlesAndCallbacksMayOutliveTheClock)
{
    // Declared outside the block so that the handle is still there after the clock has been
    // destroyed.
    Timer survivor;
    {
        ManualClock clock;
        survivor = clock.singleShot(1s, [] {});
        // A callback that holds another timer's handle cancels it when the clock drops the callback.
        auto inner = std::make_shared<Timer>(clock.singleShot(1s, [] {}));
        // The local pointer is destroyed before the clock, which leaves the callback's copy as the
        // last owner. The inner timer is therefore cancelled from within the clock's own
        // destruction, and the clock must cope with that.
        clock.post(1s, [inner] {});
        EXPECT_TRUE(survivor.isActive());
    }
    EXPECT_FALSE(survivor.isActive());
    survivor.cancel(); // harmless
}

TEST(ManualClock, TimersDieWithTheirContextAndRunOnItsThread)
{
    ManualClock clock;
    FireLog log;
    auto owner = std::make_unique<QObject>();
    // The handle stays in scope throughout, so the later stop can come only from the owner's
    // death.
    const Timer owned = clock.repeating(1s, log.note(clock, QStringLiteral("owned")), owner.get());
    clock.post(1s, log.note(clock, QStringLiteral("posted-owned")), owner.get());
    const Timer barrier = clock.singleShot(3s, log.note(clock, QStringLiteral("barrier")));
    clock.advance(1s);
    owner.reset();
    EXPECT_FALSE(owned.isActive());
    // Time goes from 1 s to 6 s. The barrier at 3 s shows that timers still fire, while the
    // repeating one, otherwise due again from 2 s on, adds no entry.
    clock.advance(5s);
    EXPECT_EQ(log.names(), (QStringList{"owned", "posted-owned", "barrier"}));

    // A context on a serial queue: the callback runs there and advance() waits for it.
    SerialQueue queue(QStringLiteral("test.clock.queue"));
    // Atomic because the queue's thread writes these flags and the test's thread reads them.
    std::atomic<bool> ranOnQueue{false};
    std::atomic<bool> done{false};
    const Timer onQueue = clock.singleShot(
        1s,
        [&] {
            ranOnQueue = queue.isCurrent();
            QThread::msleep(20); // advance() must still be waiting when this ends
            done = true;
        },
        queue.context());
    clock.advance(1s);
    // Read at once, with no wait in between: this holds only if advance() blocked until the
    // callback had finished, its sleep included.
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(ranOnQueue.load());
}

TEST(ManualClock, TheWallClockFollowsAdvanceAndMayJumpAlone)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    ManualClock clock(start);
    EXPECT_EQ(clock.wallNow(), start);
    clock.advance(90.5);
    EXPECT_EQ(clock.wallNow(), start.addMSecs(90'500));

    // A jump of the date (a wake from sleep) moves no timer and no monotonic time.
    int fired = 0;
    const Timer t = clock.singleShot(10s, [&] { ++fired; });
    const auto mono = clock.monotonicNow();
    // The new date is set outright, so the 90.5 s gained earlier do not carry over.
    clock.setWallTime(start.addDays(1));
    EXPECT_EQ(clock.wallNow(), start.addDays(1));
    EXPECT_EQ(clock.monotonicNow(), mono);
    EXPECT_EQ(fired, 0);
    clock.advance(10s);
    EXPECT_EQ(fired, 1);
    // After the jump the wall clock runs on from the new date, while the timer still needed its
    // full 10 s of monotonic time.
    EXPECT_EQ(clock.wallNow(), start.addDays(1).addSecs(10));
    EXPECT_EQ(clock.wallNow().timeSpec(), Qt::UTC);
}

TEST(ClockDurations, SecondsConvertAndOddValuesBecomeZero)
{
    EXPECT_EQ(fromSeconds(1.5), Duration(1500ms));
    EXPECT_EQ(fromSeconds(-3), Duration::zero());
    EXPECT_EQ(fromSeconds(std::nan("")), Duration::zero());
    // A huge value must stay huge: a conversion that overflowed to a negative number or to zero
    // would fall below this bound of a hundred 365-day years.
    EXPECT_GT(fromSeconds(1e300), Duration(std::chrono::hours(24 * 365 * 100)));
    EXPECT_DOUBLE_EQ(toSeconds(2500ms), 2.5);
}

// ---- SystemClock: real Qt timers, short real intervals ----

TEST(SystemClock, SingleShotAndRepeatingFireOnTheCallingThreadAndStopWhenCancelled)
{
    Clock& clock = Clock::system();
    // Needs no lock, as the callbacks that fill it run on the test's own thread.
    std::vector<QString> fired;
    Timer cancelled = clock.singleShot(1ms, [&] { fired.push_back(QStringLiteral("cancelled")); });
    cancelled.cancel();
    int repeats = 0;
    Timer rep;
    rep = clock.repeating(2ms, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        if (++repeats == 3) {
            rep.cancel();
        }
    });
    clock.post(1ms, [&] { fired.push_back(QStringLiteral("posted")); });
    ASSERT_TRUE(waitUntil([&] { return repeats == 3; }));
    EXPECT_FALSE(rep.isActive());
    // Armed only after the cancel: a repeat that still came would be due before it. (A barrier
    // armed with the rest could fire first on a busy loop, which fires each due timer once a pass.)
    bool barrier = false;
    // 20 ms spans ten of the 2 ms intervals, ample room for a stray repeat to show up in the
    // count.
    const Timer last = clock.singleShot(20ms, [&] { barrier = true; });
    ASSERT_TRUE(waitUntil([&] { return barrier; }));
    EXPECT_EQ(fired, (std::vector<QString>{"posted"}));
    EXPECT_EQ(repeats, 3);
    EXPECT_FALSE(last.isActive()) << "a single shot is done once fired";
}

TEST(SystemClock, TimersArmedForAQueueRunThereAndDieWithTheirContext)
{
    Clock& clock = Clock::system();
    SerialQueue queue(QStringLiteral("test.clock.system"));
    std::atomic<int> onQueue{0};
    std::atomic<int> elsewhere{0};
    const Timer t = clock.singleShot(
        1ms, [&] { (queue.isCurrent() ? onQueue : elsewhere)++; }, queue.context());
    // Waiting for the sum lets a run on the wrong thread end the wait too, so it fails the next
    // check instead of timing out.
    ASSERT_TRUE(waitUntil([&] { return onQueue.load() + elsewhere.load() > 0; }));
    EXPECT_EQ(onQueue.load(), 1);

    // Armed on the queue, cancelled from the main thread before it is due: never runs.
    std::atomic<int> late{0};
    // Due at 200 ms, while the barrier below is armed later on the same queue for 250 ms, so a run
    // that escaped the cancel would be due first.
    Timer pending = clock.singleShot(
        200ms, [&] { late++; }, queue.context());
    pending.cancel();

    // A context that goes away takes its timers with it.
    auto owner = std::make_unique<QObject>();
    int ownedRuns = 0;
    const Timer owned = clock.repeating(
        1ms, [&] { ++ownedRuns; }, owner.get());
    ASSERT_TRUE(waitUntil([&] { return ownedRuns > 0; }));
    // The owner lives on this thread, where its timer also runs, so no run can be halfway through
    // and the plain counter is stable from here.
    owner.reset();
    EXPECT_FALSE(owned.isActive());
    const int runsAtDeath = ownedRuns;

    std::atomic<bool> barrier{false};
    const Timer b = clock.singleShot(
        250ms, [&] { barrier = true; }, queue.context());
    ASSERT_TRUE(waitUntil([&] { return barrier.load(); }));
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(ownedRuns, runsAtDeath);
}

TEST(SystemClock, ARepeatingTimerOnAQueueCancelledFromAnotherThreadStartsNoMoreRuns)
{
    Clock& clock = Clock::system();
    SerialQueue queue(QStringLiteral("test.clock.repeat"));
    std::atomic<int> fires{0};
    Timer timer = clock.repeating(
        2ms, [&] { ++fires; }, queue.context());
    ASSERT_TRUE(waitUntil([&] { return fires.load() >= 3; }));
    timer.cancel();
    // Cancelling alone may leave a run in progress on the queue. Reading the count before this
    // wait could miss that run's increment and make the final comparison fail.
    queue.sync([] {}); // a run already started has ended
    const int atCancel = fires.load();
    std::atomic<bool> barrier{false};
    const Timer b = clock.singleShot(
        30ms, [&] { barrier = true; }, queue.context());
    ASSERT_TRUE(waitUntil([&] { return barrier.load(); }));
    EXPECT_EQ(fires.load(), atCancel);
    EXPECT_FALSE(timer.isActive());
}

TEST(SystemClock, ATimerWhoseContextGoesBeforeItIsCreatedIsNotActive)
{
    SerialQueue queue(QStringLiteral("test.clock.gone"));
    auto* context = new QObject();
    // Moved to the queue's thread so that timers for it belong there, and so that the queue's job
    // may delete it on the thread it lives in.
    context->moveToThread(queue.context()->thread());
    // The queue's first job deletes the context once the timer's creation is queued behind it.
    std::atomic<bool> release{false};
    // Spinning keeps the queue busy, so the context is still alive when its pointer is handed to
    // singleShot() below.
    queue.async([&] {
        while (!release.load()) {
            QThread::yieldCurrentThread();
        }
        delete context;
    });
    int runs = 0;
    const Timer t = Clock::system().singleShot(
        1ms, [&] { ++runs; }, context);
    // Opening the gate only now fixes the order: the context is deleted first, then the queued
    // creation finds it gone. The empty sync() goes in last and so returns after both.
    release = true;
    queue.sync([] {});
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(runs, 0);
}

TEST(SystemClock, MonotonicTimeMovesForwardAndTheWallClockIsUtc)
{
    Clock& clock = Clock::system();
    const auto a = clock.monotonicNow();
    const auto b = clock.monotonicNow();
    // Less or equal, since two readings taken back to back may be the same.
    EXPECT_LE(a, b);
    const QDateTime wall = clock.wallNow();
    EXPECT_EQ(wall.timeSpec(), Qt::UTC);
    // The difference may have either sign, and five seconds leave room for a slow machine.
    EXPECT_LE(std::abs(wall.msecsTo(QDateTime::currentDateTimeUtc())), 5000);
}
