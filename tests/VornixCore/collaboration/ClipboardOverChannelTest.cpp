// Clipboard envelopes between two real peer connections on loopback: content and requests reach
// the receiving side's delegate, anything else is dropped with a line, and a message the host fits
// to the peer's limit arrives whole.
#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/collaboration/ClipboardSync.h"
#include "VornixCore/media/WebRTCClientFixture.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vornix::collaboration;
using vornix::test::logged;
using vornix::test::waitUntil;

namespace {

// Adds the two clipboard callbacks to the recording delegate, so a test can see what came out at
// the host's end of a real connection: contents in order of arrival, requests as a count.
class ClipboardDelegate final : public vornix::media::test::RecordingDelegate {
public:
    void webRTCClientDidReceiveClipboardMessage(vornix::media::WebRTCClientProtocol&,
                                                const ClipboardMessage& m) override
    {
        messages.push_back(m);
    }
    void webRTCClientDidReceiveClipboardRequest(vornix::media::WebRTCClientProtocol&) override { ++requests; }
    std::vector<ClipboardMessage> messages;
    int requests = 0;
};

class ClipboardOverChannel : public vornix::media::test::ClientPairTest {
protected:
    void SetUp() override
    {
        // Must come first, since the host and viewer used below belong to the base fixture.
        ClientPairTest::SetUp();
        clipboardHost = std::make_shared<ClipboardDelegate>();
        clipboardHost->other = viewer;
        hostDelegate = clipboardHost;
        // The recording delegate takes the place of the fixture's own before any negotiation, so
        // it is there when the first frame arrives.
        host->setDelegate(hostDelegate);
        ClipboardChannel::install();
    }
    void TearDown() override
    {
        ClientPairTest::TearDown();
        // The router is set on the class and not on one client, so it would outlive this test if
        // it weren't taken away.
        vornix::media::WebRTCClient::setClipboardRouter(nullptr);
    }
    std::shared_ptr<ClipboardDelegate> clipboardHost;
};

TEST_F(ClipboardOverChannel, ContentAndRequestsReachTheDelegateAndBadFramesAreDropped)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto h = host->channel("clipboard");
            const auto v = viewer->channel("clipboard");
            // Each side opens its channel in its own time and may not have one yet, hence the null
            // checks and the wait for both.
            return h && v && h->state() == vornix::media::DataChannelState::Open
                   && v->state() == vornix::media::DataChannelState::Open;
        },
        20000));
    vornix::platform::LogCapture log;

    // A message fitted to what the peer accepts arrives whole; the channel is ordered.
    const ClipboardMessage large{QStringLiteral("caption"), QString(400000, QLatin1Char('A')), std::nullopt};
    const auto fitted = ClipboardSync::fit(large, viewer->remoteMaxMessageSize());
    ASSERT_TRUE(fitted);
    // The malformed frame goes first, so the two after it also show that a dropped frame doesn't
    // stop the channel. Its 10 bytes are the number in the log line checked at the end.
    viewer->sendClipboardData("{\"text\":5}");
    viewer->sendClipboardData(ClipboardEnvelope(*fitted).toJSON());
    viewer->sendClipboardData(ClipboardEnvelope(ClipboardRequest{}).toJSON());
    // The request was sent last on an ordered channel, so once it is counted the earlier frames
    // have been handled and need no wait of their own.
    ASSERT_TRUE(waitUntil([&] { return clipboardHost->requests == 1; }, 10000));
    ASSERT_EQ(clipboardHost->messages.size(), 1u);
    EXPECT_EQ(clipboardHost->messages[0], *fitted);
    EXPECT_TRUE(logged(log, QStringLiteral("[Clipboard] frame of 10 bytes dropped: not a clipboard message")));
}

} // namespace
