// Two real clients connected on loopback: layout, channels, screen track, glare, liveness, close.
#include "RelayFixture.h"
#include "WebRTCClientFixture.h"
#include "support/GLibCriticalCapture.h"
#include "support/MediaTeardowns.h"

#include "VornixCore/media/ChannelTable.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/video/ScaledConversion.h"
#include "VornixCore/media/video/VideoFrame.h"
#include "VornixCore/stats/LatencyMeasurement.h"
#include "support/LogCapture.h"
#include "support/SdpTextRewrites.h"

#include <gst/gst.h>

#include <QRect>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

using namespace vornix::media;
using vornix::stats::FrameView;
using vornix::stats::PixelLayout;
namespace LatencyBarcode = vornix::stats::LatencyBarcode;
using namespace vornix::media::test;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

// Every picture size a renderer was given.
class SizeRecorder : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        std::lock_guard lock(m_mutex);
        m_sizes.insert({frame.width, frame.height});
    }
    bool saw(int width, int height) const
    {
        std::lock_guard lock(m_mutex);
        return m_sizes.count({width, height}) > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::pair<int, int>> m_sizes;
};

} // namespace

namespace {

QByteArray bytesOf(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        b[i] = char(seed + i * 31);
    }
    return b;
}

TEST_F(ClientPairTest, ViewerAdoptsTheOfferedLayoutAndAllChannelsCarryTextAndBinaryBothWays)
{
    setupBoth();
    // The viewer starts with nothing of its own but the microphone.
    EXPECT_FALSE(viewer->hasPreNegotiatedWebcam());
    EXPECT_FALSE(viewer->screenTransceiver());
    EXPECT_FALSE(viewer->channel("control"));
    EXPECT_TRUE(host->hasPreNegotiatedWebcam());
    EXPECT_FALSE(host->isPolite());
    EXPECT_TRUE(viewer->isPolite()); // a viewer facing the desktop application yields

    // Candidates that arrive before the remote description wait, then are flushed.
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    ASSERT_TRUE(waitUntil([&] { return viewer->pendingCandidateCount() > 0; }, 10000));
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
    EXPECT_EQ(viewer->pendingCandidateCount(), 0u);
    EXPECT_TRUE(viewer->hasRemoteDescription());
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    waitConnected();

    // Three lines in the fixed order on both sides, each sending and receiving; the viewer takes
    // the offered ones as its own. One video codec per line.
    EXPECT_TRUE(viewer->hasPreNegotiatedWebcam());
    for (const SessionDescription* description : {&*offer, &*answer}) {
        const SdpDocument doc = SdpDocument::parse(description->sdp.toStdString());
        ASSERT_GE(doc.sections.size(), 3u) << description->sdp.toStdString();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(doc.sections[i].kind(), i == 0 ? "audio" : "video") << i;
            EXPECT_EQ(doc.sections[i].direction(), "sendrecv") << i;
        }
    }
    EXPECT_EQ(vornix::test::sdp::firstVideoCodecPerSection(answer->sdp.toStdString()),
              (std::vector<std::string>{"VP9", "H264"}));
    EXPECT_TRUE(offer->sdp.contains("a=content:slides"));
    EXPECT_TRUE(offer->sdp.contains("b=AS:50000"));

    // Every label with its reliability, on the side that adopted them.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const char* label : {"control", "latency", "clipboard", "ink", "click", "tosslet"}) {
                if (!viewer->channel(label)) {
                    return false;
                }
            }
            return true;
        },
        10000));
    const struct {
        const char* label;
        bool ordered;
        int maxRetransmits;
    } expected[] = {{"control", true, -1}, {"latency", false, 1}, {"clipboard", true, -1},
                    {"ink", false, 1},     {"click", false, 1},   {"tosslet", true, -1}};
    for (const auto& e : expected) {
        auto dc = viewer->channel(e.label);
        ASSERT_TRUE(dc) << e.label;
        EXPECT_EQ(dc->label(), e.label);
        EXPECT_EQ(dc->ordered(), e.ordered) << e.label;
        EXPECT_EQ(dc->maxRetransmits(), e.maxRetransmits) << e.label;
    }
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : expected) {
            if (host->channel(e.label)->state() != DataChannelState::Open
                || viewer->channel(e.label)->state() != DataChannelState::Open) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(hostDelegate->channelsOpenReports, 1);
    EXPECT_EQ(viewerDelegate->channelsOpenReports, 1);

    // Both directions, every channel; the tosslet channel's text and binary frames stay apart and
    // its largest message (64 KiB) arrives whole.
    const QByteArray big = bytesOf(65536, 3);
    for (auto [from, to] : {std::pair{host, viewerDelegate}, std::pair{viewer, hostDelegate}}) {
        from->sendData("{\"type\":\"hello\"}");
        from->sendLatencyData("tick");
        from->sendInkData("ink-points");
        from->sendClickData("click-here");
        from->sendTossletControlData("{\"type\":\"offer\"}");
        from->sendTossletBinaryData(big);
        ASSERT_TRUE(waitUntil(
            [&] { return to->received["tosslet-binary"].size() == 1 && to->received["click"].size() == 1; }, 10000));
        ASSERT_TRUE(waitUntil(
            [&] { return to->received["control"].size() == 1 && to->received["latency"].size() == 1; }, 10000));
        // Ink is unordered: it may land after the others.
        ASSERT_TRUE(waitUntil(
            [&] { return to->received["ink"].size() == 1 && to->received["tosslet-text"].size() == 1; }, 10000));
        EXPECT_EQ(to->received["control"].front(), "{\"type\":\"hello\"}");
        EXPECT_EQ(to->received["ink"].front(), "ink-points");
        EXPECT_EQ(to->received["tosslet-text"].front(), "{\"type\":\"offer\"}");
        EXPECT_EQ(to->received["tosslet-binary"].front(), big);
    }
    // The tosslet sender hears of its channel's fill only once it falls below the low threshold
    // after rising past it: a burst sent faster than the channel drains fills it past the mark.
    const int reportsBefore = hostDelegate->bufferReports;
    std::size_t burst = 0;
    while (host->tossletBufferedAmount() < kTossletBufferedAmountLowThreshold && burst < 256) {
        host->sendTossletBinaryData(big);
        ++burst;
    }
    ASSERT_GE(host->tossletBufferedAmount(), kTossletBufferedAmountLowThreshold);
    ASSERT_TRUE(waitUntil([&] { return hostDelegate->bufferReports > reportsBefore; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->received["tosslet-binary"].size() == 1 + burst; }, 20000));
    EXPECT_LT(hostDelegate->bufferReports - reportsBefore, int(burst)); // not one a message

    // A binary cursor packet goes out binary on the latency channel and arrives intact.
    QByteArray cursor(19, '\0');
    cursor[0] = char(0xC0);
    host->sendLatencyData(cursor);
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->received["latency"].size() == 2; }));
    EXPECT_EQ(viewerDelegate->received["latency"].back(), cursor);

    // The legacy remote-control flag is compact JSON on the control channel.
    host->sendRemoteControlState(true);
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->received["control"].size() == 2; }));
    EXPECT_EQ(viewerDelegate->received["control"].back(), "{\"remoteControl\":true}");
}

