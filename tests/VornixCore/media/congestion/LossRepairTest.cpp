// A screen share over a path that loses a tenth of its packets at random (each client's RTP and
// RTCP as they leave, the ICE checks and DTLS pass), directly and through a TURN server on
// loopback: the viewer's requests for the lost packets are answered in time, and asked again when
// the first or its answer was lost too, so the picture keeps changing instead of waiting for key
// frames that lose a packet of their own; a picture that cannot be repaired asks the host for a
// key frame (a PLI, paced), which the host's encoder sends; and the loss the host reads from the
// viewer's reports is the share of its screen packets the path lost. Figures are judged by medians
// over one-second windows with generous floors, as the machine is busy; the measured ones are
// printed with what the repair did on each side.
#include "../RelayFixture.h"
#include "CongestionLog.h"
#include "StampedPictures.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/media/stats/KeyFrameAskPace.h"
#include "support/LogCapture.h"
#include "support/RandomPacketLoss.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

// What the screen's repair did so far, from each side's statistics: the viewer's key-frame asks
// (PLI, FIR) and retransmission asks (per packet and ask, and as RTCP NACKs), the packets its
// jitter buffer gave up on, and the key-frame asks the host received.
struct RepairCounts {
    std::int64_t pliSent = 0, firSent = 0, nackSent = 0;
    std::int64_t asked = 0, repaired = 0, givenUp = 0;
    std::int64_t pliReceived = 0, firReceived = 0, keyFramesSent = 0;
    double asksPerPacket = 0; // averaged over the stream so far
    RepairCounts operator-(const RepairCounts& o) const
    {
        return {pliSent - o.pliSent,
                firSent - o.firSent,
                nackSent - o.nackSent,
                asked - o.asked,
                repaired - o.repaired,
                givenUp - o.givenUp,
                pliReceived - o.pliReceived,
                firReceived - o.firReceived,
                keyFramesSent - o.keyFramesSent,
                asksPerPacket};
    }
};

// The stream of `type` and `kind` with the most packets in `client`'s statistics (of video: the screen's).
std::optional<vornix::stats::StatValues> busiestEntry(WebRTCClient& client, const QString& type,
                                                      const QString& kind = QStringLiteral("video"))
{
    auto found = std::make_shared<std::optional<std::optional<vornix::stats::StatValues>>>();
    client.peerConnection()->getStats([found, type, kind](vornix::stats::StatReport entries, double) {
        std::optional<vornix::stats::StatValues> best;
        const QString packets = type == vornix::stats::entryType::inboundRTP ? QStringLiteral("packetsReceived")
                                                                             : QStringLiteral("packetsSent");
        for (auto& e : entries) {
            if (e.type == type && vornix::stats::member::kind(e.values) == kind
                && (!best
                    || vornix::stats::member::truncated(e.values, packets).value_or(0)
                           > vornix::stats::member::truncated(*best, packets).value_or(0))) {
                best = e.values;
            }
        }
        vornix::platform::MainQueue::runOrPost([found, best] { *found = best; });
    });
    waitUntil([&] { return found->has_value(); }, 10000);
    return found->value_or(std::nullopt);
}

