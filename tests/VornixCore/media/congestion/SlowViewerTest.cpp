// A viewer that cannot decode as fast as the host sends (its picture sink is throttled, so the
// decoding thread waits on it): the viewer says so in its RTCP (a REMB below what arrives), the
// host's congestion control lowers its bitrate and frame rate within a few seconds, and the delay
// from the host's push to the viewer's picture stays bounded for the rest of the share.
#include "../WebRTCClientFixture.h"
#include "CongestionLog.h"
#include "StampedPictures.h"

#include "VornixCore/media/stats/SendRateController.h"
#include "support/LogCapture.h"

#include <QCoreApplication>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

// The viewer's picture sink, throttled: while it is, every picture holds the decoding thread
// `holdMs`, as a renderer that cannot keep up would. A hold, not work on the CPU: its cost is the
// same on a quiet machine and on a loaded two-core one, so what is measured is the host's reaction,
// not the machine's load.
class ThrottledSink : public DelayLog {
public:
    explicit ThrottledSink(int holdMs) : m_holdMs(holdMs) {}
    void renderFrame(const PixelBuffer& frame) override
    {
        DelayLog::renderFrame(frame);
        if (m_throttled.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_holdMs));
        }
    }
    std::atomic<bool> m_throttled{false};

private:
    int m_holdMs;
};

