// Ink and clicks between two real peer connections on loopback: a viewer draws on the host's
// screen through the "ink" channel, the host's copy fades by the host's clock, the host's undo
// comes back and removes the viewer's stroke; a click on the "click" channel reaches the window
// that shows the clicked screen.
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InkRouter.h"
#include "VornixCore/media/WebRTCClientFixture.h"

#include "Platform/MainQueue.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vornix::collaboration;
using namespace std::chrono_literals;
using vornix::platform::MainQueue;
using vornix::platform::ManualClock;
using vornix::test::waitUntil;

namespace {

const QString kHostId = "host-user";
const QString kViewerId = "viewer-user";

// One participant's wiring: its managers, its one peer's client, what the router showed.
class Side : public InkRouteTarget {
public:
    Side(ManualClock& clock, std::shared_ptr<vornix::media::WebRTCClient> client, QString peer, InkRoutingState state)
        : ink(clock)
        , client(std::move(client))
        , peer(std::move(peer))
        , state(std::move(state))
    {
        // The manager sends on its own queue; the client is used on the main thread.
        const QString screen = this->state.isHosting ? this->state.myId : this->peer;
        ink.setOnSend([this, screen](const InkMessage& m) {
            if (const auto frame = InkRouter::frameFor(m, screen)) {
                MainQueue::async([c = this->client, f = *frame] { c->sendInkData(f); });
            }
        });
    }
    InkManager* inkManagerWatching(const QString& owner) override
    {
        return state.watching.contains(owner) ? &ink : nullptr;
    }
    InkManager* hostInkManager() override { return state.isHosting ? &ink : nullptr; }
    QStringList inkPeerIds() override { return {peer}; }
    void sendInk(const QString&, const QByteArray& frame) override { client->sendInkData(frame); }
    void showClick(const QString& owner, const ClickMessage& click) override { clicks.emplace_back(owner, click); }

    // Routes the frames that arrived since the last call, once `count` have arrived in all.
    void deliver(vornix::media::test::RecordingDelegate& delegate, size_t count)
    {
        ASSERT_TRUE(waitUntil([&] { return delegate.received["ink"].size() >= count; }, 10000));
        auto& frames = delegate.received["ink"];
        for (; routed < frames.size(); ++routed) {
            router.receiveInk(frames[routed], peer, state);
        }
    }

    InkManager ink;
    std::shared_ptr<vornix::media::WebRTCClient> client;
    QString peer;
    InkRoutingState state;
    InkRouter router{*this};
    size_t routed = 0;
    std::vector<std::pair<QString, ClickMessage>> clicks;
};

class InkOverChannel : public vornix::media::test::ClientPairTest {
protected:
    void connect()
    {
        setupBoth();
        negotiate();
        waitConnected();
        // Messages sent before a channel is open are dropped by the channel.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const char* label : {"ink", "click"}) {
                    const auto h = host->channel(label);
                    const auto v = viewer->channel(label);
                    if (!h || !v || h->state() != vornix::media::DataChannelState::Open
                        || v->state() != vornix::media::DataChannelState::Open) {
                        return false;
                    }
                }
                return true;
            },
            20000));
    }
};

TEST_F(InkOverChannel, AViewersStrokeArrivesFadesOnTheHostAndTheHostsUndoComesBack)
{
    connect();
    ManualClock viewerClock;
    ManualClock hostClock2(ManualClock::defaultStart().addSecs(3)); // the two clocks need not agree
    Side viewerSide(viewerClock, viewer, kHostId, {kViewerId, false, {kHostId}});
    Side hostSide(hostClock2, host, kViewerId, {kHostId, true, {}});

    // Sent step by step: the channel is unordered, so each message is awaited before the next.
    viewerSide.ink.beginStroke(InkPoint{0.1, 0.2, 0, std::nullopt}, false, false, false);
    hostSide.deliver(*hostDelegate, 1);
    viewerSide.ink.continueStroke(InkPoint{0.3, 0.4, 0.01, std::nullopt});
    viewerSide.ink.continueStroke(InkPoint{0.5, 0.6, 0.02, 0.25});
    viewerSide.ink.snapshot();
    viewerClock.advance(8ms);
    hostSide.deliver(*hostDelegate, 2);
    viewerSide.ink.endStroke();
    hostSide.deliver(*hostDelegate, 3);

    const auto begin = InkMessage::fromJSON(hostDelegate->received["ink"][0]);
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->screen(), kHostId);
    auto strokes = hostSide.ink.snapshot();
    ASSERT_EQ(strokes.size(), 1u);
    const Stroke& stroke = strokes[0];
    EXPECT_FALSE(stroke.isLocal);
    EXPECT_EQ(stroke.points, (std::vector<InkPoint>{
                                 {0.1, 0.2, 0, std::nullopt}, {0.3, 0.4, 0.01, std::nullopt}, {0.5, 0.6, 0.02, 0.25}}));
    EXPECT_TRUE(stroke.finished);
    EXPECT_EQ(stroke.finishedAt, absoluteTime(hostClock2)) << "the host's fade starts when the end arrives there";

    // The host's copy fades by the host's clock alone.
    viewerClock.advance(60.0);
    EXPECT_TRUE(viewerSide.ink.pruneExpired()) << "the viewer's own copy faded by its own clock";
    hostClock2.advance(2.5);
    EXPECT_NEAR(hostSide.ink.fadeOpacity(hostSide.ink.snapshot().at(0)), 0.5, 1e-6);
    hostClock2.advance(2.499);
    EXPECT_FALSE(hostSide.ink.pruneExpired());
    hostClock2.advance(0.001);
    EXPECT_TRUE(hostSide.ink.pruneExpired());

    // A pinned stroke stays; the host's undo goes back tagged with its screen and takes the
    // viewer's own stroke.
    viewerSide.ink.beginStroke(InkPoint{0.7, 0.7, 0, std::nullopt}, true, false, false);
    viewerSide.ink.endStroke();
    ASSERT_TRUE(waitUntil([&] { return hostDelegate->received["ink"].size() >= 6; }, 10000));
    viewerSide.ink.snapshot();
    hostSide.deliver(*hostDelegate, 6);
    ASSERT_TRUE(waitUntil([&] { return hostSide.ink.snapshot().size() == 1; }, 10000));
    hostSide.ink.undoLast();
    viewerSide.deliver(*viewerDelegate, 1);
    EXPECT_EQ(InkMessage::fromJSON(viewerDelegate->received["ink"][0])->screen(), kHostId);
    EXPECT_TRUE(viewerSide.ink.snapshot().empty());
    EXPECT_TRUE(hostSide.ink.snapshot().empty());
}

TEST_F(InkOverChannel, AClickReachesTheWindowOfTheClickedScreen)
{
    connect();
    ManualClock clock;
    Side viewerSide(clock, viewer, kHostId, {kViewerId, false, {kHostId}});
    const auto click = ClickMessage::make(ClickMessage::Kind::right, 0.25, 0.75, kHostId, clock);
    host->sendClickData(*click.toJSON());
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->received["click"].size() == 1; }, 10000));
    EXPECT_EQ(viewerSide.router.receiveClick(viewerDelegate->received["click"][0], viewerSide.state),
              (ClickRoute{ClickRoute::Watching{kHostId}}));
    ASSERT_EQ(viewerSide.clicks.size(), 1u);
    EXPECT_EQ(viewerSide.clicks[0].second, click);
}

} // namespace
