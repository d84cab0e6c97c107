// The statistics of a live call between two clients, read as the parser's records, and the network
// adaptation reacting to loss on a relayed path.
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "RelayFixture.h"
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "VornixCore/stats/LiveStats.h"

#include <QThread>
#include <QTimer>

#include <atomic>

using namespace vornix;
using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

// Feeds the host's screen line with 1080p pictures at about 30 frames per second while the test waits.
class ScreenFeeder {
public:
    explicit ScreenFeeder(WebRTCClient& host)
    {
        m_timer.setInterval(33);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &host] { host.pushFrame(testPicture(++m_n), 0); });
        m_timer.start();
    }

    // Waits until `frames` more pictures have gone to the host (the feeder's own pace).
    void feed(int frames) const
    {
        const int target = m_n + frames;
        vornix::test::waitUntil([&] { return m_n >= target; }, 10000);
    }

private:
    QTimer m_timer;
    int m_n = 0;
};

stats::LiveStats liveStatsOf(WebRTCClient& client)
{
    auto live = std::make_shared<std::optional<stats::LiveStats>>();
    client.fetchLiveStats([live](const stats::LiveStats& s) { *live = s; });
    EXPECT_TRUE(waitUntil([&] { return live->has_value(); }, 5000)) << "fetchLiveStats never answered";
    return live->value_or(stats::LiveStats{});
}

// Starts a screen share from host to viewer on the H264 line and waits for decoded frames.
void startScreenShare(WebRTCClient& host, WebRTCClient& viewer, RecordingDelegate& viewerDelegate,
                      std::shared_ptr<CountingRenderer>& renderer)
{
    ASSERT_TRUE(host.addVideoTrack());
    viewer.deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return !viewerDelegate.screenTracks.empty(); }));
    renderer = std::make_shared<CountingRenderer>();
    viewer.addRenderer(renderer, viewerDelegate.screenTracks.front());
}

bool hasScreenFigures(const std::shared_ptr<const stats::DetailedStats>& d)
{
    return d && d->fps && d->frameWidth == 1920 && d->bytesSent > 0 && d->rtt;
}

TEST_F(ClientPairTest, ALiveScreenShareReadsAsTheParsersRecordsOnBothSides)
{
    host->setPreferredCodecValue(stats::PreferredCodec::h264);
    setupBoth();
    negotiate();
    waitConnected();
    std::shared_ptr<CountingRenderer> renderer;
    startScreenShare(*host, *viewer, *viewerDelegate, renderer);
    ScreenFeeder feeder(*host);
    ASSERT_TRUE(waitUntil([&] { return renderer->count() >= 10; }, 20000));

    // The poll's video section runs every 4.5 s; the round trip needs the viewer's first receiver report.
    // On a busy machine the first section may still cover the encoder's start: the next one then
    // reads the running rate.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto d = host->latestDetailedStats();
            return hasScreenFigures(d) && *d->fps > 5.0;
        },
        45000))
        << "fps=" << (host->latestDetailedStats() && host->latestDetailedStats()->fps)
        << " rtt=" << (host->latestDetailedStats() && host->latestDetailedStats()->rtt);
    const auto sent = host->latestDetailedStats();
    EXPECT_EQ(sent->codec, QStringLiteral("H264"));
    EXPECT_EQ(sent->frameHeight, 1080);
    EXPECT_GT(*sent->fps, 5.0);
    EXPECT_GT(sent->framesEncoded, 0);
    EXPECT_GT(sent->totalEncodeTime, 0.0);
    EXPECT_EQ(sent->encoderImplementation, QStringLiteral("x264enc"));
    EXPECT_GT(*sent->rtt, 0.0);
    EXPECT_LT(*sent->rtt, 1.0);
    EXPECT_EQ(sent->transport, QStringLiteral("udp"));
    EXPECT_NE(sent->encoderLimit, QStringLiteral("bandwidth")); // the full picture: the path holds nothing back
    EXPECT_EQ(host->connectionQuality(), stats::ConnectionQuality::good);

    // The viewer's figures come from its decoder.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto d = viewer->latestDetailedStats();
            return d && d->framesDecoded > 0;
        },
        15000));
    const auto received = viewer->latestDetailedStats();
    EXPECT_GT(received->bytesReceived, 0);
    EXPECT_EQ(received->frameWidth, 1920);
    EXPECT_EQ(received->frameHeight, 1080);

    // The live statistics texts fill in, and a second request has a rate.
    stats::LiveStats live = liveStatsOf(*host);
    EXPECT_EQ(live.connectionType, QStringLiteral("P2P"));
    EXPECT_EQ(live.codec, QStringLiteral("H264"));
    EXPECT_EQ(live.resolution, QStringLiteral("1920\u00d71080"));
    EXPECT_NE(live.fps, stats::LiveStats::emptyText());
    EXPECT_NE(live.rtt, stats::LiveStats::emptyText());
    EXPECT_EQ(live.resScale, QStringLiteral("native"));
    EXPECT_EQ(live.sourceResolution, QStringLiteral("1920\u00d71080"));
    EXPECT_TRUE(live.bytesSent.endsWith(QStringLiteral(" MB")));
    EXPECT_NE(live.connectTimeline, stats::LiveStats::emptyText());
    // A later request has the rate since the one before, once more media has gone out.
    EXPECT_TRUE(waitUntil(
        [&] {
            live = liveStatsOf(*host);
            return live.bitrate.endsWith(QStringLiteral(" Mbps"));
        },
        10000))
        << live.bitrate.toStdString();

    // A request outstanding when its client goes still answers, on the main thread.
    auto answered = std::make_shared<std::optional<bool>>();
    const auto mainThread = QThread::currentThread();
    viewer->fetchLiveStats(
        [answered, mainThread](const stats::LiveStats&) { *answered = QThread::currentThread() == mainThread; });
    viewer.reset();
    ASSERT_TRUE(waitUntil([&] { return answered->has_value(); }, 10000));
    EXPECT_TRUE(answered->value());

    // After close the live statistics still answer, with nothing to show.
    host->close();
    live = liveStatsOf(*host);
    EXPECT_EQ(live.fps, stats::LiveStats::emptyText());
}

