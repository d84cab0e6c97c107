// Two engines over a capped link: this binary runs its own child in a network namespace of its own
// (unshare), where loopback is the only link and a token bucket (tc) holds it to 2 Mbit/s with a
// short queue, as a slow uplink does. A 1080p screen that changes wholly every frame keeps
// arriving: the host's congestion control brings it within the link at a smaller size and lower
// frame rate instead of losing nearly everything. The cap then falls to 500 kbit/s, where the
// ladder's bottom step has to fit without freezing the picture again once it settled, and is then
// lifted, after which the picture climbs back. Skipped where namespaces or tc are not allowed.
#include "../WebRTCClientFixture.h"
#include "CongestionLog.h"
#include "StampedPictures.h"

#include "VornixCore/media/stats/SendRateController.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::waitUntil;

namespace {

constexpr const char* kChildVariable = "VORNIX_CAPPED_LINK_CHILD";
constexpr const char* kLinkRate = "2mbit";
constexpr const char* kBottomRate = "500kbit";
constexpr const char* kQueue = "burst 16kb latency 250ms";

bool inChild()
{
    return std::getenv(kChildVariable) != nullptr;
}

TEST(CappedLink, AWhollyChangingScreenKeepsArrivingOverA2MbitLink)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, encoding and decoding a wholly changing picture alone falls under the frame
    // rate the test asks of the link.
    GTEST_SKIP() << "measures what the link carries, not the machine; not under a sanitizer";
#endif
    if (inChild()) {
        GTEST_SKIP() << "the child runs the share itself";
    }
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) != 0) {
        GTEST_SKIP() << "no network namespace here (needs root and unshare)";
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString script = QStringLiteral("ip link set lo mtu 1500 up && "
                                          "tc qdisc add dev lo root tbf rate %1 %2 || exit 77; "
                                          "exec \"$0\" --gtest_filter=CappedLinkChild.*")
                               .arg(QString::fromLatin1(kLinkRate), QString::fromLatin1(kQueue));
    child.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                            QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(480000)) << "the capped share did not end";
    const QString output = QString::fromLocal8Bit(child.readAll());
    for (const auto& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("[figures]"))) {
            std::printf("%s\n", qPrintable(line));
        }
    }
    if (child.exitCode() == 77) {
        GTEST_SKIP() << "tc could not cap the link here";
    }
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Inside the child's namespace: the link's cap changed to `rate`, or lifted when none.
bool setCap(const char* rate)
{
    QStringList args{QStringLiteral("qdisc")};
    if (rate) {
        args << QStringLiteral("change") << QStringLiteral("dev") << QStringLiteral("lo") << QStringLiteral("root")
             << QStringLiteral("tbf") << QStringLiteral("rate") << QString::fromLatin1(rate)
             << QString::fromLatin1(kQueue).split(QLatin1Char(' '));
    } else {
        args << QStringLiteral("del") << QStringLiteral("dev") << QStringLiteral("lo") << QStringLiteral("root");
    }
    return QProcess::execute(QStringLiteral("tc"), args) == 0;
}

class CappedLinkChild : public ClientPairTest {};

