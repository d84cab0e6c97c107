// The host's frame path from a captured frame to the encoders' input, at 1920x1080 for 30 frames a
// second, with three hidden windows masked: the masking step's patches (copies of what the masks
// cover) and painting, the latency mark every 2 s, the hand-over to two peer connections. Prints the
// time per frame and how many whole copies each frame cost. Target: median <= 3 ms, no frame
// copied twice.
#include "MachineLoad.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/session/HostShare.h"
#include "support/FakeWebRTCClient.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"
#include "tests/VornixCore/session/SessionFakes.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vornix;
using Steady = std::chrono::steady_clock;

namespace {

const QString kChat = QStringLiteral("org.example.Chat");
const QString kMail = QStringLiteral("org.example.Mail");
const QString kVault = QStringLiteral("org.example.Vault");

class FixedStack final : public platform::WindowStack {
public:
    std::optional<std::vector<platform::StackedWindow>> frontToBack() override
    {
        return std::vector<platform::StackedWindow>{
            {QStringLiteral("org.example.Editor"), QRect(900, 100, 700, 500), true},
            {kChat, QRect(100, 100, 900, 600), true},
            {QStringLiteral("org.example.Terminal"), QRect(200, 650, 600, 300), true},
            {kMail, QRect(1000, 400, 800, 600), true},
            {kVault, QRect(600, 300, 500, 400), true},
        };
    }
    QString activeApplicationId() override { return QStringLiteral("org.example.Editor"); }
};

// The encoders' input: counts the frames that arrive, and those whose pixels are not the captured
// memory (a whole copy was made on the way).
class EncoderInput final : public test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    void pushFrame(const std::shared_ptr<const media::PixelBuffer>& pixels, std::int64_t) override
    {
        ++frames;
        copies += pixels->plane(0) != captured ? 1 : 0;
    }
    const uint8_t* captured = nullptr;
    std::uint64_t frames = 0;
    std::uint64_t copies = 0;
};

class NoSource final : public session::ShareSource {
public:
    Started start(std::optional<uint32_t>, session::ShareCaptureClient&) override { return {}; }
};

class NullSink final : public events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind) override {}
};

// A grabbed desktop in the capture's own memory (as the X11 grabber hands it over).
capture::CapturedFrame grabbed()
{
    const int w = 1920, h = 1080;
    auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(memory->data() + static_cast<size_t>(y) * w * 4);
        for (int x = 0; x < w; ++x) {
            row[x] = 0xFF000000u | static_cast<uint32_t>((x * 7) ^ (y * 13));
        }
    }
    return capture::CapturedFrame::wrap(memory->data(), w, h, w * 4, memory);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    platform::ManualClock clock;
    test::MultiPeerSwitch multiPeer;
    callflow::CallFlowMachine callFlow(multiPeer, clock);
    callflow::PeerSessionStore store;
    const capture::CapturedFrame frame = grabbed();
    std::vector<std::shared_ptr<EncoderInput>> encoders;
    for (const auto* id : {"2", "3"}) {
        encoders.push_back(std::make_shared<EncoderInput>(QString::fromLatin1(id)));
        encoders.back()->captured = frame.constData();
        store.add(std::make_shared<callflow::PeerSession>(
            callflow::PeerID(QString::fromLatin1(id)), encoders.back(), QString::fromLatin1(id), true,
            callflow::PeerSession::State::connected, callflow::PeerIdentity::unknown()));
    }
    session::test::UnheardShareStop unheard;
    session::ShareCapture shareCapture(store, unheard, unheard, unheard);
    NoSource source;
    auto latency = std::make_shared<stats::LatencyMeasurement>(clock);
    session::CallLatency callLatency(latency);
    session::test::FakeAccount account; // a signed-in host
    // Nothing but frames runs here: the share's steps go nowhere.
    struct NoSteps final : session::ShareProtection,
                           session::ShareInput,
                           session::ShareCallCapture,
                           session::CallSounds {
        void applyProtectedWindows(const std::set<uint32_t>&, std::uint64_t) override {}
        void stopScreenShareForPrivacy(const QString&) override {}
        void shareInputStarted(const std::optional<capture::CapturedDisplayInfo>&) override {}
        void shareInputStopped() override {}
        void endIncomingControl() override {}
        void shareStarting() override {}
        void shareCaptureStarted(session::CaptureControl&, bool) override {}
        bool captureLost() override { return false; }
        void playOneShot(const QString&, double) override {}
        void stopRinging() override {}
    } steps;
    platform::NotificationCenter center;
    struct NoGate final : session::ShareGateSource {
        std::optional<session::FrameGate> shareGate() override { return session::FrameGate{}; }
    } gates;
    session::HostShare share(callFlow, store, shareCapture, source, gates, account, callLatency,
                             std::make_shared<NullSink>(), steps, steps, steps, steps, center, clock);

    capture::AppIconCache icons([](const QString&) { return QString(); });
    capture::ShareFrameMasker masker([](QString*) { return std::make_unique<FixedStack>(); }, clock, icons,
                                     [](const QString& id) { return id; });
    const std::set<QString> hidden{kChat, kMail, kVault};
    const capture::CapturedDisplayInfo display{1, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1920, 1080};
    share.setFrameGate([&](const capture::CapturedFrame& f, const std::function<void(capture::CapturedFrame&)>& paint) {
        return masker.prepare(f, hidden, display, paint);
    });

    const int warmup = 10, frames = 300; // ten seconds of a 30 fps share
    std::vector<double> ms;
    for (int i = 0; i < warmup + frames; ++i) {
        if (i % 60 == 0) {
            latency->setWatermarkTickId(static_cast<uint32_t>(i)); // a viewer's tick every 2 s
        }
        const auto t0 = Steady::now();
        share.deliverFrame(frame, i * 33'333'333LL);
        const double d = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        if (i >= warmup) {
            ms.push_back(d);
        }
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    // What one peer's encoder received: every frame pushed goes to both peers alike.
    const EncoderInput& input = *encoders.front();
    const std::uint64_t delivered = warmup + frames;
    const double copiesPerFrame = static_cast<double>(input.copies) / static_cast<double>(input.frames);
    std::printf("share frame path, 1920x1080 to 2 peers, 3 hidden windows masked: median %.3f ms, p95 %.3f ms\n",
                median, p95);
    std::printf("frames pushed %llu, dropped %llu, copies %llu (%.2f per frame)\n",
                static_cast<unsigned long long>(input.frames),
                static_cast<unsigned long long>(delivered - input.frames),
                static_cast<unsigned long long>(input.copies), copiesPerFrame);

    // Nothing hidden: the capture's memory goes to the pipeline as it lies.
    share.setFrameGate({});
    std::vector<double> plain;
    for (int i = 0; i < warmup + frames; ++i) {
        const auto t0 = Steady::now();
        share.deliverFrame(frame, i * 33'333'333LL);
        const double d = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        if (i >= warmup) {
            plain.push_back(d);
        }
    }
    std::sort(plain.begin(), plain.end());
    std::printf("share frame path, nothing hidden: median %.3f ms\n", plain[plain.size() / 2]);
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