// Answers pings and reads pongs where they arrive, as the session controller does; records which
// thread each came in on.
class PingDelegate : public RecordingDelegate {
public:
    void webRTCClientDidReceiveLatencyData(WebRTCClientProtocol& client, const QByteArray& data) override
    {
        const bool onMain = QThread::currentThread() == qApp->thread();
        if (const auto pong = vornix::stats::LatencyMeasurement::handleControlPing(data)) {
            client.sendLatencyData(*pong);
            std::lock_guard lock(mutex);
            pingsOnMain += onMain ? 1 : 0;
            ++pings;
            return;
        }
        if (const auto measured = latency.handleControlPong(data)) {
            std::lock_guard lock(mutex);
            pongsOnMain += onMain ? 1 : 0;
            roundTrips.push_back(*measured);
            answered.notify_all();
            return;
        }
        RecordingDelegate::webRTCClientDidReceiveLatencyData(client, data);
    }

    vornix::stats::LatencyMeasurement latency; // locks itself
    std::mutex mutex;                          // guards the fields below
    std::condition_variable answered;
    std::vector<vornix::stats::LatencyMeasurement::Measurement> roundTrips;
    int pings = 0;
    int pingsOnMain = 0;
    int pongsOnMain = 0;
};

// The main thread stays blocked from before the ping leaves until its pong is back: both ends
// handle the ping and the pong on the channel's thread. Anything else on the latency channel still
// comes in on the main thread.
// A share's start sets the codec its power reading asks for; one that leaves the screen's codec
// order as it is must not re-make the call's connection under a running share.
TEST_F(ClientPairTest, OnlyAPreferredCodecThatChangesTheScreensCodecOrderAsksForARenegotiation)
{
    host->setPreferredCodecValue(vornix::stats::PreferredCodec::av1);
    host->setPreferredCodec(vornix::stats::PreferredCodec::vp9); // AV1 is never sent: VP9 led already
    EXPECT_EQ(host->preferredCodec(), vornix::stats::PreferredCodec::vp9);
    EXPECT_TRUE(hostDelegate->renegotiationRequests.empty());

    host->setPreferredCodec(vornix::stats::PreferredCodec::h264);
    EXPECT_EQ(hostDelegate->renegotiationRequests, std::vector<QString>{QStringLiteral("codec_change")});
    host->setPreferredCodec(vornix::stats::PreferredCodec::h264); // no change at all
    host->setPreferredCodec(vornix::stats::PreferredCodec::vp9);  // VP9 leads again
    EXPECT_EQ(hostDelegate->renegotiationRequests,
              (std::vector<QString>{QStringLiteral("codec_change"), QStringLiteral("codec_change")}));
}

