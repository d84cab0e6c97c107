// The remote-control loop end to end on one machine (a private Xvfb, two peer connections on
// loopback): the viewer's click goes out on the control channel, the host injects it with XTest,
// a test window sees the click and changes colour, the host's capture grabs the screen, the
// screen track encodes it, the viewer decodes it, and the clock stops when the viewer's renderer
// (the frame hand-off of the viewer window's video view) gets a picture with the new colour.
// 100 clicks after 10 warm-up clicks; prints median and 95th percentile. Target: median <= 50 ms.
#include "../tests/VornixCore/media/WebRTCClientFixture.h"
#include "MachineLoad.h"
#include "Platform/InputInjector.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/session/HostShare.h"
#include "support/X11InputProbe.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace vornix;
using media::PixelBuffer;
using media::PixelFormat;
using media::VideoRenderer;
using media::WebRTCClient;
using media::WebRTCClientProtocol;
using Clock = std::chrono::steady_clock;

namespace {

const QRect screenRect(0, 0, 1920, 1080);
const QRect targetRect(200, 200, 400, 300); // changes colour on every click
const QRect probeRect(1000, 500, 400, 300); // where the clicks land

struct Pair : media::test::ClientPairTest {
    void TestBody() override {}
    using ClientPairTest::host;
    using ClientPairTest::hostDelegate;
    using ClientPairTest::negotiate;
    using ClientPairTest::SetUp;
    using ClientPairTest::setupBoth;
    using ClientPairTest::TearDown;
    using ClientPairTest::viewer;
    using ClientPairTest::viewerDelegate;
    using ClientPairTest::waitConnected;
};

// The host's side of the control channel: events hop to the main thread, which injects them, as
// the session does.
class HostEvents final : public media::test::RecordingDelegate {
public:
    std::function<void(const QByteArray&)> onControl;
    void webRTCClientDidReceiveData(WebRTCClientProtocol&, const QByteArray& d) override
    {
        QMetaObject::invokeMethod(
            qApp, [fn = onControl, d] { fn(d); }, Qt::QueuedConnection);
    }
};

// Whether the target's middle is light in the newest decoded picture.
class ColourWatch final : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        const int x = (targetRect.center().x() * frame.width) / screenRect.width();
        const int y = (targetRect.center().y() * frame.height) / screenRect.height();
        int level = -1;
        if (frame.format == PixelFormat::I420 || frame.format == PixelFormat::NV12) {
            if (const auto* plane = frame.plane(0))
                level = plane[std::size_t(y) * std::size_t(frame.strides[0]) + std::size_t(x)];
        } else if (const auto* plane = frame.plane(0)) {
            level = plane[std::size_t(y) * std::size_t(frame.strides[0]) + std::size_t(x) * 4 + 1]; // green
        }
        if (level >= 0) {
            light.store(level > 128);
            frames.fetch_add(1);
        }
    }
    std::atomic<bool> light{false};
    std::atomic<int> frames{0};
};

// The share: every captured frame goes into the host's screen track. It also notes when the
// capture first holds the target's new colour, which splits the loop into its capture wait and
// the rest (encode, transport, decode, hand-off).
class Feed final : public capture::ScreenCaptureDelegate {
public:
    explicit Feed(std::shared_ptr<WebRTCClient> host) : m_host(std::move(host)) {}
    void screenCaptureDidCaptureFrame(capture::ScreenCaptureManager&, const capture::CapturedFrame& frame,
                                      int64_t timestampNs) override
    {
        if (!frame.isNull() && frame.width() > 0 && frame.height() > 0) {
            const int x = (targetRect.center().x() * frame.width()) / screenRect.width();
            const int y = (targetRect.center().y() * frame.height()) / screenRect.height();
            const bool isLight =
                frame.constData()[std::size_t(y) * std::size_t(frame.stride()) + std::size_t(x) * 4 + 1] > 128;
            if (isLight != m_lastLight) {
                m_lastLight = isLight;
                capturedAt.store(Clock::now().time_since_epoch().count());
            }
        }
        const auto pushStart = Clock::now();
        m_host->pushFrame(session::HostShare::pixelBufferFor(frame), timestampNs);
        pushNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - pushStart).count());
        pushes.fetch_add(1);
    }

    std::atomic<Clock::rep> capturedAt{0}; // the capture's newest change of the target's colour
    std::atomic<std::int64_t> pushNs{0};
    std::atomic<int> pushes{0};

private:
    std::shared_ptr<WebRTCClient> m_host;
    bool m_lastLight = false; // capture thread only
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

