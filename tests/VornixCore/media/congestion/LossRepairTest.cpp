// A screen share over a path that loses a tenth of its packets at random (each client's RTP and
// RTCP as they leave, the ICE checks and DTLS pass), directly and through a TURN server on
// loopback: the viewer's requests for the lost packets are answered in time, so the picture keeps
// changing instead of waiting for key frames that lose a packet of their own; and the loss the
// host reads from the viewer's reports is the share of its screen packets the path lost. Figures
// are judged by medians over one-second windows with generous floors, as the machine is busy; the
// measured ones are printed.
#include "../RelayFixture.h"
#include "StampedPictures.h"

#include "support/LogCapture.h"
#include "support/RandomPacketLoss.h"

#include <QCoreApplication>

#include <algorithm>

#include <cstdio>
#include <functional>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

// Shares a wholly changing 1080p screen at 30 a second and reads, second by second, how many
// different pictures the viewer drew and the loss the host reads off the viewer's reports.
void shareOverALossyPath(WebRTCClient& host, WebRTCClient& viewer, RecordingDelegate& watching,
                         vornix::test::RandomPacketLoss& loss, vornix::platform::LogCapture& log, const char* path)
{
    ASSERT_TRUE(host.addVideoTrack());
    host.deliverRemoteScreenTrack();
    viewer.deliverRemoteScreenTrack();
    auto drawn = std::make_shared<DelayLog>();
    int pushed = 0;
    auto share = [&](double seconds, const std::function<bool()>& done = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end && !(done && done())) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
            drawn->pushed(++pushed);
            host.pushFrame(stampedPicture(pushed), 0);
            while (std::chrono::steady_clock::now() < next) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
    };
    share(0.5);
    ASSERT_TRUE(waitUntil([&] { return watching.screenTracks.size() == 1; }, 30000)) << log.dump().toStdString();
    viewer.addRenderer(drawn, watching.screenTracks.front());
    share(30, [&] { return drawn->frames() >= 30; });
    ASSERT_GE(drawn->frames(), 30) << log.dump().toStdString();
    const int screenPayload = host.screenTransceiver()->payloadType();

    loss.set(0.10);
    // The congestion control gives way to the loss within seconds; the pictures it then sends are
    // what is judged.
    share(15);
    const auto lossy = std::chrono::steady_clock::now();
    const auto before = loss.of(screenPayload);
    std::vector<double> picturesPerSecond;
    std::vector<double> reportedLoss;
    for (int second = 0; second < 30; ++second) {
        const auto from = std::chrono::steady_clock::now();
        share(1.0);
        picturesPerSecond.push_back(double(drawn->delaysSince(from).size()));
        // The viewer's report about the screen, the stream that lost the most by far.
        const auto reports = host.peerConnection()->reportBook()->reports();
        const auto screen = std::max_element(
            reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.packetsLost < b.packetsLost; });
        if (screen != reports.end()) {
            reportedLoss.push_back(screen->fractionLost * 100.0);
        }
    }
    const auto after = loss.of(screenPayload);
    const double sent = double(after.passed + after.lost - before.passed - before.lost);
    const double dropped = sent > 0 ? double(after.lost - before.lost) / sent * 100.0 : 0.0;
    const double longestFreeze = drawn->longestGapBetween(lossy, std::chrono::steady_clock::now());
    std::printf("[figures] %s, 10%% random loss: pictures drawn a second median %.0f (lowest %.0f), longest wait for "
                "a picture %.2f s; screen packets lost on the way %.1f%%, the host read %.1f%% (median of %zu "
                "seconds); host step %d at %lld bit/s\n",
                path, percentile(picturesPerSecond, 0.5), percentile(picturesPerSecond, 0.0), longestFreeze, dropped,
                percentile(reportedLoss, 0.5), reportedLoss.size(), host.sendRate().controller().limit().step,
                static_cast<long long>(host.sendRate().controller().estimate()));
    std::fflush(stdout);

    // The buffer waits long enough for the lost packets to come back, and pictures keep coming.
    EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] screen stream: jitter buffer 20 ms -> ")))
        << log.dump().toStdString();
    EXPECT_GE(percentile(picturesPerSecond, 0.5), 2.0) << log.dump().toStdString();
    EXPECT_LT(longestFreeze, 5.0);
    // The loss the host reads is the share the path lost, not a multiple of it.
    ASSERT_GE(reportedLoss.size(), 10u);
    EXPECT_NEAR(percentile(reportedLoss, 0.5), dropped, 4.0);
}

class LossRepair : public ClientPairTest {};
class RelayedLossRepair : public RelayTest {};

TEST_F(LossRepair, TheScreenKeepsChangingAndTheLossReadIsTheLossOnTheWay)
{
    vornix::platform::LogCapture log;
    vornix::test::RandomPacketLoss loss;
    setupBoth();
    negotiate();
    waitConnected();
    shareOverALossyPath(*host, *viewer, *viewerDelegate, loss, log, "direct");
}

TEST_F(RelayedLossRepair, TheScreenKeepsChangingAndTheLossReadIsTheLossOnTheWay)
{
    vornix::platform::LogCapture log;
    vornix::test::RandomPacketLoss loss;
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return host->isRelayed() && viewer->isRelayed(); }, 15000)) << log.dump().toStdString();
    shareOverALossyPath(*host, *viewer, *viewerDelegate, loss, log, "relayed");
}

} // namespace