TEST_F(ClientPairTest, APingIsAnsweredWhileTheMainThreadIsBlocked)
{
    auto hostPings = std::make_shared<PingDelegate>();
    auto viewerPings = std::make_shared<PingDelegate>();
    hostPings->other = viewer;
    viewerPings->other = host;
    hostDelegate = hostPings;
    viewerDelegate = viewerPings;
    host->setDelegate(hostPings);
    viewer->setDelegate(viewerPings);
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return viewer->latencyChannelReady() && host->latencyChannelReady(); }, 20000));

    const auto ping = viewerPings->latency.createControlPing();
    ASSERT_TRUE(ping);
    bool back = false;
    {
        std::unique_lock lock(viewerPings->mutex);
        viewer->sendLatencyData(*ping);
        // No event loop runs here: a ping or pong waiting for the main thread never comes back.
        back = viewerPings->answered.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return !viewerPings->roundTrips.empty(); });
    }
    ASSERT_TRUE(back) << "no pong while the main thread was blocked";
    EXPECT_EQ(viewerPings->roundTrips.front().tickId, 1u);
    {
        std::lock_guard lock(hostPings->mutex);
        EXPECT_EQ(hostPings->pings, 1);
        EXPECT_EQ(hostPings->pingsOnMain, 0);
    }
    EXPECT_EQ(viewerPings->pongsOnMain, 0);

    viewer->sendLatencyData("{\"type\":\"viewer-screen-info\",\"width\":800,\"height\":600}");
    ASSERT_TRUE(waitUntil([&] { return hostPings->received["latency"].size() == 1; }, 10000));
}

TEST_F(ClientPairTest, ScreenFramesArriveDecodedAtFullSizeAndResumeWithoutANewOffer)
{
    vornix::platform::LogCapture log;
    setupBoth();
    negotiate();
    waitConnected();

    // Frames pushed before the track exists are dropped, said once; the first frame after the track
    // says how many were lost.
    const QString dropping = QStringLiteral("[WebRTC] Dropping frames: videoCapturer/videoSource not ready");
    const QString recovered = QStringLiteral("[WebRTC] Recovered: 1 frames dropped before track was ready");
    host->pushFrame(testPicture(0), 0);
    EXPECT_EQ(log.count(dropping), 1);

    ASSERT_TRUE(host->addVideoTrack());
    EXPECT_FALSE(host->addVideoTrack()); // only one screen track
    EXPECT_EQ(log.count(QStringLiteral("[WebRTC] Recovered:")), 0);

    // The viewer can attach before anything arrives.
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto renderer = std::make_shared<CountingRenderer>();
    viewer->addRenderer(renderer, viewerDelegate->screenTracks.front());

    int n = 0;
    auto pushUntil = [&](int frames) {
        const int start = renderer->count();
        for (int i = 0; i < 600 && renderer->count() < start + frames; ++i) {
            host->pushFrame(testPicture(++n), 0);
            spin(33);
        }
        return renderer->count() - start;
    };
    EXPECT_GE(pushUntil(10), 10);
    EXPECT_EQ(log.count(recovered), 1);
    EXPECT_EQ(log.count(dropping), 1);
    // The screen's stream is shown as decoded: its jitter buffer is its own, short one.
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[WebRTC] screen stream pt=96: jitter buffer 20 ms, retransmission asked for, shown as decoded")));
    {
        std::lock_guard lock(renderer->mutex);
        EXPECT_EQ(renderer->width, 1920);
        EXPECT_EQ(renderer->height, 1080);
    }

    // Stop sharing: nothing arrives; share again: frames resume on the same line, no offer made.
    // Pictures pushed while stopped are smaller than the shared ones: once shared pictures arrive
    // again, any small one sent would have arrived before them.
    const auto signalingBefore = host->peerConnection()->signalingState();
    host->removeVideoTrack();
    auto sizes = std::make_shared<SizeRecorder>();
    viewer->addRenderer(sizes, viewerDelegate->screenTracks.front());
    for (int i = 0; i < 10; ++i) {
        host->pushFrame(testPicture(++n, 640, 360), 0);
    }
    ASSERT_TRUE(host->addVideoTrack());
    EXPECT_GE(pushUntil(5), 5);
    EXPECT_FALSE(sizes->saw(640, 360)) << "a picture pushed while stopped was sent";
    EXPECT_TRUE(sizes->saw(1920, 1080));
    EXPECT_EQ(host->peerConnection()->signalingState(), signalingBefore);
    EXPECT_EQ(signalingBefore, SignalingState::Stable);
}

