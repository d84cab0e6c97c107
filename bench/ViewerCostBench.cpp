// What showing a received 1080p30 screen costs the viewer's process: a 1920x1080 screen-like picture
// pushed at 30 fps into the host's screen track of a loopback pair in this process, decoded by the
// viewer's real receive branch and shown by a real video view in a window on a private X server.
// Per screen codec (VP9, then H264), per drawing path (OpenGL when a context can be made here, and
// software), per window size (1:1 and scaled down) and per kind of picture (all of it changes every
// frame, or only a band across its top), it prints the processor time per second of wall time of:
//   - the viewer's process: every thread of this process but the host's encoding threads (the
//     send branch names them "enc-<label>", and the encoder's workers inherit the name), so the
//     decoder's own worker threads, the network and the drawing all count;
//   - of which the viewer's receive thread (depayload, decode, the view's frame hand-over on that
//     thread, which is where the software path converts and scales), with the hand-over's share;
//   - the main thread (the view's drawing and the window's copy to the X server);
//   - the OpenGL rasteriser's threads, where OpenGL runs on the processor (llvmpipe);
//   - every other thread of the viewer's, and the busiest of them by name;
//   - apart, the host's encoding threads, which share the process here and are not the viewer's.
// The machine's load is printed beside the figures (they move with it). Prints figures; asserts
// nothing.
//
//   build/bench/bench_ViewerCostBench [seconds per run]   (default 6)
#include "MachineLoad.h"
#include "WebRTCBenchPair.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/media/VideoGLSurface.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/media/video/ScaledConversion.h"
#include "tests/support/XvfbFixture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QOpenGLWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace vornix::media;
using namespace vornix::media::bench;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

struct ThreadTime {
    QByteArray name;
    double seconds = 0; // user + system
};

// Every thread of this process, by id: its name and processor seconds so far.
std::map<int, ThreadTime> threadTimes()
{
    std::map<int, ThreadTime> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        // After the name: state is field 3, utime field 14, stime field 15.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 13) {
            continue;
        }
        out[tid.toInt()] = {stat.mid(open + 1, close - open - 1), (rest[11].toDouble() + rest[12].toDouble()) / tick};
    }
    return out;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Between the track and the view under test: times the view's hand-over on the receive thread and
// notes that thread. The view can be swapped while the stream runs; the new one is told the size.
class SwitchRenderer : public VideoRenderer {
public:
    void setSize(int width, int height) override
    {
        std::lock_guard lock(mutex);
        w = width;
        h = height;
        if (target) {
            target->setSize(width, height);
        }
    }
    void renderFrame(const PixelBuffer& frame) override
    {
        const double start = threadCpuSeconds();
        std::shared_ptr<VideoRenderer> to;
        {
            std::lock_guard lock(mutex);
            to = target;
        }
        if (to) {
            to->renderFrame(frame);
        }
        const double spent = threadCpuSeconds() - start;
        std::lock_guard lock(mutex);
        receiveThread = int(syscall(SYS_gettid));
        handOverSeconds += spent;
        ++frames;
    }
    void retarget(std::shared_ptr<VideoRenderer> to)
    {
        std::lock_guard lock(mutex);
        target = std::move(to);
        if (target && w > 0) {
            target->setSize(w, h);
        }
    }
    std::mutex mutex;
    std::shared_ptr<VideoRenderer> target;
    int w = 0, h = 0;
    int receiveThread = 0;
    double handOverSeconds = 0;
    int frames = 0;
};

// A picture whose band across the top carries the id; with `wholeChanges` its text-like stripes
// move with the id too, so every pixel row changes from one frame to the next.
std::shared_ptr<const PixelBuffer> picture(int id, bool wholeChanges)
{
    if (wholeChanges) {
        return markedPicture(id);
    }
    auto frame = std::make_shared<PixelBuffer>(*markedPicture(0));
    std::memset(frame->mutablePlane(0), 16 + 8 * id, std::size_t(1920) * 240);
    return frame;
}

// Counts the paints of the widget the view draws with (its OpenGL surface, or the view itself):
// one per picture the view draws.
class DrawCounter : public QObject {
public:
    explicit DrawCounter(MetalVideoView& view)
        : m_surface(view.findChild<QOpenGLWidget*>() ? static_cast<QWidget*>(view.findChild<QOpenGLWidget*>())
                                                     : static_cast<QWidget*>(&view))
    {
        m_surface->installEventFilter(this);
    }
    bool openGL() const { return qobject_cast<QOpenGLWidget*>(m_surface) != nullptr; }
    quint64 draws() const { return m_draws; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_surface && event->type() == QEvent::Paint) {
            ++m_draws;
        }
        return false;
    }

private:
    QWidget* m_surface;
    quint64 m_draws = 0;
};

struct Run {
    MetalVideoView::Backend backend;
    QSize window;
    bool wholeChanges;
    bool stage = false; // the viewer window's stage: the view under its ink, click and input layers
};

