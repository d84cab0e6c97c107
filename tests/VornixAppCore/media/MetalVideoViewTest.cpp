// The video view: a known frame drawn with the right colours and geometry, the newest-frame rule,
// the first-frame start of the draw cycle, size reports and the cursor. The software path runs
// here; the OpenGL path runs in a child process on a private Xvfb (with Mesa), compared with the
// software picture. The frame trace is on in this binary (test.env): its "drawn" lines count the
// view's draws, and a picture is read as the view paints it (QWidget::grab).
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "support/XvfbFixture.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/media/VideoGLSurface.h"
#include "VornixCore/collaboration/HostCursorPlayback.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vornix::media;
using vornix::test::waitUntil;

namespace {

constexpr int kW = 64, kH = 36;
const QColor kQuadrants[4] = {QColor(230, 20, 20), QColor(20, 220, 40), QColor(30, 40, 220), QColor(240, 240, 240)};

// A 64x36 frame in quadrants (red, green / blue, white), or one solid colour.
VideoFramePtr makeFrame(VideoPixelFormat format, YCbCrMatrix matrix, bool videoRange, std::optional<QColor> solid = {},
                        int w = kW, int h = kH, QRect redPatch = {})
{
    auto frame = VideoFrame::allocate(format, w, h, videoRange, matrix);
    std::vector<std::uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QColor c = redPatch.contains(x, y) ? QColor(220, 20, 20)
                             : solid                 ? *solid
                                                     : kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
            std::uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
            p[0] = static_cast<std::uint8_t>(c.red());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.blue());
        }
    }
    fillFromRGB(*frame, rgb.data(), w * 3, 3, false);
    return frame;
}

int channelDistance(QRgb a, const QColor& b)
{
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

// In a 320x240 view a 64x36 video fills 320x180 at y = 30 (5x, letterboxed).
void expectKnownPicture(const QImage& image, int tolerance)
{
    ASSERT_EQ(image.size(), QSize(320, 240));
    const QPoint centres[4] = {{80, 75}, {240, 75}, {80, 165}, {240, 165}};
    for (int q = 0; q < 4; ++q) {
        EXPECT_LE(channelDistance(image.pixel(centres[q]), kQuadrants[q]), tolerance)
            << "quadrant " << q << " got " << std::hex << image.pixel(centres[q]);
    }
    for (const QPoint bar : {QPoint(160, 10), QPoint(5, 25), QPoint(160, 230), QPoint(300, 215)}) {
        EXPECT_LE(channelDistance(image.pixel(bar), Qt::black), 2) << "letterbox at " << bar.x() << "," << bar.y();
    }
    // The picture's first and last rows are where the fit puts them.
    EXPECT_GT(channelDistance(image.pixel(80, 30), Qt::black), 100);
    EXPECT_GT(channelDistance(image.pixel(80, 209), Qt::black), 100);
    EXPECT_LE(channelDistance(image.pixel(80, 29), Qt::black), 2);
    EXPECT_LE(channelDistance(image.pixel(80, 210), Qt::black), 2);
}

class RecordingSink : public vornix::events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override { events.push_back(std::move(event)); }
    std::vector<vornix::events::SessionEventKind> events;
};

class SquareCursor : public CursorSource {
public:
    CursorAppearance appearance() const override
    {
        CursorAppearance a;
        a.bgra = std::make_shared<std::vector<std::uint8_t>>(8 * 8 * 4, 255); // opaque white
        a.pixelWidth = a.pixelHeight = 8;
        a.size = QSizeF(8, 8);
        a.hotspot = QPointF(0, 0);
        a.hidden = hidden;
        a.version = 1;
        return a;
    }
    std::optional<QPointF> interpolate(double) const override { return QPointF(0.5, 0.5); }
    bool hidden = false;
};

// A cursor whose position the test moves; counts how often the view looks at it.
class MovingCursor : public SquareCursor {
public:
    CursorAppearance appearance() const override
    {
        looks.fetch_add(1);
        return SquareCursor::appearance();
    }
    std::optional<QPointF> interpolate(double) const override { return QPointF(x.load(), 0.5); }
    std::atomic<double> x{0.5};
    mutable std::atomic<int> looks{0};
};

