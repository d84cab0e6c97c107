// The capture's frame timer on the real clock and a real queue: a first tick due at once, fired on
// the queue before the starting thread has stored its handle, never stops the ticks after it.
#include "VornixCore/capture/RepeatingTimer.h"

#include "Platform/SerialQueue.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using vornix::capture::RepeatingTimer;
using vornix::platform::Clock;
using vornix::platform::SerialQueue;
using vornix::test::waitUntil;

TEST(RepeatingTimer, TicksGoOnWhenTheFirstFiresWhileItIsStillBeingStarted)
{
    SerialQueue queue(QStringLiteral("test.capture.repeating"));
    for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
        std::atomic<int> ticks{0};
        auto timer = RepeatingTimer::start(Clock::system(), queue.context(), std::chrono::nanoseconds(0),
                                           std::chrono::milliseconds(1), [&] { ++ticks; });
        EXPECT_TRUE(waitUntil([&] { return ticks.load() >= 3; })) << "round " << round << ": " << ticks.load();
        timer->cancel();
        queue.sync([] {}); // a tick already running has ended
    }
}