RepairCounts repairCounts(WebRTCClient& host, WebRTCClient& viewer)
{
    using vornix::stats::member::truncated;
    RepairCounts c;
    if (const auto in = busiestEntry(viewer, vornix::stats::entryType::inboundRTP)) {
        c.pliSent = truncated(*in, QStringLiteral("pliCount")).value_or(0);
        c.firSent = truncated(*in, QStringLiteral("firCount")).value_or(0);
        c.nackSent = truncated(*in, QStringLiteral("nackCount")).value_or(0);
        c.asked = truncated(*in, QStringLiteral("gstRetransmissionsAsked")).value_or(0);
        c.repaired = truncated(*in, QStringLiteral("packetsRepaired")).value_or(0);
        c.givenUp = truncated(*in, QStringLiteral("packetsLost")).value_or(0);
        c.asksPerPacket = vornix::stats::member::real(*in, QStringLiteral("gstAsksPerPacket")).value_or(0);
    }
    if (const auto out = busiestEntry(host, vornix::stats::entryType::outboundRTP)) {
        c.pliReceived = truncated(*out, QStringLiteral("pliCount")).value_or(0);
        c.firReceived = truncated(*out, QStringLiteral("firCount")).value_or(0);
        c.keyFramesSent = truncated(*out, QStringLiteral("keyFramesEncoded")).value_or(0);
    }
    return c;
}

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
    const RepairCounts repairBefore = repairCounts(host, viewer);
    // Each side's received voice.
    auto voiceIn = [&] {
        std::array<vornix::stats::StatValues, 2> in;
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = busiestEntry(i == 0 ? host : viewer, vornix::stats::entryType::inboundRTP, QStringLiteral("audio"))
                        .value_or(vornix::stats::StatValues{});
        }
        return in;
    };
    const auto voiceBefore = voiceIn();
    const QString asked = QStringLiteral("[WebRTC] screen stream: key frame asked (");
    const QString answered = QStringLiteral("[WebRTC] screen stream: key frame sent for the viewer (");
    const int askedBefore = log.count(asked);
    const int answeredBefore = log.count(answered);
    const auto windowStart = std::chrono::steady_clock::now();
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
    const double windowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    const int askedInWindow = log.count(asked) - askedBefore;
    const int answeredInWindow = log.count(answered) - answeredBefore;
    const RepairCounts repair = repairCounts(host, viewer) - repairBefore;
    const auto voiceAfter = voiceIn();
    auto voiceDelta = [&](std::size_t side, const char* key) {
        using vornix::stats::member::truncated;
        return truncated(voiceAfter[side], QString::fromLatin1(key)).value_or(0)
               - truncated(voiceBefore[side], QString::fromLatin1(key)).value_or(0);
    };
    const double sent = double(after.passed + after.lost - before.passed - before.lost);
    const double dropped = sent > 0 ? double(after.lost - before.lost) / sent * 100.0 : 0.0;
    const double longestFreeze = drawn->longestGapBetween(lossy, std::chrono::steady_clock::now());
    std::printf("[figures] %s, 10%% random loss: pictures drawn a second median %.0f (lowest %.0f), longest wait for "
                "a picture %.2f s; screen packets lost on the way %.1f%%, the host read %.1f%% (median of %zu "
                "seconds); host step %d at %lld bit/s\n",
                path, percentile(picturesPerSecond, 0.5), percentile(picturesPerSecond, 0.0), longestFreeze, dropped,
                percentile(reportedLoss, 0.5), reportedLoss.size(), lastLoggedStep(log),
                static_cast<long long>(host.sendRate().controller().estimate()));
    std::printf("[figures] %s repair: %lld retransmission asks (%lld RTCP NACKs, %.2f asks a packet), %lld came back, "
                "%lld given up "
                "(%.1f%% of the screen's packets left lost); key frames asked %lld (PLI %lld, FIR %lld), the host "
                "received PLI %lld, FIR %lld and sent %lld key frames; logged %d asks, %d answered\n",
                path, static_cast<long long>(repair.asked), static_cast<long long>(repair.nackSent),
                repair.asksPerPacket, static_cast<long long>(repair.repaired), static_cast<long long>(repair.givenUp),
                sent > 0 ? double(repair.givenUp) / sent * 100.0 : 0.0,
                static_cast<long long>(repair.pliSent + repair.firSent), static_cast<long long>(repair.pliSent),
                static_cast<long long>(repair.firSent), static_cast<long long>(repair.pliReceived),
                static_cast<long long>(repair.firReceived), static_cast<long long>(repair.keyFramesSent), askedInWindow,
                answeredInWindow);
    std::fflush(stdout);

    // The buffer waits long enough for the lost packets to come back, and pictures keep coming.
    EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] screen stream: jitter buffer 20 ms -> ")))
        << log.dump().toStdString();
    EXPECT_GE(percentile(picturesPerSecond, 0.5), 2.0) << log.dump().toStdString();
    EXPECT_LT(longestFreeze, 5.0);
    // A lost packet is asked for again when the first ask or its answer was lost too, and most
    // come back, those of pictures that came late included (their wait starts before they come):
    // what is left lost is a small fraction of what the path lost.
    EXPECT_GT(repair.asksPerPacket, 1.0) << log.dump().toStdString();
    EXPECT_LT(sent > 0 ? double(repair.givenUp) / sent * 100.0 : 100.0, dropped / 5);
    // A picture that cannot be repaired asks the host for a key frame, as a picture loss, no more
    // than one a round trip (here at most one each 300 ms), and the host's encoder sends one.
    EXPECT_GE(askedInWindow, 1) << log.dump().toStdString();
    EXPECT_LE(askedInWindow, int(windowSeconds * 1000 / KeyFrameAskPace::kShortest.count()) + 1);
    EXPECT_GE(repair.pliSent, 1);
    EXPECT_EQ(repair.firSent, 0) << "a picture lost on the way is a PLI";
    EXPECT_GE(answeredInWindow, 1) << log.dump().toStdString();
    // The viewer's health line tells support how the screen's repair went.
    EXPECT_TRUE(log.contains(QStringLiteral(" rtx="))) << log.dump().toStdString();
    // The voice negotiated no retransmission: its lost packets are not asked for, as nothing would
    // resend them (webrtcbin gives every bundled stream the screen's setting).
    for (std::size_t side : {0u, 1u}) {
        SCOPED_TRACE(side == 0 ? "the host's received voice" : "the viewer's received voice");
        EXPECT_GT(voiceDelta(side, "packetsReceived"), 0) << "the voice flowed through the lossy window";
        EXPECT_EQ(voiceDelta(side, "nackCount"), 0) << log.dump().toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] audio stream pt=")));
    // The loss the host reads is the share the path lost, not a multiple of it.
    ASSERT_GE(reportedLoss.size(), 10u);
    EXPECT_NEAR(percentile(reportedLoss, 0.5), dropped, 4.0);
}

class LossRepair : public ClientPairTest {};
class RelayedLossRepair : public RelayTest {};

TEST_F(LossRepair, TheScreenKeepsChangingAndTheLossReadIsTheLossOnTheWay)
{
    vornix::platform::LogCapture log;
    vornix::test::RandomPacketLoss loss(*outgoing);
    setupBoth();
    negotiate();
    waitConnected();
    shareOverALossyPath(*host, *viewer, *viewerDelegate, loss, log, "direct");
}

TEST_F(RelayedLossRepair, TheScreenKeepsChangingAndTheLossReadIsTheLossOnTheWay)
{
    vornix::platform::LogCapture log;
    vornix::test::RandomPacketLoss loss(*outgoing);
    setupBoth({relayServer()}, true);
    negotiate();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return host->isRelayed() && viewer->isRelayed(); }, 15000)) << log.dump().toStdString();
    shareOverALossyPath(*host, *viewer, *viewerDelegate, loss, log, "relayed");
}

} // namespace