QByteArray buttonEvent(const char* kind)
{
    const double x = double(probeRect.center().x()) / screenRect.width();
    const double y = double(probeRect.center().y()) / screenRect.height();
    return QStringLiteral(R"({"%1":{"x":%2,"y":%3,"button":0,"clickCount":1,"modifiers":0}})")
        .arg(QLatin1String(kind))
        .arg(x)
        .arg(y)
        .toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    if (!vornix::test::XvfbServer::installed()) {
        std::printf("Xvfb is not installed\n");
        return 1;
    }
    vornix::test::XvfbServer server;
    platform::InjectionSupport support;
    std::shared_ptr<platform::InputInjector> injector = platform::systemInputInjector(server.displayName(), &support);
    if (!injector) {
        std::printf("no injection: %s\n", qPrintable(support.reason));
        return 1;
    }
    vornix::test::XTestWindow target(server.displayName(), targetRect, 0x000000);
    vornix::test::X11InputProbe probe(server.displayName(), probeRect);
    collaboration::InputSimulator simulator(screenRect, injector);
    media::MediaEngine::shared().warmUp();

    Pair pair;
    pair.SetUp();
    auto hostEvents = std::make_shared<HostEvents>();
    hostEvents->other = pair.viewer;
    hostEvents->onControl = [&](const QByteArray& d) {
        if (const auto event = collaboration::InputEvent::fromJSON(d))
            simulator.handleEvent(*event, QStringLiteral("bench-viewer"));
    };
    pair.hostDelegate = hostEvents;
    pair.host->setDelegate(hostEvents);
    pair.setupBoth();
    pair.negotiate();
    pair.waitConnected();
    pair.host->addVideoTrack();
    pair.viewer->deliverRemoteScreenTrack();
    if (!pumpUntil([&] { return !pair.viewerDelegate->screenTracks.empty(); }, 20000)) {
        std::printf("the viewer never got the screen track\n");
        return 1;
    }
    auto watch = std::make_shared<ColourWatch>();
    pair.viewer->addRenderer(watch, pair.viewerDelegate->screenTracks.front());

    capture::ScreenCaptureManager capture(server.displayName());
    Feed feed(pair.host);
    capture.setDelegate(&feed);
    if (!capture.startCapture(std::nullopt, 30, 0).ok()) {
        std::printf("the capture did not start\n");
        return 1;
    }
    if (!pumpUntil([&] { return watch->frames.load() > 0; }, 30000)) {
        std::printf("no picture reached the viewer\n");
        return 1;
    }

    const int rounds = 100;
    const int warmUp = 10;
    std::vector<double> loopMs;
    std::vector<double> injectMs;
    std::vector<double> captureWaitMs; // the new colour asked for -> a captured frame holds it
    std::vector<double> deliveryMs;    // that frame captured -> the viewer's renderer has it
    const int pushesBefore = feed.pushes.load();
    const auto framesBefore = watch->frames.load();
    const auto runStart = Clock::now();
    bool light = false;
    for (int i = 0; i < rounds + warmUp; ++i) {
        probe.clear();
        const auto t0 = Clock::now();
        pair.viewer->sendData(buttonEvent("mouseDown"));
        pair.viewer->sendData(buttonEvent("mouseUp"));
        // The test window reacts to the click's release.
        const bool clicked = pumpUntil(
            [&] {
                return probe.waitFor(
                    [](const std::vector<vornix::test::ProbeEvent>& events) {
                        return std::any_of(events.begin(), events.end(), [](const vornix::test::ProbeEvent& e) {
                            return e.kind == vornix::test::ProbeEvent::Kind::buttonRelease;
                        });
                    },
                    std::chrono::milliseconds(1));
            },
            5000);
        if (!clicked) {
            std::printf("click %d never reached the test window\n", i);
            return 1;
        }
        const auto injected = Clock::now();
        light = !light;
        const Clock::rep capturedBefore = feed.capturedAt.load();
        // Stamped as the drawing is asked for: the capture can grab the new colour before the
        // server's answer to the sync below is back here.
        const auto drawn = Clock::now();
        target.fill(light ? 0xFFFFFF : 0x000000);
        target.sync();
        if (!pumpUntil([&] { return watch->light.load() == light; }, 5000)) {
            std::printf("click %d: the new colour never reached the viewer\n", i);
            return 1;
        }
        const auto seen = Clock::now();
        if (i >= warmUp) {
            loopMs.push_back(std::chrono::duration<double, std::milli>(seen - t0).count());
            injectMs.push_back(std::chrono::duration<double, std::milli>(injected - t0).count());
            const Clock::rep captured = feed.capturedAt.load();
            if (captured != capturedBefore) {
                const auto capturedTime = Clock::time_point(Clock::duration(captured));
                captureWaitMs.push_back(std::chrono::duration<double, std::milli>(capturedTime - drawn).count());
                deliveryMs.push_back(std::chrono::duration<double, std::milli>(seen - capturedTime).count());
            }
        }
        // The next click starts between captured frames, not in step with them.
        pumpUntil([] { return false; }, 20 + (i * 7) % 23);
    }
    const double runSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();
    const int pushed = feed.pushes.load() - pushesBefore;
    const int decoded = watch->frames.load() - framesBefore;
    const double pushMsEach = feed.pushes.load() > 0 ? double(feed.pushNs.load()) / 1e6 / feed.pushes.load() : 0;
    capture.stopCapture();
    capture.detachDelegate();
    pair.TearDown();

    std::printf("\n=== Control loop (viewer click -> host injection -> window colour -> capture -> encode -> decode -> "
                "viewer), %u hardware threads ===\n",
                std::thread::hardware_concurrency());
    std::printf("click -> test window sees it: median %.1f ms, p95 %.1f ms\n", percentile(injectMs, 0.5),
                percentile(injectMs, 0.95));
    std::printf(
        "click -> new colour in the viewer: median %.1f ms, p95 %.1f ms over %d clicks (target median <= 50 ms)\n",
        percentile(loopMs, 0.5), percentile(loopMs, 0.95), rounds);
    if (!captureWaitMs.empty()) {
        std::printf("  new colour drawn -> captured: median %.1f ms, p95 %.1f ms\n", percentile(captureWaitMs, 0.5),
                    percentile(captureWaitMs, 0.95));
        std::printf("  captured -> in the viewer (encode, transport, decode): median %.1f ms, p95 %.1f ms (%zu "
                    "clicks)\n",
                    percentile(deliveryMs, 0.5), percentile(deliveryMs, 0.95), deliveryMs.size());
    }
    std::printf("  frames: %.1f captured/s, %.1f decoded/s; push into the track %.2f ms each\n",
                double(pushed) / runSeconds, double(decoded) / runSeconds, pushMsEach);
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
