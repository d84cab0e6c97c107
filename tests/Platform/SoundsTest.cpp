#include "Platform/Sounds.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "Platform/SoundServer.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;
using vornix::platform::MainQueue;
namespace SoundServer = vornix::platform::SoundServer;

// A server check that holds until the test lets it go, as a server that never answers holds the
// client library. `releasedInTime` is false when the check gave up waiting instead: the caller was
// stuck behind it and the test could not let it go.
struct HeldCheck {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    std::atomic<bool> releasedInTime{true};
    bool answer = false;

    ~HeldCheck()
    {
        // A test that stopped early must not leave the worker waiting on a check that is gone.
        if (!letGo)
            release.set_value();
        SoundServer::worker().sync([] {});
    }
    void letItGo()
    {
        letGo = true;
        release.set_value();
    }

    std::function<bool()> probe()
    {
        return [this] {
            ++asked;
            if (released.wait_for(20s) != std::future_status::ready)
                releasedInTime = false;
            return answer;
        };
    }

private:
    bool letGo = false;
};

// Runs what is queued on the sound worker, then what it handed to the main thread.
void drainSoundWorker()
{
    ASSERT_TRUE(SoundServer::worker().sync([] {}));
    bool hopped = false;
    MainQueue::async([&hopped] { hopped = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&hopped] { return hopped; }));
}

// The first sound asks whether the server answers. That question can take seconds, and the caller
// is the main thread: playing returns a handle at once and the main loop keeps running while the
// question is out; the sound then stays silent, asked once for all later sounds.
TEST(SoundOutput, PlayingNeverWaitsForTheSoundServer)
{
    vornix::platform::LogCapture capture;
    HeldCheck check;
    auto output = std::make_unique<vornix::platform::ServerSoundOutput>(check.probe());
    const auto ring = vornix::platform::SoundFiles::ringtone();
    ASSERT_TRUE(ring);

    QString error;
    auto first = output->play(vornix::platform::SoundRequest{*ring, 0.1, true, {}}, &error);
    ASSERT_TRUE(first) << error.toStdString();
    bool mainLoopRan = false;
    MainQueue::async([&mainLoopRan] { mainLoopRan = true; });
    EXPECT_TRUE(vornix::test::waitUntil([&mainLoopRan] { return mainLoopRan; }));
    auto second = output->play(vornix::platform::SoundRequest{*ring, 0.1, false, {}}, &error);
    EXPECT_TRUE(second);

    check.letItGo();
    drainSoundWorker();
    EXPECT_TRUE(check.releasedInTime);
    EXPECT_EQ(check.asked.load(), 1);
    EXPECT_TRUE(vornix::test::logged(capture, QStringLiteral("[Sounds] No sound server answers")));
    first->stop();
    second.reset();
    drainSoundWorker();

    // A missing file is still refused on the spot.
    EXPECT_FALSE(output->play(vornix::platform::SoundRequest{QStringLiteral("/nonexistent/ring.wav")}, &error));
    EXPECT_EQ(error, QStringLiteral("no such file"));
}

// The permissions poll reads the answer without waiting: none while the question is out, one
// question at a time, a "no" asked again on the next poll, a "yes" kept.
TEST(SoundServerStatus, APollNeverWaitsAndAsksOneQuestionAtATime)
{
    HeldCheck check;
    SoundServer::Status status(check.probe());
    EXPECT_FALSE(status.current());

    status.refresh();
    status.refresh(); // still out: not asked twice
    EXPECT_FALSE(status.current());
    check.letItGo();
    drainSoundWorker();
    EXPECT_TRUE(check.releasedInTime);
    EXPECT_EQ(check.asked.load(), 1);
    EXPECT_EQ(status.current(), std::optional<bool>(false));

    check.answer = true;
    status.refresh();
    drainSoundWorker();
    EXPECT_EQ(check.asked.load(), 2);
    EXPECT_EQ(status.current(), std::optional<bool>(true));

    status.refresh();
    drainSoundWorker();
    EXPECT_EQ(check.asked.load(), 2);
}

// A status that goes away while its question is out takes the late answer nowhere.
TEST(SoundServerStatus, ALateAnswerAfterTheStatusIsGoneIsDropped)
{
    HeldCheck check;
    {
        SoundServer::Status status(check.probe());
        status.refresh();
    }
    check.letItGo();
    drainSoundWorker();
    EXPECT_EQ(check.asked.load(), 1);
}

} // namespace