// Keeps the newest picture it was given.
class LastPicture : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        std::lock_guard lock(mutex);
        last = frame;
        ++frames;
    }
    mutable std::mutex mutex;
    PixelBuffer last;
    int frames = 0;
};

// Pushes `picture` until `count` pictures of its size in a row reach `received` (the first after a
// change of size may still be on its way), and gives the last one as the viewer's view draws it
// (BGRA, `width` x `height`); empty when they did not come.
std::vector<std::uint8_t> pushUntilShown(WebRTCClient& host, LastPicture& received,
                                         const std::shared_ptr<PixelBuffer>& picture, int count)
{
    const int width = picture->width;
    const int height = picture->height;
    int ofThisSize = 0;
    int seen = 0;
    PixelBuffer last;
    for (int i = 0; i < 600 && ofThisSize < count; ++i) {
        host.pushFrame(picture, 0);
        spin(33);
        std::lock_guard lock(received.mutex);
        if (received.frames != seen) {
            seen = received.frames;
            last = received.last;
            ofThisSize = last.width == width && last.height == height ? ofThisSize + 1 : 0;
        }
    }
    EXPECT_EQ(ofThisSize, count) << "last picture " << last.width << "x" << last.height;
    const auto frame = VideoFrame::fromPixelBuffer(last);
    if (ofThisSize != count || !frame) {
        ADD_FAILURE() << "the view cannot read the picture";
        return {};
    }
    std::vector<std::uint8_t> shown(std::size_t(width) * 4 * std::size_t(height));
    convertScaledToBGRA(*frame, shown.data(), width * 4, width, height, ScaleFilter::nearest);
    return shown;
}

// A screen picture as the grabber gives it (BGRA) is made I420 on its way to the encoder; drawn by
// the viewer's own conversion, its colours are the ones shared, in their places. Widths and heights
// that are no multiple of four or eight (a 1366x768 laptop screen, the sender's smaller steps, odd
// sizes) give planes whose rows are not where GStreamer's default layout puts them: every one must
// still reach the view, each quadrant and each corner in its colour.
TEST_F(ClientPairTest, AScreenPictureInBGRAArrivesWithItsColoursAtEverySize)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto received = std::make_shared<LastPicture>();
    viewer->addRenderer(received, viewerDelegate->screenTracks.front());

    // Four quadrants of flat colour (blue, green, red, bytes in that order, and a light grey).
    const int quadrant[4][3] = {{200, 40, 20}, {30, 180, 60}, {10, 50, 220}, {210, 210, 210}};
    const std::pair<int, int> sizes[] = {{640, 360}, {1366, 768}, {852, 480}, {426, 240}, {853, 481}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto quadrantOf = [&](int x, int y) { return (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1); };
        auto picture = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::BGRA, width, height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int* c = quadrant[quadrantOf(x, y)];
                std::uint8_t* p =
                    picture->mutablePlane(0) + std::size_t(y) * std::size_t(picture->strides[0]) + 4u * std::size_t(x);
                p[0] = std::uint8_t(c[0]);
                p[1] = std::uint8_t(c[1]);
                p[2] = std::uint8_t(c[2]);
                p[3] = 255;
            }
        }
        const std::vector<std::uint8_t> shown = pushUntilShown(*host, *received, picture, 5);
        if (shown.empty()) {
            return;
        }
        const int inset = 6; // clear of the edges, where coding blurs a little more
        const std::pair<int, int> points[] = {
            {width / 4, height / 4},
            {3 * width / 4, height / 4},
            {width / 4, 3 * height / 4},
            {3 * width / 4, 3 * height / 4},
            {inset, inset},
            {width - 1 - inset, inset},
            {inset, height - 1 - inset},
            {width - 1 - inset, height - 1 - inset},
        };
        for (const auto& [x, y] : points) {
            const std::uint8_t* p = shown.data() + std::size_t(y) * std::size_t(width) * 4 + std::size_t(x) * 4;
            const int* c = quadrant[quadrantOf(x, y)];
            for (int channel = 0; channel < 3; ++channel) {
                // The encoder is lossy, but not on a flat area: a few levels at most.
                EXPECT_NEAR(p[channel], c[channel], 8) << "at " << x << "," << y << " channel " << channel;
            }
        }
    }
}

