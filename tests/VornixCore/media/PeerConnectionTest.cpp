// Two engine-level peer connections in one process, negotiated by hand and connected on loopback.
#include "VornixCore/media/PeerConnection.h"
#include "Platform/MainQueue.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/gst/LiveElements.h"
#include "support/LogCapture.h"
#include "support/MediaTeardowns.h"
#include "support/TestUtil.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace vornix::media;
using vornix::test::waitUntil;

namespace {

// Counts the frames a track hands over and remembers the last one's size (streaming threads).
class FrameCount final : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        width.store(frame.width);
        height.store(frame.height);
        frames.fetch_add(1);
    }
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
};

struct Side {
    std::shared_ptr<PeerConnection> pc;
    std::vector<std::shared_ptr<DataChannel>> remoteChannels;
    std::vector<IceConnectionState> iceStates;
    std::vector<std::shared_ptr<RtpTransceiver>> tracks;
};

class PeerConnectionTest : public ::testing::Test {
protected:
    // GStreamer is up before a test makes elements of its own.
    void SetUp() override { MediaEngine::shared(); }

    // A connection on loopback only.
    static PeerConnection::Config loopback()
    {
        PeerConnection::Config config;
        config.network.localAddresses = {"127.0.0.1"};
        return config;
    }

    void TearDown() override
    {
        if (host.pc) {
            host.pc->close();
        }
        if (viewer.pc) {
            viewer.pc->close();
        }
        host.pc.reset();
        viewer.pc.reset();
        EXPECT_TRUE(vornix::test::waitForMediaTeardowns(10000));
    }

    PeerConnection::Events eventsFor(Side& self, Side& other)
    {
        PeerConnection::Events e;
        e.onIceCandidate = [&other](const IceCandidate& c) {
            if (other.pc) {
                other.pc->addIceCandidate(c);
            }
        };
        e.onIceConnectionState = [&self](IceConnectionState s) { self.iceStates.push_back(s); };
        e.onDataChannel = [&self](std::shared_ptr<DataChannel> dc) { self.remoteChannels.push_back(dc); };
        e.onTrack = [&self](std::shared_ptr<RtpTransceiver> t, std::vector<std::string>) { self.tracks.push_back(t); };
        return e;
    }

    // `viewerAudioSink` (consumed) takes the viewer's received sound, as a client's voice path does.
    void makePeers(GstElement* viewerAudioSink = nullptr)
    {
        host.pc = PeerConnection::create(loopback(), eventsFor(host, viewer));
        PeerConnection::Config viewerConfig = loopback();
        viewerConfig.audioReceiveSink = viewerAudioSink;
        viewer.pc = PeerConnection::create(viewerConfig, eventsFor(viewer, host));
        ASSERT_TRUE(host.pc && viewer.pc);
        const auto caps = MediaEngine::shared().videoSenderCapabilities();
        ASSERT_TRUE(
            host.pc->addHostTransceivers(MediaEngine::silentAudioSource(),
                                         VideoCodecPolicy::screen(caps, PreferredCodec::av1, RemoteClientKind::mac),
                                         VideoCodecPolicy::webcam(caps)));
        viewer.pc->prepareViewerAudio(MediaEngine::silentAudioSource());
    }

    // Connected peers with the host's control channel open at both ends.
    void openControlChannel(std::shared_ptr<DataChannel>& control, std::shared_ptr<DataChannel>& remote)
    {
        ASSERT_NO_FATAL_FAILURE(makePeers());
        control = host.pc->createDataChannel("control", true, std::nullopt);
        ASSERT_TRUE(control);
        negotiate();
        ASSERT_TRUE(waitUntil(
            [&] { return viewer.remoteChannels.size() == 1 && control->state() == DataChannelState::Open; }, 10000));
        remote = viewer.remoteChannels.front();
    }

