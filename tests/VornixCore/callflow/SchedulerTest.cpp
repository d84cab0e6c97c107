/*
 * Checks that scheduled work runs once at its due time, with a manual clock for exact timing and
 * the system clock for the thread it runs on.
 */
#include "support/TestUtil.h"

#include "VornixCore/callflow/Scheduler.h"
#include "support/ManualClock.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace vornix::callflow;
using vornix::platform::ManualClock;

TEST(Scheduler, WorkRunsOnceAtItsTimeUnlessCancelledAndDroppingTheHandleDoesNotCancel)
{
    ManualClock clock;
    const Scheduler scheduler(clock);
    const QDateTime start = scheduler.now();
    QStringList order;
    // The handle is thrown away at once, but the clock keeps the work, so it still runs.
    scheduler.schedule(2, [&] { order << QStringLiteral("dropped"); });
    WorkHandle kept = scheduler.schedule(1, [&] {
        order << QStringLiteral("kept");
        // Work scheduled while running falls due within the same advance.
        scheduler.schedule(0.5, [&] { order << QStringLiteral("nested"); });
    });
    WorkHandle late = scheduler.schedule(10, [&] { order << QStringLiteral("late"); });
    clock.advance(2);
    // Order follows the due time, not the order of scheduling: kept at 1, nested at 1 + 0.5,
    // dropped at 2.
    EXPECT_EQ(order, (QStringList{QStringLiteral("kept"), QStringLiteral("nested"), QStringLiteral("dropped")}));
    EXPECT_EQ(scheduler.now(), start.addSecs(2));
    EXPECT_TRUE(kept->isCancelled()) << "a run item counts as done";
    cancelWork(late);
    EXPECT_FALSE(late);
    clock.advance(20);
    EXPECT_EQ(order.size(), 3);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(Scheduler, OnTheSystemClockWorkRunsOnTheMainThread)
{
    const Scheduler scheduler(vornix::platform::Clock::system());
    int ran = 0;
    int cancelled = 0;
    bool barrier = false;
    scheduler.schedule(0.001, [&] {
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        ++ran;
    });
    auto stopped = scheduler.schedule(0.001, [&] { ++cancelled; });
    stopped->cancel();
    // Due well after the two items above, so once it has run they have had their turn, and a count
    // of 0 for the cancelled one is meaningful.
    scheduler.schedule(0.02, [&] { barrier = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return barrier; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 0);
}