void measure(Pair& pair, SwitchRenderer& tap, const std::string& codec, const Run& run, int seconds)
{
    auto window = std::make_unique<QWidget>();
    vornix::collaboration::InkManager ink;
    vornix::viewer::ViewerStage* stage = nullptr;
    MetalVideoView* view = nullptr;
    if (run.stage) {
        // Its view picks its own backend, as in the app.
        stage = new vornix::viewer::ViewerStage(ink, vornix::platform::Clock::system(), window.get());
        stage->setGeometry(QRect(QPoint(0, 0), run.window));
        stage->connectionOverlay()->hide(); // as after the first frame
        view = stage->video();
        view->onVideoSizeChanged = [stage](const QSizeF&) { stage->syncVideoRect(); };
    } else {
        view = new MetalVideoView(window.get(), run.backend);
        view->setGeometry(QRect(QPoint(0, 0), run.window));
    }
    window->resize(run.window);
    window->move(0, 0);
    window->show();
    spin(300);
    DrawCounter counter(*view);
    tap.retarget(view->peerRenderer());
    std::vector<std::shared_ptr<const PixelBuffer>> pictures;
    for (int id = 0; id < kIdLevels; ++id) {
        pictures.push_back(picture(id, run.wholeChanges));
    }
    QElapsedTimer t;
    t.start();
    int pushed = 0;
    // Pushed from a timer on the main thread's event loop, which sleeps in between: a polling loop
    // would count its own spinning as the main thread's cost.
    auto pushFor = [&](qint64 ms) {
        const qint64 end = t.elapsed() + ms;
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (t.elapsed() >= end) {
                loop.quit();
                return;
            }
            pair.host->pushFrame(pictures[std::size_t(pushed % kIdLevels)], 0);
            ++pushed;
            tick.start(int(std::max<qint64>(0, qint64(pushed) * 1000 / 30 - t.elapsed())));
        });
        tick.start(0);
        loop.exec();
    };
    pushFor(1500); // the stream settles on this picture set and the view on its size
    const auto before = threadTimes();
    double handOverBefore = 0;
    int framesBefore = 0;
    {
        std::lock_guard lock(tap.mutex);
        handOverBefore = tap.handOverSeconds;
        framesBefore = tap.frames;
    }
    const quint64 drawnBefore = counter.draws();
    QElapsedTimer wall;
    wall.start();
    pushFor(qint64(seconds) * 1000);
    const auto after = threadTimes();
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const quint64 drawn = counter.draws() - drawnBefore;
    int receiveThread = 0, frames = 0;
    double handOver = 0;
    {
        std::lock_guard lock(tap.mutex);
        receiveThread = tap.receiveThread;
        handOver = tap.handOverSeconds - handOverBefore;
        frames = tap.frames - framesBefore;
    }
    tap.retarget(nullptr);
    const bool gl = counter.openGL();
    if (stage) {
        stage->stopTimers();
    }
    window.reset();
    spin(200);

    const int mainThread = int(getpid());
    double main = 0, receive = 0, rasteriser = 0, others = 0, hostEncoding = 0;
    std::map<QByteArray, double> otherByName;
    for (const auto& [tid, now] : after) {
        const auto it = before.find(tid);
        const double spent = now.seconds - (it == before.end() ? 0 : it->second.seconds);
        if (tid == mainThread) {
            main += spent;
        } else if (tid == receiveThread) {
            receive += spent;
        } else if (now.name.startsWith("llvmpipe")) {
            rasteriser += spent; // OpenGL on the processor: the view's drawing
        } else if (now.name.startsWith("enc-")) {
            hostEncoding += spent; // the host's, in this process only because the bench puts it here
        } else {
            others += spent;
            otherByName[now.name] += spent;
        }
    }
    std::vector<std::pair<double, QByteArray>> busiest;
    for (const auto& [name, spent] : otherByName) {
        busiest.emplace_back(spent, name);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    QByteArray top;
    for (std::size_t i = 0; i < std::min<std::size_t>(4, busiest.size()); ++i) {
        top += QByteArray::number(busiest[i].first / wallSeconds * 100, 'f', 0) + "% " + busiest[i].second + "  ";
    }
    const auto pct = [&](double s) { return s / wallSeconds * 100; };
    std::printf("[%s] %-8s %4dx%-4d %-5s | viewer process %5.1f%% | of which receive thread %5.1f%% (view "
                "hand-over %5.1f%%, decode and rest %5.1f%%), main %5.1f%%, GL rasteriser %5.1f%%, other threads "
                "%5.1f%% | frames %d in, %llu drawn (%.1f fps) | load %s\n",
                codec.c_str(), run.stage ? (gl ? "stage/GL" : "stage/sw") : (gl ? "OpenGL" : "software"),
                run.window.width(), run.window.height(), run.wholeChanges ? "whole" : "band",
                pct(receive + main + rasteriser + others), pct(receive), pct(handOver), pct(receive - handOver),
                pct(main), pct(rasteriser), pct(others), frames, static_cast<unsigned long long>(drawn),
                double(drawn) / wallSeconds, loadAverage().constData());
    std::printf("        viewer's other threads (decoder workers, network, jitter buffer): %s\n", top.constData());
    std::printf("        left out: the host's encoding threads %5.1f%%\n", pct(hostEncoding));
    std::fflush(stdout);
}