// The poll starts with the connection, a second after it, and nothing of the client ticks on
// after close.
TEST_F(ClientPairTest, ThePollRunsWhileConnectedAndStopsWithTheConnection)
{
    useManualHostClock();
    setupBoth();
    negotiate();
    waitConnected();
    const auto sections = [&] { return host->metrics().bytesSentSamples.size(); };
    EXPECT_EQ(sections(), 0u);
    hostClock.advance(1.0);
    // The first tick runs a video section once its report is back.
    ASSERT_TRUE(waitUntil([&] { return sections() == 1; }, 10000));
    EXPECT_GE(hostClock.pendingCount(), 1);

    host->close();
    EXPECT_EQ(hostClock.pendingCount(), 0);
}

TEST_F(RelayTest, LossOnTheRelayedPathScalesTheScreenDownAndTheEncoderFollows)
{
    auto& defaults = platform::UserDefaults::standard();
    defaults.remove(RelayScaleMemory::levelKey());
    defaults.remove(RelayScaleMemory::sourceWidthKey());
    LossyNetwork network(*outgoing);
    // The host's poll runs on a clock the test moves: one video section of the poll per step, with
    // real media flowing in between.
    useManualHostClock();
    std::optional<ScreenFeeder> feeder;
    auto nextVideoSection = [&] {
        // Half a second of pictures between sections, then the section's report back from the
        // event loop before anything reads it.
        feeder->feed(15);
        const auto before = host->latestDetailedStats();
        hostClock.advance(5.0);
        waitUntil([&] { return host->latestDetailedStats() != before; }, 5000);
    };
    host->setPreferredCodecValue(stats::PreferredCodec::h264);
    host->setQualityModeValue(stats::VideoQualityMode::fluid); // fluid scales before it lowers the frame rate
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return host->isRelayed(); }, 10000));
    std::shared_ptr<CountingRenderer> renderer;
    startScreenShare(*host, *viewer, *viewerDelegate, renderer);
    feeder.emplace(*host);

    // The relayed start: level 0 of the fluid ladder written into the screen encoding, also after
    // the screen track's own profile.
    const auto& ladder = stats::AdaptiveQualityEngine::fluidScaleConfigs;
    ASSERT_NE(host->screenSender(), nullptr);
    EXPECT_EQ(host->qualityEngine().currentScaleLevel(), 0);
    EXPECT_EQ(host->screenSender()->encoding().maxBitrate, ladder[0].maxBitrate);

    // The viewer's reports about the screen line reach the host (each stream's own block, also when
    // the viewer reports on the audio in the same packet).
    auto screenLineReported = [&] {
        auto found = std::make_shared<std::optional<bool>>();
        host->peerConnection()->getStats([found](stats::StatReport entries, double) {
            bool any = false;
            for (const auto& e : entries) {
                any = any
                      || (e.type == stats::entryType::remoteInboundRTP
                          && stats::member::kind(e.values) == QStringLiteral("video")
                          && stats::member::real(e.values, QStringLiteral("roundTripTime")).value_or(0) > 0);
            }
            platform::MainQueue::runOrPost([found, any] { *found = any; });
        });
        waitUntil([&] { return found->has_value(); }, 5000);
        return found->value_or(false);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            if (hasScreenFigures(host->latestDetailedStats()) && screenLineReported()) {
                return true;
            }
            nextVideoSection();
            return false;
        },
        45000))
        << "no receiver report about the screen line within 45 s";
    EXPECT_EQ(host->qualityEngine().currentScaleLevel(), 0);

    network.setLossy(true);
    ASSERT_TRUE(waitUntil(
        [&] {
            nextVideoSection();
            return host->qualityEngine().currentScaleLevel() >= 1;
        },
        60000))
        << "loss seen: " << host->latestDetailedStats()->packetLoss.value_or(-1);
    const int level = host->qualityEngine().currentScaleLevel();
    EXPECT_EQ(hostDelegate->reduceQualityReports, 1);

    // The step reaches the encoding, the encoder's target and the encoded picture.
    const ScreenEncoding applied = host->screenSender()->encoding();
    EXPECT_EQ(applied.scaleDownBy, ladder[std::size_t(level)].scaleDownBy);
    EXPECT_EQ(applied.maxBitrate, ladder[std::size_t(level)].maxBitrate);
    EXPECT_FALSE(applied.maintainResolution); // fluid balances
    const auto branch = host->screenTransceiver()->videoBranch();
    EXPECT_EQ(branch->parameters().maxBitrate, ladder[std::size_t(level)].maxBitrate);
    // At the step's size, or smaller where the send rate's own congestion step already went lower
    // (a slow machine sees the loss as congestion too).
    const int width = level == 1 ? 1280 : 960;
    EXPECT_TRUE(waitUntil([&] { return branch->frameFigures() && branch->frameFigures()->width <= width; }, 60000))
        << "encoded width " << (branch->frameFigures() ? branch->frameFigures()->width : -1);
    EXPECT_EQ(defaults.integerValue(RelayScaleMemory::levelKey()), level);
    EXPECT_EQ(defaults.integerValue(RelayScaleMemory::sourceWidthKey()), 1920);
    EXPECT_EQ(liveStatsOf(*host).resScale, QString::fromLatin1(ladder[std::size_t(level)].label));
}

} // namespace