// A grab goes to the encoders where the capture put it: memory the share does not own, rows padded
// as the server lays them out, fourth bytes as it left them (zero here, which read as alpha would
// be transparent), and a mask painted on a patch of its own at the picture's odd corner. It
// arrives in its colours with the patch over it.
TEST_F(ClientPairTest, AGrabHandedOverWhereItLiesArrivesWithItsColoursAndItsPatch)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto received = std::make_shared<LastPicture>();
    viewer->addRenderer(received, viewerDelegate->screenTracks.front());

    constexpr int width = 853, height = 481, stride = width * 4 + 28;
    const int left[3] = {200, 40, 20}, right[3] = {30, 180, 60}, grey[3] = {226, 226, 226};
    auto grabbed = std::make_shared<std::vector<std::uint8_t>>(std::size_t(stride) * height, 0xAB);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int* c = x < width / 2 ? left : right;
            std::uint8_t* p = grabbed->data() + std::size_t(y) * stride + 4u * std::size_t(x);
            p[0] = std::uint8_t(c[0]), p[1] = std::uint8_t(c[1]), p[2] = std::uint8_t(c[2]), p[3] = 0;
        }
    }
    const QRect masked(752, 380, width - 752, height - 380);
    auto patchPixels =
        std::make_shared<std::vector<std::uint8_t>>(std::size_t(masked.width()) * 4 * std::size_t(masked.height()));
    for (std::size_t i = 0; i < patchPixels->size(); i += 4) {
        (*patchPixels)[i] = std::uint8_t(grey[0]), (*patchPixels)[i + 1] = std::uint8_t(grey[1]);
        (*patchPixels)[i + 2] = std::uint8_t(grey[2]), (*patchPixels)[i + 3] = 255;
    }
    auto picture = std::make_shared<PixelBuffer>();
    picture->format = PixelFormat::BGRx;
    picture->width = width;
    picture->height = height;
    picture->strides[0] = stride;
    picture->borrowed = grabbed->data();
    picture->borrowedSize = grabbed->size();
    picture->borrowedOwner = grabbed;
    picture->patches.push_back(
        PixelPatch{masked.x(), masked.y(), masked.width(), masked.height(), masked.width() * 4, patchPixels});
    const std::vector<std::uint8_t> asGrabbed = *grabbed;
    const std::vector<std::uint8_t> shown = pushUntilShown(*host, *received, picture, 3);
    ASSERT_FALSE(shown.empty());
    for (const auto& [x, y] : {std::pair{6, 6}, std::pair{width / 4, height / 2}, std::pair{3 * width / 4, height / 4},
                               std::pair{width - 7, 6}, std::pair{width - 30, height - 30},
                               std::pair{width - 7, height - 7}, std::pair{700, height - 7}}) {
        const std::uint8_t* p = shown.data() + std::size_t(y) * std::size_t(width) * 4 + std::size_t(x) * 4;
        const int* c = masked.adjusted(6, 6, -6, -6).contains(x, y) ? grey : (x < width / 2 ? left : right);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(p[channel], c[channel], 8) << "at " << x << "," << y << " channel " << channel;
        }
    }
    EXPECT_EQ(*grabbed, asGrabbed); // nothing writes the capture's memory
}

