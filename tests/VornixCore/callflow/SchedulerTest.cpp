#include "support/TestUtil.h"

#include "VornixCore/callflow/Scheduler.h"

#include <gtest/gtest.h>

using namespace vornix::callflow;

TEST(Scheduler, MainQueueRunsOnceUnlessCancelled)
{
    auto& scheduler = Scheduler::mainQueue();
    int ran = 0;
    int cancelled = 0;
    scheduler.schedule(0.01, [&] { ++ran; }); // the handle is dropped: it still runs
    auto stopped = scheduler.schedule(0.01, [&] { ++cancelled; });
    stopped->cancel();
    EXPECT_TRUE(vornix::test::waitUntil([&] { return ran == 1; }, 5000));
    vornix::test::spin(50);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST(Scheduler, ManualClockRunsDueWorkInOrder)
{
    ManualScheduler clock;
    const QDateTime start = clock.now();
    QStringList order;
    clock.schedule(2, [&] { order << QStringLiteral("b"); });
    clock.schedule(1, [&] {
        order << QStringLiteral("a");
        // Work scheduled while running falls due within the same advance.
        clock.schedule(0.5, [&] { order << QStringLiteral("a2"); });
    });
    clock.schedule(2, [&] { order << QStringLiteral("c"); });
    auto late = clock.schedule(10, [&] { order << QStringLiteral("late"); });
    clock.advance(2);
    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("a2"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(clock.now(), start.addSecs(2));
    EXPECT_EQ(clock.pendingCount(), 1);
    cancelWork(late);
    EXPECT_FALSE(late);
    clock.advance(20);
    EXPECT_EQ(order.size(), 4);
    EXPECT_EQ(clock.pendingCount(), 0);
}