// The host's pointer as a viewer window feeds it to its view: a white 8x8 picture, its hotspot at
// the top-left corner, then position packets.
std::shared_ptr<vornix::collaboration::HostCursorPlayback> hostCursor(vornix::platform::Clock& clock)
{
    auto cursor = std::make_shared<vornix::collaboration::HostCursorPlayback>(clock);
    QImage white(8, 8, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    white.save(&buffer, "PNG");
    vornix::collaboration::CursorMessage look(0, 0, vornix::collaboration::CursorShape::arrow);
    look.image = QString::fromLatin1(png.toBase64());
    look.hotX = 0;
    look.hotY = 0;
    look.imgW = 8;
    look.imgH = 8;
    look.hidden = false;
    cursor->apply(look);
    return cursor;
}

// The white 8x8 cursor's left edge along the middle row of a drawn picture; -1 without it.
int cursorColumn(const QImage& image)
{
    for (int x = 0; x < image.width(); ++x) {
        if (channelDistance(image.pixel(x, 124), Qt::white) <= 2) {
            return x;
        }
    }
    return -1;
}

// The view's picture as it paints it now: its OpenGL surface's, or its own.
QImage drawn(QWidget& view)
{
    if (auto* surface = view.findChild<QOpenGLWidget*>()) {
        return surface->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How many draws the view's frame trace has written since `logs` began.
int draws(const vornix::platform::LogCapture& logs)
{
    return logs.count(QStringLiteral("[FrameTrace] drawn "));
}

bool drawsWithOpenGL(const MetalVideoView& view)
{
    return view.findChild<QOpenGLWidget*>() != nullptr;
}

} // namespace

TEST(MetalVideoViewTest, SoftwarePathDrawsTheKnownFrame)
{
    for (const auto& [format, matrix, range] : {std::tuple{VideoPixelFormat::nv12, YCbCrMatrix::bt709, true},
                                                std::tuple{VideoPixelFormat::i420, YCbCrMatrix::bt601, false},
                                                std::tuple{VideoPixelFormat::bgra, YCbCrMatrix::bt601, false}}) {
        for (const auto mode : {VideoFilterMode::crispText, VideoFilterMode::natural}) {
            MetalVideoView view(nullptr, MetalVideoView::Backend::software);
            EXPECT_FALSE(drawsWithOpenGL(view));
            view.resize(320, 240);
            view.filterMode = mode;
            view.setSize(QSizeF(kW, kH));
            view.renderFrame(makeFrame(format, matrix, range));
            expectKnownPicture(drawn(view), 4);
            EXPECT_EQ(view.videoDisplayRect(), QRectF(0, 30, 320, 180));
            EXPECT_TRUE(view.isNearIntegerScale());
        }
    }
}

TEST(MetalVideoViewTest, PeerClientPicturesAreDrawnWithoutConversionLoss)
{
    // What a peer client's remote track hands its renderers: pictures with their own strides.
    for (const auto format : {VideoPixelFormat::i420, VideoPixelFormat::nv12, VideoPixelFormat::bgra}) {
        const PixelBuffer picture = makeFrame(format, YCbCrMatrix::bt601, true)->toPixelBuffer();
        MetalVideoView view(nullptr, MetalVideoView::Backend::software);
        view.resize(320, 240);
        auto renderer = view.peerRenderer();
        renderer->setSize(kW, kH);
        renderer->renderFrame(picture);
        EXPECT_EQ(view.frameCount(), 1u);
        expectKnownPicture(drawn(view), 4);
    }
    PixelBuffer broken = PixelBuffer::allocate(PixelFormat::I420, 64, 36);
    broken.strides[0] = 4096; // claims more bytes than it has: dropped, not read
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.peerRenderer()->renderFrame(broken);
    EXPECT_EQ(view.frameCount(), 0u);
}

TEST(MetalVideoViewTest, FirstFrameStartsTheDrawCycleAndSizesAreReported)
{
    vornix::platform::LogCapture logs;
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.show(); // like any view, it draws only while shown
    auto sink = std::make_shared<RecordingSink>();
    view.setEventSink(sink);
    std::vector<QSizeF> sizes;
    view.onVideoSizeChanged = [&](const QSizeF& s) { sizes.push_back(s); };
    std::atomic<int> received{0};
    view.setOnFrameReceived([&](const VideoFramePtr&) { ++received; });
    EXPECT_TRUE(drawn(view).pixel(160, 120) == qRgb(0, 0, 0)) << "no frame: black";
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    EXPECT_EQ(draws(logs), 0) << "nothing is drawn before the first frame";

    view.setSize(QSizeF(kW, kH));
    view.setSize(QSizeF(kW, kH)); // unchanged: no report
    view.setSize(QSizeF(0, 10));  // a zero side: stored, no report
    view.setSize(QSizeF(kW, kH));
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt709, true));
    view.renderFrame(nullptr); // ignored
    EXPECT_TRUE(waitUntil([&] { return draws(logs) >= 1; })) << "a new frame asks for its draw";
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], QSizeF(kW, kH));
    EXPECT_EQ(view.frameCount(), 1u);
    EXPECT_EQ(received.load(), 1);
    ASSERT_EQ(sink->events.size(), 1u);
    const auto* warning = sink->events[0].get<vornix::events::kinds::Warning>();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->component, QStringLiteral("metal"));
    EXPECT_EQ(warning->message, QStringLiteral("First frame: 64x36"));
    EXPECT_TRUE(vornix::test::logged(
        logs, QStringLiteral("[Render] firstFrame format=NV12-videoRange 64x36 matrix=ITU_R_709_2")));

    // A smaller frame before the size report catches up is logged as a mid-stream change.
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt709, true, {}, 32, 18));
    EXPECT_TRUE(vornix::test::logged(
        logs, QStringLiteral("[Webcam] resolution changed mid-stream: 64x36 → 32x18 at frame #2")));
    EXPECT_EQ(sink->events.size(), 1u) << "the first-frame report happens once";
}