// The latency probe's barcode has one-pixel bars: painted only into the captured picture, the
// scaler blurs them at every step of the ladder below the full picture, and the viewer reads
// nothing. Each branch paints the mark again at the size it sends.
TEST_F(ClientPairTest, TheLatencyMarkIsReadAtEveryStepOfTheLadder)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto received = std::make_shared<LastPicture>();
    viewer->addRenderer(received, viewerDelegate->screenTracks.front());
    const auto branch = host->screenTransceiver()->videoBranch();
    ASSERT_TRUE(branch);

    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    std::uint16_t id = 0x0100;
    for (const double scale : {1.0, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        ++id;
        auto encoding = branch->parameters();
        encoding.scaleResolutionDownBy = scale;
        branch->setParameters(encoding);
        const int width = VideoSendBranch::scaledSize(kWidth, kHeight, scale).first;
        // A mid-grey picture with the mark painted at its full size, as the host's share paints it.
        auto picture = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::BGRA, kWidth, kHeight));
        std::memset(picture->mutablePlane(0), 128, std::size_t(picture->strides[0]) * kHeight);
        const FrameView full{PixelLayout::bgra, picture->mutablePlane(0), picture->strides[0], kWidth, kHeight};
        ASSERT_TRUE(LatencyBarcode::write(full, id));
        picture->latencyMark = LatencyBarcode::read(full);
        ASSERT_EQ(picture->latencyMark, std::optional<std::uint16_t>(id & 0x0FFF));

        int ofThisSize = 0;
        int seen = 0;
        PixelBuffer last;
        for (int i = 0; i < 600 && ofThisSize < 5; ++i) {
            host->pushFrame(picture, 0);
            spin(33);
            std::lock_guard lock(received->mutex);
            if (received->frames != seen) {
                seen = received->frames;
                last = received->last;
                ofThisSize = last.width == width ? ofThisSize + 1 : 0;
            }
        }
        ASSERT_EQ(ofThisSize, 5) << "last picture " << last.width << "x" << last.height;
        ASSERT_EQ(last.format, PixelFormat::I420);
        const FrameView shown{PixelLayout::i420, const_cast<std::uint8_t*>(last.plane(0)), last.strides[0], last.width,
                              last.height};
        EXPECT_EQ(LatencyBarcode::read(shown), std::optional<std::uint16_t>(id & 0x0FFF));
    }
}

// Packets of the screen line lost mid-picture reach the VP9 depayloader as lost-packet events; a
// call with loss must still raise no GLib critical anywhere in its pipelines.
TEST_F(ClientPairTest, AScreenShareOverALossyNetworkRaisesNoGStreamerCritical)
{
    vornix::test::GLibCriticalCapture criticals;
    LossyNetwork network(*outgoing);
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto renderer = std::make_shared<CountingRenderer>();
    viewer->addRenderer(renderer, viewerDelegate->screenTracks.front());

    int n = 0;
    auto pushUntil = [&](int frames) {
        const int start = renderer->count();
        for (int i = 0; i < 600 && renderer->count() < start + frames; ++i) {
            host->pushFrame(testPicture(++n), 0);
            spin(33);
        }
        return renderer->count() - start;
    };
    ASSERT_GE(pushUntil(5), 5);
    network.setLossy(true);
    // Keyframes and the receiver's requests for them get through often enough for pictures to
    // keep arriving while a quarter of the screen packets are lost.
    for (int i = 0; i < 150; ++i) {
        host->pushFrame(testPicture(++n), 0);
        spin(33);
    }
    network.setLossy(false);
    EXPECT_GE(pushUntil(5), 5);
    EXPECT_EQ(criticals.count(), 0) << criticals.sample();
}

// A renderer offered an ended track is retried once, half a second later by the client's clock;
// the retry is cancelled with the client, so nothing runs into a client that is gone.
TEST_F(ClientPairTest, AnEndedTracksRendererIsRetriedOnceAndTheRetryDiesWithTheClient)
{
    useManualHostClock();
    host->setup(true, {}, false);
    ASSERT_TRUE(host->screenTransceiver());
    auto ended = std::make_shared<FrameVideoTrack>(QStringLiteral("ended"));
    ended->end();
    auto renderer = std::make_shared<CountingRenderer>();
    vornix::platform::LogCapture log;
    // The screen line's own receive track is live, so the retry hands it to the delegate.
    auto outcomes = [&] { return int(hostDelegate->screenTracks.size()) + log.count(QStringLiteral("Retry failed")); };

    host->addRenderer(renderer, ended);
    EXPECT_TRUE(log.contains(QStringLiteral("will retry in 500ms")));
    hostClock.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(outcomes(), 0);
    hostClock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(outcomes(), 1);
    hostClock.advance(std::chrono::seconds(2));
    EXPECT_EQ(outcomes(), 1); // once

    host->addRenderer(renderer, ended);
    host->close();
    host.reset();
    hostClock.advance(std::chrono::seconds(2));
    EXPECT_EQ(outcomes(), 1);
}