    void negotiate()
    {
        bool done = false;
        std::string failure;
        host.pc->createOffer([&](std::optional<SessionDescription> offer, std::string error) {
            if (!offer) {
                failure = "offer: " + error;
                done = true;
                return;
            }
            offerSdp = offer->sdp.toStdString();
            host.pc->setLocalDescription(*offer, [&, offer = *offer](std::string e1) {
                if (!e1.empty()) {
                    failure = "set local offer: " + e1;
                    done = true;
                    return;
                }
                viewer.pc->setRemoteDescription(offer, [&](std::string e2) {
                    if (!e2.empty()) {
                        failure = "set remote offer: " + e2;
                        done = true;
                        return;
                    }
                    // Lines made from an offer start receive-only; the owner turns them, as the client does.
                    for (const auto& t : viewer.pc->transceivers()) {
                        EXPECT_EQ(t->direction(), TransceiverDirection::RecvOnly);
                        t->setDirection(TransceiverDirection::SendRecv);
                    }
                    viewer.pc->createAnswer([&](std::optional<SessionDescription> answer, std::string e3) {
                        if (!answer) {
                            failure = "answer: " + e3;
                            done = true;
                            return;
                        }
                        answerSdp = answer->sdp.toStdString();
                        viewer.pc->setLocalDescription(*answer, [&, answer = *answer](std::string e4) {
                            if (!e4.empty()) {
                                failure = "set local answer: " + e4;
                                done = true;
                                return;
                            }
                            host.pc->setRemoteDescription(answer, [&](std::string e5) {
                                failure = e5;
                                done = true;
                            });
                        });
                    });
                });
            });
        });
        ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
        ASSERT_EQ(failure, "");
    }

    Side host;
    Side viewer;
    std::string offerSdp;
    std::string answerSdp;
};

TEST_F(PeerConnectionTest, ConnectsOnLoopbackWithFixedLayout)
{
    makePeers();
    auto control = host.pc->createDataChannel("control", true, std::nullopt);
    auto ink = host.pc->createDataChannel("ink", false, 1);
    ASSERT_TRUE(control && ink);
    negotiate();
    std::cout << "OFFER\n" << offerSdp << "\nANSWER\n" << answerSdp << std::endl;
    ASSERT_TRUE(waitUntil([&] { return viewer.remoteChannels.size() == 2; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return control->state() == DataChannelState::Open; }, 10000));
    EXPECT_EQ(viewer.pc->transceivers().size(), 3u);

    std::vector<std::string> got;
    for (auto& dc : viewer.remoteChannels) {
        DataChannel::Events ev;
        ev.onMessage = [&got, label = dc->label()](QByteArray data, bool binary) {
            got.push_back(label + (binary ? ":bin:" : ":text:") + std::string(data.begin(), data.end()));
        };
        dc->setEvents(ev);
    }
    const std::string hello = "hello";
    EXPECT_TRUE(control->send(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size(), false));
    EXPECT_TRUE(ink->send(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size(), true));
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }, 5000));

    // Screen frames through the pre-negotiated line.
    auto screen = host.pc->transceivers()[1];
    auto track = std::make_shared<FrameVideoTrack>(QStringLiteral("screen0"));
    screen->setSenderVideoTrack(track);
    auto remoteScreen = viewer.pc->transceivers()[1]->receiverVideoTrack();
    ASSERT_TRUE(remoteScreen);
    auto drawn = std::make_shared<FrameCount>();
    remoteScreen->addRenderer(drawn);
    for (int i = 0; i < 300 && drawn->frames.load() < 5; ++i) {
        auto frame = PixelBuffer::allocate(PixelFormat::I420, 1920, 1080);
        std::memset(frame.mutablePlane(0), i % 255, 1920 * 1080);
        track->deliver(frame);
        vornix::test::spin(33);
    }
    EXPECT_GE(drawn->frames.load(), 5);
    EXPECT_EQ(drawn->width.load(), 1920);
    EXPECT_EQ(drawn->height.load(), 1080);
}

