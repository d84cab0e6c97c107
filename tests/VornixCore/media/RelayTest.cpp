// Forced relay through a TURN server started on loopback for the test.
#include "RelayFixture.h"

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

TEST_F(RelayTest, ForcedRelayConnectsThroughTheRelayAndReportsIt)
{
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    host->sendData("through-the-relay");
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate->received["control"].empty(); }, 10000));

    // The selected pair is a relayed one, committed at once with reason "initial".
    ASSERT_TRUE(waitUntil([&] { return !hostDelegate->typeChanges.empty(); }, 10000));
    EXPECT_TRUE(host->isRelayed());
    EXPECT_TRUE(host->metrics().isRelayed);
    const auto& change = hostDelegate->typeChanges.front();
    EXPECT_TRUE(change.isRelayed);
    EXPECT_EQ(change.reason, "initial");
    EXPECT_TRUE(change.localType == "relay" || change.remoteType == "relay");
    EXPECT_EQ(change.appliedMaxBitrate, 12'000'000); // the relayed screen profile
    ASSERT_TRUE(host->currentPath());
    EXPECT_TRUE(host->currentPath()->isRelayed);
}

// Only the host relays: each side names the pair from its own end, the host's own candidate the
// relayed one and the viewer's the host candidate it reached it from.
TEST_F(RelayTest, EachSideNamesItsOwnCandidateAsTheLocalOne)
{
    host->setup(true, {relayServer()}, true);
    viewer->setup(false, {}, false);
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return host->currentPath() && viewer->currentPath(); }, 15000));
    EXPECT_EQ(host->currentPath()->localType, "relay");
    EXPECT_EQ(host->currentPath()->remoteType, "host");
    EXPECT_EQ(viewer->currentPath()->localType, "host");
    EXPECT_EQ(viewer->currentPath()->remoteType, "relay");
}

} // namespace