// Each new frame is drawn once, and a cursor move is drawn; ticks with nothing new draw nothing.
TEST(MetalVideoViewTest, DrawsOnlyWhenSomethingNewArrives)
{
    vornix::platform::LogCapture logs;
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.show();
    auto cursor = std::make_shared<MovingCursor>();
    view.cursorInterpolator = cursor;
    view.setSize(QSizeF(kW, kH));
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(200, 30, 30)));
    ASSERT_TRUE(waitUntil([&] { return draws(logs) >= 1; }));
    // The barrier: the view's own tick has looked at the cursor several times since.
    const int looked = cursor->looks.load();
    ASSERT_TRUE(waitUntil([&] { return cursor->looks.load() >= looked + 5; }));
    EXPECT_EQ(draws(logs), 1) << "an unchanged picture is not drawn again";

    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(30, 200, 30)));
    ASSERT_TRUE(waitUntil([&] { return draws(logs) >= 2; })) << "a new frame is drawn";
    EXPECT_LE(channelDistance(drawn(view).pixel(100, 100), QColor(30, 200, 30)), 4);

    const int before = draws(logs);
    cursor->x.store(0.25);
    EXPECT_TRUE(waitUntil([&] { return draws(logs) > before; })) << "a cursor move is drawn";
}

TEST(MetalVideoViewTest, OnlyTheNewestFrameIsDrawn)
{
    vornix::platform::LogCapture logs;
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.setSize(QSizeF(kW, kH));
    for (const QColor c : {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)}) {
        view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, c));
    }
    const int before = draws(logs);
    const QImage image = drawn(view);
    EXPECT_LE(channelDistance(image.pixel(160, 120), QColor(30, 30, 200)), 4);
    EXPECT_EQ(draws(logs), before + 1);
    EXPECT_EQ(view.frameCount(), 3u);
    // The same frame is simply drawn again on the next tick.
    EXPECT_LE(channelDistance(drawn(view).pixel(160, 120), QColor(30, 30, 200)), 4);
}

TEST(MetalVideoViewTest, CursorIsDrawnAtItsFractionalPositionUnlessHidden)
{
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.setSize(QSizeF(kW, kH));
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(30, 30, 200)));
    auto cursor = std::make_shared<SquareCursor>();
    view.cursorInterpolator = cursor;
    QImage image = drawn(view);
    EXPECT_LE(channelDistance(image.pixel(163, 123), Qt::white), 2); // anchor (160, 120), 8x8 square
    EXPECT_LE(channelDistance(image.pixel(157, 117), QColor(30, 30, 200)), 4);
    cursor->hidden = true;
    image = drawn(view);
    EXPECT_LE(channelDistance(image.pixel(163, 123), QColor(30, 30, 200)), 4);
}