// A connected call with data channels, the screen's stream and the sound flowing leaves nothing of
// GStreamer behind once both ends closed: no pipeline, no webrtcbin (whose ICE thread and sockets
// go with it), and no element at all, the sound's sink the viewer was given among them (a bin the
// receive branch holds a reference to besides its pipeline's). Every bus message each pipeline
// posted held its source until freed.
TEST_F(PeerConnectionTest, ClosedConnectionsLeaveNoElementBehind)
{
    gst::countLiveElements();
    const auto before = gst::liveElements();
    GError* error = nullptr;
    GstElement* voiceSink =
        gst_parse_bin_from_description("audioconvert ! audioresample ! appsink name=voice sync=false", TRUE, &error);
    ASSERT_TRUE(voiceSink) << (error ? error->message : "");
    auto sinkGone = std::make_shared<std::atomic<bool>>(false);
    g_object_weak_ref(
        G_OBJECT(voiceSink),
        [](gpointer holder, GObject*) {
            auto* gone = static_cast<std::shared_ptr<std::atomic<bool>>*>(holder);
            (*gone)->store(true);
            delete gone;
        },
        new std::shared_ptr<std::atomic<bool>>(sinkGone));
    makePeers(voiceSink);
    auto control = host.pc->createDataChannel("control", true, std::nullopt);
    ASSERT_TRUE(control);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return control->state() == DataChannelState::Open; }, 10000));
    auto track = std::make_shared<FrameVideoTrack>(QStringLiteral("screen0"));
    host.pc->transceivers()[1]->setSenderVideoTrack(track);
    auto remoteScreen = viewer.pc->transceivers()[1]->receiverVideoTrack();
    ASSERT_TRUE(remoteScreen);
    auto drawn = std::make_shared<FrameCount>();
    remoteScreen->addRenderer(drawn);
    for (int i = 0; i < 300 && drawn->frames.load() < 3; ++i) {
        auto frame = PixelBuffer::allocate(PixelFormat::I420, 640, 360);
        std::memset(frame.mutablePlane(0), i % 255, 640 * 360);
        track->deliver(frame);
        vornix::test::spin(33);
    }
    EXPECT_GE(drawn->frames.load(), 3);
    EXPECT_EQ(gst::liveElements().webrtcbins, before.webrtcbins + 2);
    // The host's sound reached the viewer's sink.
    const auto heardSound = [&] {
        return std::any_of(viewer.tracks.begin(), viewer.tracks.end(),
                           [](const auto& line) { return line && line->mlineIndex() == int(MediaSlot::audio); });
    };
    ASSERT_TRUE(waitUntil(heardSound, 20000)) << "no sound reached the viewer";
    EXPECT_FALSE(sinkGone->load());

    host.pc->close();
    viewer.pc->close();
    host.pc.reset();
    viewer.pc.reset();
    control.reset();
    remoteScreen.reset();
    host.remoteChannels.clear();
    viewer.remoteChannels.clear();
    host.tracks.clear();
    viewer.tracks.clear();
    ASSERT_TRUE(vornix::test::waitForMediaTeardowns(20000));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = gst::liveElements();
            return now.webrtcbins == before.webrtcbins && now.pipelines == before.pipelines;
        },
        20000))
        << "still alive: " << gst::liveElements().pipelineNames.join(u',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return sinkGone->load(); }, 10000)) << "the viewer's sound sink outlived the call";
    EXPECT_TRUE(waitUntil([&] { return gst::liveElements().elements == before.elements; }, 10000))
        << gst::liveElements().elements - before.elements
        << " elements left, in no bin: " << gst::liveElements().looseNames.join(u',').toStdString();
}