int secondsFromEnvironment(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

class SlowViewer : public ClientPairTest {
protected:
    // Pushes numbered pictures at 30 per second for `seconds`, running the event loop between.
    void share(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
            sink->pushed(++pushed);
            host->pushFrame(stampedPicture(pushed), 0);
            while (std::chrono::steady_clock::now() < next) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
    }

    std::shared_ptr<ThrottledSink> sink;
    int pushed = 0;
};

TEST_F(SlowViewer, TheHostGivesWayAndTheDelayStaysBounded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The test needs a viewer that keeps up until it is throttled; under a sanitizer the pictures'
    // conversion and decoding alone fall to a few a second, so the host gives way from the start.
    GTEST_SKIP() << "measures the host's reaction to a viewer slower than the machine; not under a sanitizer";
#endif
    vornix::platform::LogCapture log;
    host->setPreferredCodecValue(vornix::stats::PreferredCodec::h264);
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    host->deliverRemoteScreenTrack();
    viewer->deliverRemoteScreenTrack();
    // About 16 pictures a second at most: half what the host sends.
    sink = std::make_shared<ThrottledSink>(60);
    share(0.5);
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }, 20000));
    viewer->addRenderer(sink, viewerDelegate->screenTracks.front());
    const auto branch = host->screenTransceiver()->videoBranch();
    ASSERT_TRUE(branch);

    // Unthrottled, the host sends at the full rate. How soon 60 pictures are drawn is the machine's
    // speed (1080p on a loaded core), so they are waited for.
    share(5);
    for (int i = 0; i < 60 && sink->frames() <= 60; ++i) {
        share(0.5);
    }
    EXPECT_GT(sink->frames(), 60) << log.dump().toStdString();
    EXPECT_EQ(branch->effectiveMaxFramerate(), 30.0);
    const std::int64_t before = branch->encoderTargetBitrate();

    // Throttled: within a few seconds the host sends less, at a lower frame rate.
    sink->m_throttled = true;
    const auto throttledAt = std::chrono::steady_clock::now();
    double gaveWayAfter = -1;
    for (int i = 0; i < 60 && gaveWayAfter < 0; ++i) {
        share(0.5);
        if (branch->effectiveMaxFramerate() <= 15.0 && branch->encoderTargetBitrate() < before) {
            gaveWayAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - throttledAt).count();
        }
    }
    ASSERT_GE(gaveWayAfter, 0) << "the host never gave way\n" << log.dump().toStdString();
    std::printf("[figures] slow viewer: host gave way after %.1f s (target %lld -> %lld bit/s, %.0f fps)\n",
                gaveWayAfter, static_cast<long long>(before), static_cast<long long>(branch->encoderTargetBitrate()),
                branch->effectiveMaxFramerate());
    EXPECT_LE(gaveWayAfter, 15.0);
    // The log says so: a smaller picture step than the full one.
    const auto stepsWhenSlow = congestionSteps(log);
    ASSERT_FALSE(stepsWhenSlow.empty()) << log.dump().toStdString();
    EXPECT_GT(*std::max_element(stepsWhenSlow.begin(), stepsWhenSlow.end()), 0) << log.dump().toStdString();

    // Once it gave way, the queue in front of the slow sink drains: how long that takes depends on
    // how far behind the viewer was when its word arrived (a second word may follow while the
    // queue is still full), so it is waited for, not timed: a whole second of pictures on time.
    const auto gaveWayAt = std::chrono::steady_clock::now();
    double drainedAfter = -1;
    for (int i = 0; i < 60 && drainedAfter < 0; ++i) {
        const auto from = std::chrono::steady_clock::now();
        share(1);
        const auto recent = sink->delaysSince(from);
        if (recent.size() >= 5 && percentile(recent, 1.0) < 0.25) {
            drainedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - gaveWayAt).count();
        }
    }
    ASSERT_GE(drainedAfter, 0) << "the queue never drained\n" << log.dump().toStdString();
    const auto whileBehind = sink->delaysSince(throttledAt);
    std::printf("[figures] slow viewer: from the throttle to the drain, delay p95 %.0f ms, max %.0f ms\n",
                percentile(whileBehind, 0.95) * 1000, percentile(whileBehind, 1.0) * 1000);
    // Then it stays short: the host does not climb back into a step the viewer could not take.
    const auto measuredFrom = std::chrono::steady_clock::now();
    const int seconds = secondsFromEnvironment("VORNIX_SLOW_VIEWER_SECONDS", 20);
    share(seconds);
    const auto delays = sink->delaysSince(measuredFrom);
    ASSERT_GT(delays.size(), std::size_t(seconds) * 5) << "the viewer drew too little";
    const double p95 = percentile(delays, 0.95);
    const double worst = percentile(delays, 1.0);
    std::printf("[figures] slow viewer: drained %.1f s after giving way; over the next %d s: %zu pictures, delay "
                "median %.0f ms, p95 %.0f ms, max %.0f ms; host at %.0f fps, %lld bit/s\n",
                drainedAfter, seconds, delays.size(), percentile(delays, 0.5) * 1000, p95 * 1000, worst * 1000,
                branch->effectiveMaxFramerate(), static_cast<long long>(branch->encoderTargetBitrate()));
    EXPECT_LT(p95, 1.0) << log.dump().toStdString();
    EXPECT_LT(worst, 2.0);

    // The viewer keeps up again: the host goes back to the full picture, one step at a time as the
    // holds of the steps it refused run out (the top ones after up to the longest hold, and later if
    // a step on the way was refused again while the viewer was slow).
    sink->m_throttled = false;
    const auto freedAt = std::chrono::steady_clock::now();
    double fullRateAfter = -1;
    const int mostSeconds = int(SendRateController::kRetryAfterMaxSeconds) * 2;
    for (int i = 0; i < mostSeconds * 2 && lastLoggedStep(log) != 0; ++i) {
        share(0.5);
        if (fullRateAfter < 0 && branch->effectiveMaxFramerate() >= 30.0) {
            fullRateAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - freedAt).count();
        }
    }
    EXPECT_EQ(branch->effectiveMaxFramerate(), 30.0) << log.dump().toStdString();
    EXPECT_EQ(lastLoggedStep(log), 0) << log.dump().toStdString();
    const auto stepsAfter = congestionSteps(log);
    ASSERT_GT(stepsAfter.size(), stepsWhenSlow.size()) << log.dump().toStdString();
    EXPECT_EQ(stepsAfter.back(), 0) << log.dump().toStdString();
    std::printf("[figures] slow viewer: back to 30 fps after %.1f s, to the full picture after %.1f s (%lld bit/s)\n",
                fullRateAfter, std::chrono::duration<double>(std::chrono::steady_clock::now() - freedAt).count(),
                static_cast<long long>(host->sendRate().controller().estimate()));
}

} // namespace
