// Figures of the X11 screen capture, each on a private Xvfb:
//   - grab time of a 1920x1080 and a 3840x2160 picture (median, 95th percentile);
//   - grab time at 1920x1080 with five windows, one of them left out of the picture;
//   - CPU use of a 30 fps capture of a still screen and of a moving one;
//   - the caller's wait at a capture's start with five windows on the screen: a start waited for
//     (startCapture, as a share's start on the main thread was) against a posted one
//     (startCaptureInBackground: the call's return, and its outcome back on the main thread).
// Targets: 1080p grab median <= 1 ms; with one window left out <= 4 ms; still screen < 2 % of a core.
#include "MachineLoad.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/video/ScreenToI420.h"
#include "VornixCore/session/HostShare.h"
#include "support/LogCapture.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

using namespace vornix;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

Figures timeGrabs(platform::x11::X11ScreenGrabber& grabber, int w, int h, int rounds)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds + 5; ++i) {
        const auto t0 = Clock::now();
        auto image = grabber.grab(0, 0, w, h);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (image.status != platform::GrabResult::Status::ok) {
            std::fprintf(stderr, "grab failed: %s\n", qPrintable(image.reason));
            return {};
        }
        if (i >= 5) { // the first rounds attach the shared memory
            ms.push_back(took);
        }
    }
    return summarise(ms);
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The host's whole path of one picture on the capture's thread: the grab, the hand-over to the
// media pipeline as the share makes it, and the send branch's conversion to I420. Wall time per
// picture and this thread's processor time (the X server's own work is not in it).
void timeGrabToI420(platform::x11::X11ScreenGrabber& grabber, int w, int h, int rounds)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> i420(std::size_t(w) * std::size_t(h) + 2 * std::size_t(cw) * std::size_t(ch));
    const media::I420Planes planes{i420.data(),
                                   w,
                                   i420.data() + std::size_t(w) * std::size_t(h),
                                   cw,
                                   i420.data() + std::size_t(w) * std::size_t(h) + std::size_t(cw) * std::size_t(ch),
                                   cw};
    std::vector<double> wall, cpu;
    for (int i = 0; i < rounds + 5; ++i) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        auto result = grabber.grab(0, 0, w, h);
        if (result.status != platform::GrabResult::Status::ok) {
            std::fprintf(stderr, "grab failed: %s\n", qPrintable(result.reason));
            return;
        }
        const auto& image = result.image;
        const auto frame =
            capture::CapturedFrame::wrap(image.data, image.width, image.height, image.stride, image.owner);
        const auto pixels = session::HostShare::pixelBufferFor(frame);
        media::convertScreenToI420(pixels->plane(0), pixels->strides[0], pixels->width, pixels->height, planes);
        if (i >= 5) {
            wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.push_back(threadCpuMs() - c0);
        }
    }
    const Figures fw = summarise(wall), fc = summarise(cpu);
    std::printf("grab %dx%d to I420 (grab, hand-over, conversion): median %.3f ms, p95 %.3f ms; this thread's "
                "processor median %.3f ms  (load %s)\n",
                w, h, fw.median, fw.p95, fc.median, vornix::bench::loadAverage().constData());
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Sink : public capture::ScreenCaptureDelegate {
public:
    void screenCaptureDidCaptureFrame(capture::ScreenCaptureManager&, const capture::CapturedFrame&, int64_t) override
    {
        ++frames;
    }
    std::atomic<int> frames{0};
};

// Runs the main loop for `ms` without spinning, so that only the capture's own work is measured.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU share of one core used by this process during a 30 fps capture of `seconds`.
double captureCpu(const QString& display, test::XTestWindow* mover, double seconds, int* frames)
{
    capture::ScreenCaptureManager manager(display);
    Sink sink;
    manager.setDelegate(&sink);
    if (!manager.startCapture(std::nullopt, 30, 0).ok()) {
        return -1;
    }
    pump(1500);
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    const int f0 = sink.frames.load();
    int n = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
        if (mover != nullptr) {
            mover->fill((n++ % 2) ? 0x10C020 : 0xE0E020);
        }
        pump(33);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    *frames = sink.frames.load() - f0;
    manager.stopCapture();
    manager.detachDelegate();
    return 100.0 * cpu / wall;
}