// A connection's timers and handlers belong to the main thread: when a callback on another thread
// held the last reference a moment, the connection still dies on the main thread, and what it
// made is torn down all the same.
TEST_F(PeerConnectionTest, TheLastReferenceLetGoOnAnotherThreadDiesOnTheMainThread)
{
    struct Witness {
        explicit Witness(std::shared_ptr<std::atomic<int>> w) : where(std::move(w)) {}
        Witness(const Witness&) = delete;
        std::shared_ptr<std::atomic<int>> where; // 1: main thread, 2: another
        ~Witness() { where->store(vornix::platform::MainQueue::isMainThread() ? 1 : 2); }
    };
    auto where = std::make_shared<std::atomic<int>>(0);
    PeerConnection::Events events;
    events.onNegotiationNeeded = [witness = std::make_shared<Witness>(where)] {};
    auto pc = PeerConnection::create(loopback(), std::move(events));
    ASSERT_TRUE(pc);
    pc->createDataChannel("control", true, std::nullopt);
    std::thread([held = std::move(pc)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(waitUntil([&] { return where->load() != 0; }, 10000));
    EXPECT_EQ(where->load(), 1) << "the connection was destroyed on the thread that let go of it last";
    EXPECT_TRUE(vornix::test::waitForMediaTeardowns(10000));
}

// Sends `count` text messages "m0", "m1", ... and then `marker`, all while the main thread does
// nothing else, and returns once the receiving channel's thread has looked at the marker: the
// channel handles its messages in turn, so every earlier one was queued or dropped by then.
void sendWhileTheMainThreadWaits(DataChannel& sender, DataChannel& receiver, int count, const std::string& marker,
                                 std::function<void(QByteArray, bool)> onMessage)
{
    auto markerSeen = std::make_shared<std::promise<void>>();
    auto seen = markerSeen->get_future();
    DataChannel::Events ev;
    ev.onMessage = std::move(onMessage);
    ev.onMessageOnChannelThread = [markerSeen, marker,
                                   once = std::make_shared<std::once_flag>()](const QByteArray& data, bool) {
        if (data.toStdString() == marker) {
            std::call_once(*once, [&] { markerSeen->set_value(); });
        }
        return false; // every message goes on to the main thread
    };
    receiver.setEvents(ev);
    for (int i = 0; i < count; ++i) {
        const std::string m = "m" + std::to_string(i);
        ASSERT_TRUE(sender.send(reinterpret_cast<const std::uint8_t*>(m.data()), m.size(), false));
    }
    ASSERT_TRUE(sender.send(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size(), false));
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the marker never arrived";
}

TEST_F(PeerConnectionTest, InboundMessagesWaitingForTheMainThreadAreBoundedAndTheNewestDropped)
{
    std::shared_ptr<DataChannel> control;
    std::shared_ptr<DataChannel> remote;
    ASSERT_NO_FATAL_FAILURE(openControlChannel(control, remote));
    vornix::platform::LogCapture log;
    std::vector<std::string> got;

    // The main thread is busy sending and then waiting, so nothing is delivered meanwhile: the
    // queue fills, and forty more messages and the marker are dropped as they arrive.
    constexpr int bound = int(DataChannel::kMaxInboundMessages);
    ASSERT_NO_FATAL_FAILURE(
        sendWhileTheMainThreadWaits(*control, *remote, bound + 40, "marker",
                                    [&got](QByteArray data, bool) { got.emplace_back(data.begin(), data.end()); }));

    // The queued ones arrive in order; a message sent once they are through is the next to arrive.
    ASSERT_TRUE(waitUntil([&] { return got.size() == std::size_t(bound); }, 20000)) << got.size();
    const std::string barrier = "barrier";
    ASSERT_TRUE(control->send(reinterpret_cast<const std::uint8_t*>(barrier.data()), barrier.size(), false));
    ASSERT_TRUE(waitUntil([&] { return got.size() == std::size_t(bound) + 1; }, 5000)) << got.size();
    std::vector<std::string> expected;
    for (int i = 0; i < bound; ++i) {
        expected.push_back("m" + std::to_string(i));
    }
    expected.push_back(barrier);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.count(QStringLiteral("[WebRTC] Data channel control: inbound queue full; arriving messages are "
                                       "dropped")),
              1)
        << log.dump().toStdString();
}

// A burst waiting for the main thread is delivered a slice a turn: work the main thread was given
// meanwhile (here, posted as the first message arrives) runs after the first slice, not after the
// whole burst; every message still arrives, in order.
TEST_F(PeerConnectionTest, ABurstOfInboundMessagesSharesTheMainThreadAndArrivesWholeInOrder)
{
    std::shared_ptr<DataChannel> control;
    std::shared_ptr<DataChannel> remote;
    ASSERT_NO_FATAL_FAILURE(openControlChannel(control, remote));
    vornix::platform::LogCapture log;
    constexpr int burst = 400;
    std::vector<std::string> got;
    std::optional<std::size_t> deliveredWhenOtherWorkRan;

    // The main thread sends and then waits without running its loop, so the whole burst queues.
    ASSERT_NO_FATAL_FAILURE(sendWhileTheMainThreadWaits(*control, *remote, burst, "marker", [&](QByteArray data, bool) {
        got.emplace_back(data.begin(), data.end());
        if (got.size() == 1) {
            vornix::platform::MainQueue::async([&] { deliveredWhenOtherWorkRan = got.size(); });
        }
    }));

    ASSERT_TRUE(waitUntil([&] { return got.size() == std::size_t(burst) + 1 && deliveredWhenOtherWorkRan; }, 10000));
    EXPECT_LE(*deliveredWhenOtherWorkRan, DataChannel::kMessagesPerTurn);
    for (int i = 0; i < burst; ++i) {
        ASSERT_EQ(got[std::size_t(i)], "m" + std::to_string(i));
    }
    EXPECT_EQ(got.back(), "marker");
    EXPECT_FALSE(log.contains(QStringLiteral("inbound queue full"))) << log.dump().toStdString();
}

} // namespace

// Quit: the engine's worker finishes the teardowns it already holds, in order, then is joined;
// a teardown handed over after quit runs at once on the caller's thread, so nothing is leaked.
TEST(MediaEngineWorker, QuitFinishesQueuedTeardownsThenJoins)
{
    auto& engine = MediaEngine::shared();
    std::mutex m;
    std::vector<int> order;
    std::thread::id workerThread;
    for (int i = 0; i < 3; ++i) {
        engine.runTeardown([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            workerThread = std::this_thread::get_id();
        });
    }
    engine.shutDown();
    {
        std::lock_guard lock(m);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
        EXPECT_NE(workerThread, std::this_thread::get_id()) << "the queued ones ran on the worker";
    }
    std::thread::id lateThread;
    engine.runTeardown([&] { lateThread = std::this_thread::get_id(); });
    EXPECT_EQ(lateThread, std::this_thread::get_id());
    EXPECT_TRUE(vornix::test::waitForMediaTeardowns(1000));
    engine.shutDown(); // a second quit does nothing
}
