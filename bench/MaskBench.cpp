// Cost of masking one 1920x1080 frame with three hidden windows on screen:
//   - the masking step alone (window list given): region search, the copy of what the masks cover
//     and painting;
//   - the whole step of a share's frame path on a private Xvfb: window list read from the server
//     (one round trip), region search, the copy of what the masks cover and painting.
//   - the masked frame made I420 as a send branch takes it: the share step, the hand-over to the
//     media pipeline and the conversion, with the three windows hidden and with one.
// Target: masking median <= 2 ms per frame.
#include "MachineLoad.h"
#include "Platform/Clock.h"
#include "Platform/x11/X11WindowStack.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/MaskOverlay.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/video/ScreenToI420.h"
#include "VornixCore/session/HostShare.h"
#include "support/XvfbFixture.h"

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

// Three hidden windows, partly under two ordinary ones, on a 1080p display.
std::vector<platform::StackedWindow> scene()
{
    return {
        {QStringLiteral("org.example.Editor"), QRect(900, 100, 700, 500), true},
        {kChat, QRect(100, 100, 900, 600), true},
        {QStringLiteral("org.example.Terminal"), QRect(200, 650, 600, 300), true},
        {kMail, QRect(1000, 400, 800, 600), true},
        {kVault, QRect(600, 300, 500, 400), true},
    };
}

class FixedStack final : public platform::WindowStack {
public:
    std::optional<std::vector<platform::StackedWindow>> frontToBack() override { return scene(); }
    QString activeApplicationId() override { return QStringLiteral("org.example.Editor"); }
};

capture::CapturedFrame desktop()
{
    capture::CapturedFrame f = capture::CapturedFrame::allocate(1920, 1080);
    for (int y = 0; y < f.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(f.data() + static_cast<size_t>(y) * f.stride());
        for (int x = 0; x < f.width(); ++x) {
            row[x] = 0xFF000000u | static_cast<uint32_t>((x * 7) ^ (y * 13));
        }
    }
    return f;
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

template <class F>
Figures timed(int rounds, F&& once)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds + 10; ++i) {
        const auto t0 = Steady::now();
        once();
        const double d = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        if (i >= 10) { // the first rounds build the cached cards and shadows
            ms.push_back(d);
        }
    }
    return summarise(ms);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    const std::set<QString> hidden{kChat, kMail, kVault};
    const QRectF display(0, 0, 1920, 1080);
    capture::AppIconCache icons([](const QString&) { return QString(); });
    auto names = [](const QString& id) { return id; };

    capture::MaskOverlay overlay(std::make_unique<FixedStack>(), platform::Clock::system(), icons, names);
    const capture::CapturedFrame source = desktop();
    std::vector<double> ms;
    for (int i = 0; i < 310; ++i) {
        capture::CapturedFrame work = source; // the masks go on patches of its own
        const auto t0 = Steady::now();
        overlay.apply(hidden, display, work);
        const double d = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        if (i >= 10) { // the first rounds build the cached cards and shadows
            ms.push_back(d);
        }
    }
    const Figures paint = summarise(ms);
    std::printf(
        "masking, 1920x1080, 3 hidden windows (window list given, patches copied): median %.3f ms, p95 %.3f ms\n",
        paint.median, paint.p95);

    if (!test::XvfbServer::installed()) {
        std::printf("Xvfb not installed: the full step on a real server is skipped\n");
        return 0;
    }
    test::XvfbServer server;
    if (!server.isRunning()) {
        std::printf("Xvfb did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::vector<std::unique_ptr<test::XTestWindow>> windows;
    auto stack = scene();
    std::reverse(stack.begin(), stack.end()); // create the backmost first
    for (const auto& w : stack) {
        windows.push_back(std::make_unique<test::XTestWindow>(server.displayName(), w.bounds, 0x808080,
                                                              test::XTestWindow::Options{w.applicationId}));
    }
    const QString name = server.displayName();
    capture::ShareFrameMasker masker([name](QString* error) { return platform::openWindowStack(name, error); },
                                     platform::Clock::system(), icons, names);
    const capture::CapturedDisplayInfo info{1, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1920, 1080};
    int dropped = 0;
    const Figures full = timed(300, [&] {
        if (!masker.prepare(source, hidden, info)) {
            ++dropped;
        }
    });
    std::printf("share step on Xvfb (window list + masking): median %.3f ms, p95 %.3f ms, dropped %d\n", full.median,
                full.p95, dropped);
    std::vector<std::uint8_t> i420(std::size_t(1920) * 1080 * 3 / 2);
    const media::I420Planes planes{
        i420.data(), 1920, i420.data() + std::size_t(1920) * 1080, 960, i420.data() + std::size_t(1920) * 1080 * 5 / 4,
        960};
    for (const auto& [what, ids] : {std::pair{"3 hidden", hidden}, std::pair{"1 hidden", std::set<QString>{kChat}}}) {
        int lost = 0;
        const Figures toI420 = timed(300, [&] {
            const auto masked = masker.prepare(source, ids, info);
            if (!masked) {
                ++lost;
                return;
            }
            const auto pixels = session::HostShare::pixelBufferFor(*masked);
            media::convertScreenToI420(pixels->plane(0), pixels->strides[0], pixels->width, pixels->height, planes);
            for (const auto& patch : pixels->patches) {
                media::convertScreenPatchToI420(patch.pixels->data(), patch.stride, patch.x, patch.y, patch.width,
                                                patch.height, pixels->width, pixels->height, planes);
            }
        });
        std::printf("share step + hand-over + I420 on Xvfb, %s: median %.3f ms, p95 %.3f ms, dropped %d\n", what,
                    toI420.median, toI420.p95, lost);
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