TEST_F(ClientPairTest, GlareIsResolvedByThePoliteViewerAndTheCallConnects)
{
    setupBoth();
    // Both sides offer at once.
    auto hostOffer = QCoro::waitFor(host->createOffer());
    auto viewerOffer = QCoro::waitFor(viewer->createOffer());
    ASSERT_TRUE(hostOffer && viewerOffer);
    // The impolite host keeps its offer and ignores the viewer's.
    EXPECT_EQ(QCoro::waitFor(host->handleRemoteOffer(*viewerOffer)), RemoteOfferOutcome::ignored);
    EXPECT_EQ(host->peerConnection()->signalingState(), SignalingState::HaveLocalOffer);
    // The polite viewer rolls back and takes the host's.
    EXPECT_EQ(QCoro::waitFor(viewer->handleRemoteOffer(*hostOffer)), RemoteOfferOutcome::set);
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    waitConnected();
    host->sendData("after-glare");
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate->received["control"].empty(); }));
    EXPECT_EQ(viewerDelegate->received["control"].front(), "after-glare");
}

TEST_F(ClientPairTest, ARestartOfferReplacesTheConnectionAndTheShareResumesOnIt)
{
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    int n = 0;
    auto pushAndCount = [&](const std::shared_ptr<CountingRenderer>& renderer, int frames) {
        for (int i = 0; i < 300 && renderer->count() < frames; ++i) {
            host->pushFrame(testPicture(++n), 0);
            spin(33);
        }
        return renderer->count();
    };
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto first = std::make_shared<CountingRenderer>();
    viewer->addRenderer(first, viewerDelegate->screenTracks.back());
    ASSERT_GE(pushAndCount(first, 5), 5);

    // The viewer cannot offer the line layout; the host re-creates its connection and offers anew.
    EXPECT_FALSE(QCoro::waitFor(viewer->createRestartOffer()).has_value());
    const auto oldHost = host->peerConnection();
    const auto oldViewer = viewer->peerConnection();
    const int openedBefore = viewerDelegate->channelsOpenReports;
    auto offer = QCoro::waitFor(host->createRestartOffer());
    ASSERT_TRUE(offer.has_value());
    EXPECT_NE(host->peerConnection(), oldHost);
    EXPECT_EQ(oldHost->signalingState(), SignalingState::Closed);
    EXPECT_EQ(host->screenTransceiver()->senderVideoTrack(), host->sharedVideoTrack()); // the share carries over

    // The viewer sees a new ICE session in the offer and answers from a fresh connection too.
    ASSERT_EQ(QCoro::waitFor(viewer->handleRemoteOffer(*offer)), RemoteOfferOutcome::set);
    EXPECT_NE(viewer->peerConnection(), oldViewer);
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    ASSERT_TRUE(waitUntil([&] { return host->controlChannelReady() && viewer->controlChannelReady(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return viewerDelegate->channelsOpenReports > openedBefore; }, 10000));
    host->sendData("after-restart");
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate->received["control"].empty(); }));
    EXPECT_EQ(viewerDelegate->received["control"].back(), "after-restart");

    // Frames reach the new connection's screen track.
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() >= 2; }));
    auto second = std::make_shared<CountingRenderer>();
    viewer->addRenderer(second, viewerDelegate->screenTracks.back());
    EXPECT_GE(pushAndCount(second, 5), 5);
}

TEST_F(ClientPairTest, AFailingMediaElementReachesTheDelegateAsAnEvent)
{
    // A microphone source that cannot start: its ERROR on the pipeline's bus is reported, not only logged.
    struct BrokenMicrophone final : AudioEndpoints {
        GstElement* makeSource(const std::string&) override
        {
            GstElement* source = gst_element_factory_make("filesrc", "broken-microphone");
            g_object_set(source, "location", "/nonexistent/vornix-microphone", nullptr);
            return source;
        }
        GstElement* makeSink(const std::string&) override { return nullptr; }
    };
    hostAudio = std::make_shared<BrokenMicrophone>();
    makeClients();
    host->setup(true, {}, false);
    ASSERT_TRUE(host->peerConnection());
    ASSERT_TRUE(waitUntil([&] { return !hostDelegate->mediaErrors.empty(); }, 10000));
    EXPECT_EQ(hostDelegate->mediaErrors.front().first, QStringLiteral("broken-microphone"));
    EXPECT_FALSE(hostDelegate->mediaErrors.front().second.isEmpty());
}