// What the window shows (its backing store), not a fresh rendering: a new frame repaints only the
// picture, so a new video size has to repaint the bars too.
TEST(MetalVideoViewTest, TheWindowShowsEachNewFrameInItsPlace)
{
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.show();
    const auto shown = [&](QPoint at) {
        return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32).pixel(at);
    };
    const auto shows = [&](QPoint at, const QColor& colour) {
        return waitUntil([&] { return channelDistance(shown(at), colour) <= 4; });
    };
    view.setSize(QSizeF(kW, kH));
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, QColor(200, 30, 30)));
    EXPECT_TRUE(shows({160, 120}, QColor(200, 30, 30)));
    EXPECT_TRUE(shows({20, 120}, QColor(200, 30, 30)));
    EXPECT_TRUE(shows({160, 10}, Qt::black)) << "letterbox";
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, QColor(30, 200, 30)));
    EXPECT_TRUE(shows({160, 120}, QColor(30, 200, 30)));
    EXPECT_TRUE(shows({20, 120}, QColor(30, 200, 30)));
    // A change in one corner: only it is repainted, and it shows; then it goes again.
    const QColor green(30, 200, 30);
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, green, kW, kH, QRect(0, 0, 16, 10)));
    EXPECT_TRUE(shows({20, 40}, QColor(220, 20, 20)));
    EXPECT_LE(channelDistance(shown({240, 165}), green), 4);
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, green));
    EXPECT_TRUE(shows({20, 40}, green));
    // A square video: pillarboxed 240x240 at x = 40; the old picture's sides turn black.
    view.setSize(QSizeF(36, 36));
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, QColor(30, 30, 200), 36, 36));
    EXPECT_TRUE(shows({160, 120}, QColor(30, 30, 200)));
    EXPECT_TRUE(shows({160, 10}, QColor(30, 30, 200)));
    EXPECT_TRUE(shows({20, 120}, Qt::black)) << "pillarbox";
    // A new size of the view: the next frames are made for it.
    view.resize(400, 240);
    view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, QColor(200, 200, 30), 36, 36));
    EXPECT_TRUE(shows({200, 120}, QColor(200, 200, 30)));
    EXPECT_TRUE(shows({70, 120}, Qt::black));
    EXPECT_TRUE(shows({330, 120}, Qt::black));
}

// Runs in a child process with DISPLAY pointing at a private Xvfb (see the test below).
TEST(MetalVideoViewGLChild, DISABLED_OpenGLPathMatchesTheSoftwarePicture)
{
    ASSERT_TRUE(probeOpenGL().available);
    for (const auto& [format, matrix, range] : {std::tuple{VideoPixelFormat::nv12, YCbCrMatrix::bt709, true},
                                                std::tuple{VideoPixelFormat::i420, YCbCrMatrix::bt601, false},
                                                std::tuple{VideoPixelFormat::bgra, YCbCrMatrix::bt601, false}}) {
        for (const bool scaler : {true, false}) {
            for (const auto mode : {VideoFilterMode::crispText, VideoFilterMode::natural}) {
                SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << " scaler " << scaler
                                                << " mode " << static_cast<int>(mode));
                auto frame = makeFrame(format, matrix, range);
                MetalVideoView gl(nullptr, MetalVideoView::Backend::openGL);
                ASSERT_TRUE(drawsWithOpenGL(gl));
                gl.resize(320, 240);
                gl.useMetalFX = scaler;
                gl.filterMode = mode;
                gl.show();
                gl.setSize(QSizeF(kW, kH));
                gl.renderFrame(frame);
                const QImage glImage = drawn(gl);
                expectKnownPicture(glImage, 6);

                MetalVideoView software(nullptr, MetalVideoView::Backend::software);
                software.resize(320, 240);
                software.filterMode = mode;
                software.setSize(QSizeF(kW, kH));
                software.renderFrame(frame);
                const QImage swImage = drawn(software);
                // Away from the quadrant edges both paths agree within a few levels.
                for (int y = 40; y < 200; y += 7) {
                    for (int x = 8; x < 312; x += 9) {
                        if (std::abs(x - 160) < 12 || std::abs(y - 120) < 12) {
                            continue;
                        }
                        EXPECT_LE(channelDistance(glImage.pixel(x, y), QColor(swImage.pixel(x, y))), 6)
                            << "at " << x << "," << y;
                    }
                }
            }
        }
    }
    // The cursor quad lands where the software path puts it.
    MetalVideoView gl(nullptr, MetalVideoView::Backend::openGL);
    gl.resize(320, 240);
    gl.show();
    gl.setSize(QSizeF(kW, kH));
    gl.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(30, 30, 200)));
    gl.cursorInterpolator = std::make_shared<SquareCursor>();
    const QImage image = drawn(gl);
    EXPECT_LE(channelDistance(image.pixel(163, 123), Qt::white), 3);
    EXPECT_LE(channelDistance(image.pixel(157, 117), QColor(30, 30, 200)), 6);
}

