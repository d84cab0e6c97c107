// A negotiation step awaited with a time limit, on a manual clock.
#include "VornixCore/media/client/TimedCallback.h"
#include "support/ManualClock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <chrono>

using namespace vornix;
using namespace vornix::media;
using namespace std::chrono_literals;

namespace {

class TimedCallbackTest : public ::testing::Test {
protected:
    // The operation under test: hands its resume to the test, or answers at once when `immediate`.
    TimedCallback<int> step(std::optional<int> immediate = std::nullopt)
    {
        // The limit is 10 seconds and -1 is the value the await yields when it passes. The start
        // function captures the fixture, so the awaiter must not outlive it.
        return TimedCallback<int>(
            [this, immediate](std::function<void(int)> resume) {
                ++starts;
                if (immediate) {
                    resume(*immediate);
                } else {
                    // Kept after the call returns, so a test can answer at a chosen moment, even
                    // past the limit.
                    pending = std::move(resume);
                }
            },
            clock, 10s, -1);
    }

    // Takes the awaiter by reference so the test can still ask it timedOut() afterwards; it
    // therefore has to outlive the task.
    static QCoro::Task<int> awaitStep(TimedCallback<int>& awaiter, int& resumes)
    {
        const int value = co_await awaiter;
        ++resumes;
        co_return value;
    }

    platform::ManualClock clock;
    std::function<void(int)> pending;
    int starts = 0;
    int resumes = 0;
};

TEST_F(TimedCallbackTest, AnAnswerBeforeTheLimitResumesOnceAndTheLimitNeverFires)
{
    auto awaiter = step();
    // The coroutine runs at once up to its co_await, so the step has started and pending is set
    // when this returns.
    auto task = awaitStep(awaiter, resumes);
    EXPECT_FALSE(task.isReady());
    clock.advance(9s);
    EXPECT_FALSE(task.isReady());
    pending(7);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), 7);
    EXPECT_FALSE(awaiter.timedOut());
    // Moves the clock to 69 s, well past the limit: a timer still armed would resume the coroutine
    // a second time.
    clock.advance(60s);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(starts, 1);
}

TEST_F(TimedCallbackTest, AStepThatNeverAnswersFailsAtTheLimitAndALateAnswerIsIgnored)
{
    auto awaiter = step();
    auto task = awaitStep(awaiter, resumes);
    // One millisecond short of the limit, so the next advance lands exactly on 10 s.
    clock.advance(std::chrono::milliseconds(9999));
    EXPECT_FALSE(task.isReady());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), -1);
    EXPECT_TRUE(awaiter.timedOut());
    pending(7); // the operation answers after all
    EXPECT_EQ(resumes, 1);
}

TEST_F(TimedCallbackTest, AnAnswerDuringTheStartIsTakenWithoutSuspendingOrArmingATimer)
{
    auto awaiter = step(3);
    auto task = awaitStep(awaiter, resumes);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), 3);
    // No timer was left on the clock, as the answer 3 came from inside the start function.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(resumes, 1);
}

} // namespace