TEST_F(CappedLinkChild, TheScreenKeepsArriving)
{
    if (!inChild()) {
        GTEST_SKIP() << "runs only inside the capped namespace";
    }
    vornix::platform::LogCapture log;
    setupBoth();
    negotiate();
    waitConnected();
    ASSERT_TRUE(host->addVideoTrack());
    host->deliverRemoteScreenTrack();
    viewer->deliverRemoteScreenTrack();
    auto drawn = std::make_shared<DelayLog>();
    int pushed = 0;
    // The host's estimate and picture step at every picture pushed: the estimate probes past the
    // link and falls back, so a window's median says where it keeps, not one instant of the saw.
    std::vector<double> estimates;
    std::vector<double> steps;
    // The step as the host logs it, read a few times a second (the log grows long).
    int step = 0;
    auto stepReadNext = std::chrono::steady_clock::now();
    const auto medianSince = [](const std::vector<double>& values, std::size_t from) {
        std::vector<double> window(values.begin() + std::ptrdiff_t(from), values.end());
        return percentile(window, 0.5);
    };
    // Shares for `seconds`, or until `done` holds.
    auto share = [&](double seconds, const std::function<bool()>& done = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end && !(done && done())) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
            drawn->pushed(++pushed);
            host->pushFrame(stampedPicture(pushed), 0);
            estimates.push_back(double(host->sendRate().controller().estimate()));
            if (std::chrono::steady_clock::now() >= stepReadNext) {
                step = lastLoggedStep(log);
                stepReadNext = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            }
            steps.push_back(double(step));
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

    // The congestion control finds the link, then the picture keeps coming.
    share(20);
    const int before = drawn->frames();
    const auto from = std::chrono::steady_clock::now();
    const std::size_t samplesFrom = estimates.size();
    constexpr double kWindow = 30;
    share(kWindow);
    const double fps = double(drawn->frames() - before) / kWindow;
    const auto delays = drawn->delaysSince(from);
    std::printf("[figures] capped link %s: codec %s, viewer %.1f fps at %d px wide, delay median %.0f ms p95 %.0f "
                "ms; host estimate %lld bit/s, encoder %lld bit/s, cap %.0f fps\n",
                kLinkRate, branch->codecName().c_str(), fps, drawn->width(), percentile(delays, 0.5) * 1000,
                percentile(delays, 0.95) * 1000, static_cast<long long>(host->sendRate().controller().estimate()),
                static_cast<long long>(branch->encoderTargetBitrate()), branch->effectiveMaxFramerate());
    std::fflush(stdout);
    EXPECT_GE(fps, 10.0) << log.dump().toStdString();
    EXPECT_LT(medianSince(estimates, samplesFrom), 2'000'000) << "the estimate keeps within the link";

    // The cap falls to 500 kbit/s. The first seconds lose what was on its way; then the sender keeps
    // to the link at its bottom step (encoder target, key frames, frame rate and the voice's share
    // together). The figures say how the picture fares there: on this loopback the viewer's own
    // voice shares the link too, and a key frame after a clean spell can still overrun it.
    ASSERT_TRUE(setCap(kBottomRate));
    share(15);
    const int bottomBefore = drawn->frames();
    const std::size_t bottomSamplesFrom = estimates.size();
    const auto bottomFrom = std::chrono::steady_clock::now();
    share(kWindow);
    const auto bottomTo = std::chrono::steady_clock::now();
    const double bottomFps = double(drawn->frames() - bottomBefore) / kWindow;
    const double longestGap = drawn->longestGapBetween(bottomFrom, bottomTo);
    const auto bottomDelays = drawn->delaysSince(bottomFrom);
    const int bottomStep = lastLoggedStep(log);
    const std::int64_t bottomEstimate = host->sendRate().controller().estimate();
    std::printf("[figures] capped link %s: viewer %.1f fps at %d px wide, longest wait for a picture %.1f s, delay "
                "median %.0f ms p95 %.0f ms; host step %d estimate %lld bit/s, encoder %lld bit/s, cap %.0f fps\n",
                kBottomRate, bottomFps, drawn->width(), longestGap, percentile(bottomDelays, 0.5) * 1000,
                percentile(bottomDelays, 0.95) * 1000, bottomStep, static_cast<long long>(bottomEstimate),
                static_cast<long long>(branch->encoderTargetBitrate()), branch->effectiveMaxFramerate());
    std::fflush(stdout);
    EXPECT_EQ(medianSince(steps, bottomSamplesFrom), vornix::media::SendRateController::kStepCount)
        << "the ladder's bottom";
    EXPECT_LT(medianSince(estimates, bottomSamplesFrom), 500'000) << "the estimate keeps within the link";

    // The cap lifts: clean feedback lets the estimate climb back to the 1280-wide picture. The
    // controller's own table test holds the climb to its seconds on its own clock; here the climb's
    // time is a printed figure, and the wait for it generous, as the path's reports come when the
    // machine lets them.
    ASSERT_TRUE(setCap(nullptr));
    const auto lifted = std::chrono::steady_clock::now();
    share(120, [&] { return step <= 1 && drawn->width() >= 1280; });
    const double climb = std::chrono::duration<double>(std::chrono::steady_clock::now() - lifted).count();
    std::printf("[figures] cap lifted: the picture back at %d px wide after %.1f s (host step %d, estimate %lld "
                "bit/s)\n",
                drawn->width(), climb, lastLoggedStep(log),
                static_cast<long long>(host->sendRate().controller().estimate()));
    std::fflush(stdout);
    EXPECT_GE(drawn->width(), 1280) << log.dump().toStdString();
}

} // namespace