TEST(MetalVideoViewTest, OpenGLPathUnderXvfb)
{
    // The child alone runs without leak checking: the software GL driver keeps allocations for the
    // life of the process and is unloaded before the check, so its frames have no name a
    // suppression could match. This process, and every software-path test, keeps the check.
    const QString noLeakCheck =
        QStringLiteral("LSAN_OPTIONS=%1:detect_leaks=0").arg(qEnvironmentVariable("LSAN_OPTIONS"));
    vornix::test::runChildSuiteOnXvfb(
        QStringLiteral("MetalVideoViewGLChild"), 1,
        {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"), noLeakCheck});
}

// Runs in a child process on a private Xvfb (see the test below), on the platform the app uses.
TEST(MetalVideoViewGLProbeChild, DISABLED_TheProbeOnItsOwnThreadGivesTheMainThreadsAnswer)
{
    {
        vornix::media::OpenGLProbeRun run; // nothing asked before it in this process
    }
    const auto settled = vornix::media::settledOpenGLProbe();
    ASSERT_TRUE(settled.has_value());
    EXPECT_TRUE(settled->available);
    EXPECT_TRUE(settled->renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive))
        << qPrintable(settled->renderer);
    // The same renderer as a context of Qt's own, made on the main thread, gets.
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(settled->renderer, QString::fromLatin1(reinterpret_cast<const char*>(name)));
    context.doneCurrent();
    // A view made now takes the settled answer: the software rasteriser counts as none.
    MetalVideoView view(nullptr);
    EXPECT_FALSE(drawsWithOpenGL(view));
}

// Loading the driver for the probe can take seconds on a busy machine, so the app asks it on its
// own thread, through an X connection of its own; what that thread finds is what the main thread
// would have found.
TEST(MetalVideoViewTest, TheOpenGLProbeRunsOffTheMainThread)
{
    const QString noLeakCheck =
        QStringLiteral("LSAN_OPTIONS=%1:detect_leaks=0").arg(qEnvironmentVariable("LSAN_OPTIONS"));
    vornix::test::runChildSuiteOnXvfb(QStringLiteral("MetalVideoViewGLProbeChild"), 1,
                                      {QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1"), noLeakCheck});
}

// The cursor is placed for the moment of the draw on the clock its samples were stamped with, so
// it follows them; on another clock it would sit at a sample from long ago or far ahead. The
// playback runs 40 ms behind: two samples 80 ms apart put it halfway between them.
TEST(MetalVideoViewTest, CursorFollowsItsSamplesOnTheViewsClock)
{
    vornix::platform::ManualClock clock;
    clock.advance(5000.0); // far from any other clock's reading in this process
    MetalVideoView view(nullptr, MetalVideoView::Backend::software, clock);
    view.resize(320, 240);
    view.setSize(QSizeF(kW, kH));
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(30, 30, 200)));
    auto cursor = hostCursor(clock);
    view.cursorInterpolator = cursor;
    // The sender's clock reads 10 s when the first sample is received.
    cursor->apply(vornix::collaboration::CursorPositionPacket{1, 10.0, 0.25f, 0.5f});
    clock.advance(0.08);
    cursor->apply(vornix::collaboration::CursorPositionPacket{2, 10.08, 0.75f, 0.5f});
    EXPECT_EQ(cursorColumn(drawn(view)), 160) << "halfway: 0.5 of 320";
    clock.advance(0.04);
    EXPECT_EQ(cursorColumn(drawn(view)), 240) << "at the newest sample: 0.75 of 320";
}

// The cursor's tick runs on the view's clock: a move shows when the clock moves past a tick.
// Before the first frame no tick runs.
TEST(MetalVideoViewTest, CursorTickRunsOnTheViewsClock)
{
    vornix::platform::LogCapture logs;
    vornix::platform::ManualClock clock;
    MetalVideoView view(nullptr, MetalVideoView::Backend::software, clock);
    view.resize(320, 240);
    view.show();
    auto cursor = std::make_shared<MovingCursor>();
    view.cursorInterpolator = cursor;
    view.setSize(QSizeF(kW, kH));
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    const int idle = cursor->looks.load();
    clock.advance(0.1);
    EXPECT_EQ(cursor->looks.load(), idle) << "no tick before the first frame";
    view.renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt601, true, QColor(200, 30, 30)));
    ASSERT_TRUE(waitUntil([&] { return draws(logs) >= 1; }));
    const int before = draws(logs);
    cursor->x.store(0.25);
    const int looked = cursor->looks.load();
    clock.advance(0.017);
    EXPECT_GT(cursor->looks.load(), looked) << "the tick looked at the cursor";
    EXPECT_GT(draws(logs), before) << "and drew its move";
}

