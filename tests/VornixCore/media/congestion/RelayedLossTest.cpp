// A screen share relayed through a TURN server on loopback (both ends relay-only), over a path that
// loses a tenth of its packets: the receiver's reports come back through the relay, the host's
// congestion control steps the picture down, and the quality engine, which runs on the relayed path
// only, takes its own ladder's steps and remembers the level: it reads the congestion control's cut
// as a bandwidth limit, so it does not depend on the reports still showing the loss the cut avoids. The loss is made
// where each connection's packets leave for the network (the media engine's packet filter): netem is not in every
// kernel (not in this one).
#include "../RelayFixture.h"
#include "CongestionLog.h"
#include "StampedPictures.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "VornixCore/media/stats/SendRateController.h"
#include "support/LogCapture.h"
#include "support/RandomPacketLoss.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

class RelayedLoss : public RelayTest {};

TEST_F(RelayedLoss, TheHostStepsThePictureDownAndTheQualityEngineTakesItsLadder)
{
    auto& defaults = vornix::platform::UserDefaults::standard();
    defaults.remove(RelayScaleMemory::levelKey());
    defaults.remove(RelayScaleMemory::sourceWidthKey());
    vornix::platform::LogCapture log;
    vornix::test::RandomPacketLoss loss(*outgoing);
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return host->isRelayed() && viewer->isRelayed(); }, 15000)) << log.dump().toStdString();
    ASSERT_TRUE(host->addVideoTrack());
    host->deliverRemoteScreenTrack();
    viewer->deliverRemoteScreenTrack();
    auto drawn = std::make_shared<DelayLog>();
    int pushed = 0;
    // Shares a wholly changing 1080p screen at 30 a second for `seconds`, or until `done` holds.
    auto share = [&](double seconds, const std::function<bool()>& done = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end && !(done && done())) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
            drawn->pushed(++pushed);
            host->pushFrame(stampedPicture(pushed), 0);
            while (std::chrono::steady_clock::now() < next) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
    };
    share(0.5);
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }, 30000)) << log.dump().toStdString();
    viewer->addRenderer(drawn, viewerDelegate->screenTracks.front());
    const auto branch = host->screenTransceiver()->videoBranch();
    ASSERT_TRUE(branch);
    // The full picture arrives through the relay before the path turns lossy.
    share(30, [&] { return drawn->width() == 1920; });
    ASSERT_EQ(drawn->width(), 1920) << log.dump().toStdString();
    ASSERT_EQ(host->qualityEngine().currentScaleLevel(), 0);

    loss.set(0.10);
    const auto lossy = std::chrono::steady_clock::now();
    // The congestion control gives way within seconds, and the statistics the engine reads say the
    // picture is limited by bandwidth (not by the encoder's load: the smaller picture is cheap).
    share(90, [&] {
        const auto detailed = host->latestDetailedStats();
        return lastLoggedStep(log) >= 1 && detailed && detailed->encoderLimit == QStringLiteral("bandwidth");
    });
    const double congestionStep = std::chrono::duration<double>(std::chrono::steady_clock::now() - lossy).count();
    ASSERT_GE(lastLoggedStep(log), 1) << log.dump().toStdString();
    ASSERT_TRUE(host->latestDetailedStats());
    EXPECT_EQ(host->latestDetailedStats()->encoderLimit, QStringLiteral("bandwidth")) << log.dump().toStdString();
    // The health line that says so is written on its own period, which may end after the figures did.
    share(30, [&] { return log.contains(QStringLiteral("BW-LIMITED")); });
    EXPECT_TRUE(log.contains(QStringLiteral("BW-LIMITED")));

    // So every video section degrades, whether or not its report showed loss: once the cut made
    // the packets few, a report often shows none. Sharp mode, the default: the engine lowers the
    // frame rate three times before the picture, each step after three degraded polls 4.5 s apart,
    // so its first smaller picture takes about a minute; the wait is generous for a busy machine.
    share(240, [&] { return host->qualityEngine().currentScaleLevel() >= 1; });
    const double engineStep = std::chrono::duration<double>(std::chrono::steady_clock::now() - lossy).count();
    const auto figures = branch->frameFigures();
    std::printf("[figures] relayed, 10%% loss: the congestion control's cut seen as bandwidth after %.1f s, the "
                "quality engine's first smaller picture after %.1f s; host step %d estimate %lld bit/s, engine "
                "level %d, encoder %d px wide at %lld bit/s; viewer %d px wide\n",
                congestionStep, engineStep, lastLoggedStep(log),
                static_cast<long long>(host->sendRate().controller().estimate()),
                host->qualityEngine().currentScaleLevel(), figures ? figures->width : 0,
                static_cast<long long>(branch->encoderTargetBitrate()), drawn->width());
    std::fflush(stdout);

    // The congestion control still holds a smaller picture at the encoder.
    ASSERT_TRUE(figures);
    EXPECT_GE(lastLoggedStep(log), 1);
    EXPECT_LT(figures->width, 1920);
    // The quality engine took its ladder too: the host's own level, its metrics, and the level a
    // relayed path is remembered at for the next call (only a sender with a picture stores one).
    EXPECT_GE(host->qualityEngine().currentScaleLevel(), 1) << log.dump().toStdString();
    EXPECT_GE(host->metrics().peakScaleLevel, 1);
    EXPECT_GE(defaults.integerValue(RelayScaleMemory::levelKey()), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] Quality degraded (")));
    defaults.remove(RelayScaleMemory::levelKey());
    defaults.remove(RelayScaleMemory::sourceWidthKey());
}

} // namespace
