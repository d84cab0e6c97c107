// The liveness verdicts over a manual clock.
#include "VornixCore/media/connection/LivenessMonitor.h"

#include <gtest/gtest.h>

using namespace vornix::media;

namespace {

class LivenessMonitorTest : public ::testing::Test {
protected:
    std::int64_t nowMs = 1'000'000;
    int timeoutMs = 5000;
    LivenessMonitor monitor{[this] { return nowMs; }, timeoutMs};
};

TEST_F(LivenessMonitorTest, NothingIsJudgedBeforeTheFirstConnection)
{
    nowMs += 60'000;
    EXPECT_EQ(monitor.check(IceConnectionState::checking), std::nullopt);
    monitor.connected();
    EXPECT_EQ(monitor.check(IceConnectionState::connected), std::nullopt) << "the silence before counts for nothing";
}

TEST_F(LivenessMonitorTest, ASilentPeerIsGoneOnceAndBackWithItsNextPacket)
{
    monitor.connected();
    nowMs += 4999;
    EXPECT_EQ(monitor.check(IceConnectionState::connected), std::nullopt);
    nowMs += 1;
    EXPECT_EQ(monitor.check(IceConnectionState::connected), false);
    EXPECT_EQ(monitor.silentMs(), 5000);
    nowMs += 10'000;
    EXPECT_EQ(monitor.check(IceConnectionState::connected), std::nullopt) << "reported once";
    monitor.noteTraffic();
    EXPECT_EQ(monitor.check(IceConnectionState::connected), true);
    EXPECT_EQ(monitor.check(IceConnectionState::connected), std::nullopt);
    EXPECT_EQ(monitor.receivedPackets(), 1u);
}

TEST_F(LivenessMonitorTest, TrafficKeepsThePeerAlive)
{
    monitor.connected();
    for (int i = 0; i < 10; ++i) {
        nowMs += 4000;
        monitor.noteTraffic();
        EXPECT_EQ(monitor.check(IceConnectionState::completed), std::nullopt);
    }
    nowMs += 5000;
    EXPECT_EQ(monitor.check(IceConnectionState::completed), false);
}

TEST_F(LivenessMonitorTest, AFailedOrClosedConnectionIsNotJudged)
{
    monitor.connected();
    nowMs += 60'000;
    EXPECT_EQ(monitor.check(IceConnectionState::failed), std::nullopt);
    EXPECT_EQ(monitor.check(IceConnectionState::closed), std::nullopt);
    // Still alive until then: the verdict is "gone" only on the next state that is judged.
    EXPECT_EQ(monitor.check(IceConnectionState::disconnected), false);
}

} // namespace