// The software path reuses a picture buffer that still holds an older picture and converts only
// what changed into it: what changed in the pictures between must be brought up to date too. A red
// patch grows, stays, then shrinks from the left; every picture shows exactly the newest frame.
TEST(MetalVideoViewTest, EachPictureShowsTheNewestFrameWhenBuffersAreReused)
{
    MetalVideoView view(nullptr, MetalVideoView::Backend::software);
    view.resize(320, 240);
    view.setSize(QSizeF(kW, kH));
    const QColor blue(30, 30, 200), red(220, 20, 20);
    // Frame points (4, 4), (24, 4) and (50, 30) are drawn at these view points (5x, from y = 30).
    const QPoint a(22, 52), b(122, 52), c(252, 182);
    struct Step {
        QRect patch;
        QColor atA, atB;
    };
    const Step steps[] = {
        {{}, blue, blue},          {{0, 0, 8, 8}, red, blue},   {{0, 0, 32, 8}, red, red},
        {{0, 0, 32, 8}, red, red}, {{16, 0, 16, 8}, blue, red}, {{16, 0, 16, 8}, blue, red},
        {{}, blue, blue},          {{0, 0, 8, 8}, red, blue},
    };
    drawn(view); // the first draw sets the place the next pictures are made for
    int index = 0;
    for (const Step& step : steps) {
        view.renderFrame(makeFrame(VideoPixelFormat::i420, YCbCrMatrix::bt601, true, blue, kW, kH, step.patch));
        const QImage image = drawn(view);
        EXPECT_LE(channelDistance(image.pixel(a), step.atA), 4) << "step " << index;
        EXPECT_LE(channelDistance(image.pixel(b), step.atB), 4) << "step " << index;
        EXPECT_LE(channelDistance(image.pixel(c), blue), 4) << "step " << index;
        ++index;
    }
}

// A frame inside the view's frame callback on a streaming thread while the view goes: the view's
// destruction waits for it, so what the callback reaches (its owner's state) is still there.
TEST(MetalVideoViewTest, AViewThatGoesWaitsForAFrameInsideItsCallback)
{
    // Says when the view's destruction begins: a derived destructor runs before the view's own.
    struct WatchedView final : MetalVideoView {
        explicit WatchedView(std::atomic<bool>& going) : MetalVideoView(nullptr, Backend::software), going(going) {}
        ~WatchedView() override { going = true; }
        std::atomic<bool>& going;
    };
    std::atomic<bool> going{false};
    auto* view = new WatchedView(going);
    const auto renderer = view->renderer(); // the peers' hold on the store outlives the view
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    std::atomic<bool> viewGone{false};
    std::atomic<bool> sawViewGone{false};
    view->setOnFrameReceived([&](const VideoFramePtr&) {
        std::unique_lock guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        sawViewGone = viewGone.load(); // the owner's state, gone with the view without the wait
    });
    std::thread streaming([&] { renderer->renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt709, true)); });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return inside; });
    }
    // Lets the frame go once the view's destruction has begun: from then on the view must wait
    // for it before it is gone.
    std::thread releaser([&] {
        while (!going.load()) {
            std::this_thread::yield();
        }
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    });
    delete view;
    viewGone = true;
    streaming.join();
    releaser.join();
    EXPECT_FALSE(sawViewGone.load()) << "the view went while a frame was inside its callback";
    // Later frames reach no callback.
    renderer->renderFrame(makeFrame(VideoPixelFormat::nv12, YCbCrMatrix::bt709, true));
    EXPECT_TRUE(vornix::test::mainQueueBarrier());
}