TEST_F(ClientPairTest, APeerThatVanishesWithoutAGoodbyeIsReportedDisconnected)
{
    useLivenessTimeout(2500);
    // The network loses everything either side sends once the cut comes.
    auto cut = std::make_shared<std::atomic<bool>>(false);
    outgoing->set([cut](const std::uint8_t*, std::size_t) { return !*cut; });
    setupBoth();
    negotiate();
    waitConnected();
    // The viewer's connection disappears without a word: nothing it sends reaches the host any more.
    *cut = true;
    viewer->peerConnection()->close();
    ASSERT_TRUE(waitUntil([&] { return hostDelegate->sawState(IceConnectionState::disconnected); }, 20000));
    EXPECT_EQ(hostDelegate->peerCloseReports, 0) << "no goodbye came";
}

// A client that closes tells the other side, which reports the peer's close once; the closing
// side reports nothing of its own close. Either side may be the one that closes.
// What the remaining side then sends on its closed control channel fails with a line.
TEST_F(ClientPairTest, AClosedClientIsReportedClosedByItsPeerButNotBySelf)
{
    for (const bool hostCloses : {true, false}) {
        SCOPED_TRACE(hostCloses ? "host closes" : "viewer closes");
        if (!hostCloses) {
            SetUp();
        }
        setupBoth();
        negotiate();
        waitConnected();
        auto& closing = hostCloses ? host : viewer;
        auto& closingDelegate = hostCloses ? hostDelegate : viewerDelegate;
        auto& remaining = hostCloses ? viewerDelegate : hostDelegate;
        auto& remainingClient = hostCloses ? viewer : host;
        closing->close();
        ASSERT_TRUE(waitUntil([&] { return remaining->peerCloseReports > 0; }, 20000));
        ASSERT_TRUE(vornix::test::waitForMediaTeardowns(15000));
        EXPECT_EQ(remaining->peerCloseReports, 1);
        EXPECT_EQ(closingDelegate->peerCloseReports, 0);
        // The remaining side's control channel closed for good: a remote-control flag sent on it
        // fails there and then, instead of waiting for a channel that never opens again.
        vornix::platform::LogCapture log;
        remainingClient->sendRemoteControlState(false);
        EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] FAILED to send remoteControl=false: dataChannel=state=")))
            << log.dump().toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("waits for the control channel")));
        TearDown();
    }
}

// A hang-up the moment the connection comes up, while the channels are still opening, still
// reaches the peer: the closing side closes them once open, and the peer takes the close of any
// channel for the goodbye while its control channel is not open.
TEST_F(ClientPairTest, AClientClosedTheMomentItConnectsIsStillReportedClosedByItsPeer)
{
    setupBoth();
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return hostDelegate->sawState(IceConnectionState::connected); }, 20000));
    const bool opening = !host->controlChannelReady();
    host->close();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->peerCloseReports > 0; }, 20000))
        << (opening ? "closed while its channels were opening" : "closed with its channels open");
    ASSERT_TRUE(vornix::test::waitForMediaTeardowns(15000));
    EXPECT_EQ(viewerDelegate->peerCloseReports, 1);
    EXPECT_EQ(hostDelegate->peerCloseReports, 0);
}

TEST_F(ClientPairTest, ClosingWhileMediaFlowsNeverBlocksAndReleasesEverything)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        if (cycle > 0) {
            SetUp();
        }
        setupBoth();
        negotiate();
        waitConnected();
        ASSERT_TRUE(host->addVideoTrack());
        for (int i = 0; i < 10; ++i) {
            host->pushFrame(testPicture(i, 1280, 720), 0);
            host->sendTossletBinaryData(bytesOf(16384, char(i)));
            spin(20);
        }
        std::weak_ptr<PeerConnection> hostPc = host->peerConnection();
        // The pipelines stop on the teardown thread: closing returns while that thread is held up
        // (the hold lets go by itself after a minute, so a close that waits fails rather than hangs).
        std::promise<void> release;
        auto held = std::make_shared<std::atomic<bool>>(true);
        MediaEngine::shared().runTeardown([released = release.get_future().share(), held] {
            released.wait_for(std::chrono::minutes(1));
            held->store(false);
        });
        host->close();
        viewer->close();
        EXPECT_TRUE(held->load()) << "closing waited for the teardown thread";
        release.set_value();
        // A closed client is inert: sends and operations find nothing.
        host->sendData("late");
        EXPECT_FALSE(host->addVideoTrack());
        EXPECT_FALSE(QCoro::waitFor(host->createOffer()).has_value());
        host.reset();
        viewer.reset();
        ASSERT_TRUE(vornix::test::waitForMediaTeardowns(15000));
        EXPECT_TRUE(waitUntil([&] { return hostPc.expired(); })); // the last reference goes on the event loop
    }
}

} // namespace