// The caller's wait at `samples` starts of each kind, and the time until a posted start's outcome
// is back on the main thread.
void startWaits(const QString& display, int samples)
{
    std::vector<double> waited, posted, answered;
    for (int i = 0; i < samples; ++i) {
        {
            capture::ScreenCaptureManager manager(display);
            Sink sink;
            manager.setDelegate(&sink);
            const auto t0 = Clock::now();
            const bool ok = manager.startCapture(std::nullopt, 30, 0).ok();
            waited.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!ok) {
                std::printf("start failed\n");
                return;
            }
            manager.stopCapture();
            manager.detachDelegate();
        }
        {
            capture::ScreenCaptureManager manager(display);
            Sink sink;
            manager.setDelegate(&sink);
            bool done = false;
            const auto t0 = Clock::now();
            manager.startCaptureInBackground(std::nullopt, 30, 0, [&](const capture::CaptureResult&) {
                answered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                done = true;
            });
            posted.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            while (!done) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            manager.stopCapture();
            manager.detachDelegate();
        }
    }
    const Figures w = summarise(waited), p = summarise(posted), a = summarise(answered);
    std::printf("the caller's wait at a capture's start (%d samples each, five windows):\n", samples);
    std::printf("  start waited for (before):   median %7.2f ms, p95 %7.2f ms\n", w.median, w.p95);
    std::printf("  start posted (after):        median %7.3f ms, p95 %7.3f ms\n", p.median, p.p95);
    std::printf("  posted start's outcome back: median %7.2f ms, p95 %7.2f ms (the main thread runs meanwhile)\n",
                a.median, a.p95);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    if (!test::XvfbServer::installed()) {
        std::printf("Xvfb is not installed\n");
        return 1;
    }
    const int rounds = 200;
    {
        test::XvfbServer server;
        server.run("xsetroot", {"-solid", "#2040A0"});
        platform::LogCapture opening; // says whether windows left out are composed or painted over
        auto grabber = platform::x11::X11ScreenGrabber::open(server.displayName());
        const bool paintedOver = opening.contains(QStringLiteral("[X11] No Composite extension"));
        const Figures f = timeGrabs(*grabber, 1920, 1080, rounds);
        std::printf("grab 1920x1080: median %.3f ms, p95 %.3f ms (target median <= 1 ms)\n", f.median, f.p95);
        timeGrabToI420(*grabber, 1920, 1080, rounds);
        timeGrabToI420(*grabber, 1366, 768, rounds);

        std::vector<std::unique_ptr<test::XTestWindow>> windows;
        for (int i = 0; i < 5; ++i) {
            windows.push_back(std::make_unique<test::XTestWindow>(server.displayName(),
                                                                  QRect(100 + i * 150, 100 + i * 100, 700, 500),
                                                                  0x202020u * static_cast<uint32_t>(i + 1)));
        }
        grabber->setExcludedWindows({windows[2]->id()});
        const Figures c = timeGrabs(*grabber, 1920, 1080, rounds);
        std::printf("grab 1920x1080 with 5 windows, 1 left out (%s): median %.3f ms, p95 %.3f ms (target <= 4 ms)\n",
                    paintedOver ? "painted over" : "composed", c.median, c.p95);
        startWaits(server.displayName(), 20);
        windows.clear();
        grabber.reset();

        int frames = 0;
        const double still = captureCpu(server.displayName(), nullptr, 5.0, &frames);
        std::printf("30 fps capture, still screen: %.2f %% of one core (%d frames in 5 s, target < 2 %%)\n", still,
                    frames);
        test::XTestWindow mover(server.displayName(), QRect(0, 0, 1920, 1080), 0x10C020);
        const double moving = captureCpu(server.displayName(), &mover, 5.0, &frames);
        std::printf("30 fps capture, moving screen: %.2f %% of one core (%d frames in 5 s)\n", moving, frames);
    }
    {
        test::XvfbServer server(test::XvfbServer::Options{3840, 2160, {}});
        auto grabber = platform::x11::X11ScreenGrabber::open(server.displayName());
        const Figures f = timeGrabs(*grabber, 3840, 2160, rounds);
        std::printf("grab 3840x2160: median %.3f ms, p95 %.3f ms\n", f.median, f.p95);
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