// The software path's conversion alone, on this thread: processor milliseconds per 1080p frame.
void conversionFigures()
{
    const auto picture = VideoFrame::fromPixelBuffer(*markedPicture(3));
    const auto other = VideoFrame::fromPixelBuffer(*markedPicture(4));
    struct Case {
        const char* name;
        QSize size;
        ScaleFilter filter;
    };
    for (const Case& c : {Case{"1:1 nearest", {1920, 1080}, ScaleFilter::nearest},
                          Case{"to 1280x720 bilinear", {1280, 720}, ScaleFilter::bilinear},
                          Case{"to 1440x810 nearest", {1440, 810}, ScaleFilter::nearest}}) {
        std::vector<std::uint8_t> out(std::size_t(c.size.width()) * 4 * std::size_t(c.size.height()));
        std::vector<std::uint8_t> previous(out.size());
        convertScaledToBGRA(*other, previous.data(), c.size.width() * 4, c.size.width(), c.size.height(), c.filter);
        constexpr int kRounds = 30;
        double start = threadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
            convertScaledToBGRA(*picture, out.data(), c.size.width() * 4, c.size.width(), c.size.height(), c.filter);
        }
        const double whole = (threadCpuSeconds() - start) / kRounds * 1000;
        start = threadCpuSeconds();
        for (int i = 0; i < kRounds; ++i) {
            convertChangedToBGRA(*picture, *other, previous.data(), c.size.width() * 4, out.data(), c.size.width() * 4,
                                 c.size.width(), c.size.height(), c.filter);
        }
        const double changed = (threadCpuSeconds() - start) / kRounds * 1000;
        std::printf("conversion %-22s whole %5.2f ms per frame, all changed since the last %5.2f ms  (load %s)\n",
                    c.name, whole, changed, loadAverage().constData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    vornix::test::XvfbServer xvfb;
    if (!xvfb.isRunning()) {
        std::fprintf(stderr, "no X server: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    qputenv("DISPLAY", xvfb.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    MediaEngine::shared().warmUp();
    const bool glHere = probeOpenGL().available;
    std::printf("\n=== Viewer cost: 1920x1080 screen at 30 fps through the receive path into a video view "
                "(%d s per run, %u hardware threads, load %s) ===\n",
                seconds, std::thread::hardware_concurrency(), loadAverage().constData());
    std::printf("target: viewer process (every thread but the host's encoding) <= 50%% of one core at 1080p30\n");
    std::printf("OpenGL here: %s\n",
                glHere ? qPrintable(QStringLiteral("yes, renderer \"%1\"").arg(probeOpenGL().renderer)) : "no");
    conversionFigures();
    if (qEnvironmentVariableIsSet("VIEWER_COST_CONVERSION_ONLY")) {
        return 0;
    }
    Pair pair;
    // The process's first connection pays for the certificate.
    connectOnce(pair, vornix::stats::PreferredCodec::vp9);
    pair.TearDown();
    std::vector<MetalVideoView::Backend> backends;
    if (glHere) {
        backends.push_back(MetalVideoView::Backend::openGL);
    }
    backends.push_back(MetalVideoView::Backend::software);
    for (const auto codec : {vornix::stats::PreferredCodec::vp9, vornix::stats::PreferredCodec::h264}) {
        connectOnce(pair, codec);
        waitUntil([&] { return pair.host->controlChannelReady() && pair.viewer->controlChannelReady(); }, 10000);
        pair.host->addVideoTrack();
        pair.viewer->deliverRemoteScreenTrack();
        waitUntil([&] { return !pair.viewerDelegate->screenTracks.empty(); });
        if (pair.viewerDelegate->screenTracks.empty()) {
            std::printf("a codec was not measured: the viewer never got the screen track\n");
            pair.TearDown();
            continue;
        }
        auto tap = std::make_shared<SwitchRenderer>();
        pair.viewer->addRenderer(tap, pair.viewerDelegate->screenTracks.front());
        const std::string name = pair.host->screenTransceiver()->codecName();
        // The app's window: the stage at the size of a window that shows the picture 1:1.
        measure(pair, *tap, name, {MetalVideoView::Backend::automatic, {1920, 1080}, true, true}, seconds);
        measure(pair, *tap, name, {MetalVideoView::Backend::automatic, {1920, 1080}, false, true}, seconds);
        for (const auto backend : backends) {
            for (const QSize window : {QSize(1920, 1080), QSize(1280, 720)}) {
                for (const bool whole : {true, false}) {
                    measure(pair, *tap, name, {backend, window, whole}, seconds);
                }
            }
        }
        pair.host->removeVideoTrack();
        pair.TearDown();
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
