// Webcam capture with a test pattern standing in for the camera through the same path, camera
// choice, and background blur on synthetic frames.
#include "support/TestUtil.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/video/VideoMath.h"
#include "VornixCore/media/webcam/BackgroundBlur.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "support/CountingCameraBackend.h"
#include "support/LogCapture.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>

using namespace vornix::media;
using vornix::platform::UserDefaults;
using vornix::test::waitUntil;

namespace {

// A BGRA frame: a fine black-and-white checkerboard (lots of detail to blur away).
VideoFramePtr checkerboard(int w, int h)
{
    auto frame = VideoFrame::allocate(VideoPixelFormat::bgra, w, h, false);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = frame->mutablePlane(0) + static_cast<std::ptrdiff_t>(y) * frame->stride(0);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = ((x / 6 + y / 6) % 2) ? 255 : 0;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

// Standard deviation of the grey level over a rectangle of a BGRA frame.
double detail(const VideoFrame& f, QRect r)
{
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const double v = f.plane(0)[static_cast<std::ptrdiff_t>(y) * f.stride(0) + 4 * x + 1];
            sum += v;
            sq += v * v;
            ++n;
        }
    }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sq / n - mean * mean));
}

UserDefaults& freshDefaults(const char* name)
{
    auto& d = UserDefaults::suite(QString::fromLatin1(name));
    d.removeAll();
    return d;
}

struct FrameCollector : VideoRenderer {
    std::mutex lock;
    int count = 0;
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::I420;
    std::map<std::pair<int, int>, int> bySize;
    void renderFrame(const PixelBuffer& f) override
    {
        std::lock_guard guard(lock);
        ++count;
        width = f.width;
        height = f.height;
        format = f.format;
        ++bySize[{f.width, f.height}];
    }
    int frames()
    {
        std::lock_guard guard(lock);
        return count;
    }
    int framesOf(QSize size)
    {
        std::lock_guard guard(lock);
        const auto it = bySize.find({size.width(), size.height()});
        return it == bySize.end() ? 0 : it->second;
    }
    QSize size()
    {
        std::lock_guard guard(lock);
        return {width, height};
    }
};

} // namespace

TEST(BackgroundBlurTest, BlursTheBackgroundAndKeepsTheFace)
{
    ASSERT_TRUE(gst::initialize());
    vornix::platform::LogCapture logs;
    // The face finder works on a half-size image; report a face left of centre there, which is
    // (200, 120) 120 x 120 in the picture.
    BackgroundBlur blur({}, [](const std::vector<std::uint8_t>&, int w, int h) -> std::optional<QRect> {
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 270);
        return QRect(100, 60, 60, 60);
    });
    const auto input = checkerboard(1280, 720);
    const auto out = blur.apply(*input);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 960);
    EXPECT_EQ(out->height(), 540);
    EXPECT_EQ(out->format(), VideoPixelFormat::bgra);
    // The image work came from the app's own module, found beside its core library.
    EXPECT_TRUE(logs.contains(QStringLiteral("[Webcam] Background blur module loaded from ")
                              + BackgroundBlur::defaultModulePath()))
        << logs.dump().toStdString();

    // The same input scaled without blur, for comparison.
    const QRect face(230, 150, 60, 60);  // inside the face rectangle
    const QRect corner(850, 20, 80, 80); // far from the person
    const auto scaledInput = [&] {
        BackgroundBlur noBlur({}, [](auto&, int, int) { return std::nullopt; });
        noBlur.blurRadius = 0.01;
        return noBlur.apply(*input);
    }();
    ASSERT_TRUE(scaledInput);
    EXPECT_GT(detail(*scaledInput, corner), 80.0);
    EXPECT_LT(detail(*out, corner), 10.0) << "the background is blurred";
    EXPECT_NEAR(detail(*out, face), detail(*scaledInput, face), 2.0) << "the face keeps its detail";
    // Inside the face the pixels are the sharp ones.
    for (int y = face.top(); y <= face.bottom(); y += 7) {
        for (int x = face.left(); x <= face.right(); x += 7) {
            const auto i = static_cast<std::ptrdiff_t>(y) * out->stride(0) + 4 * x;
            EXPECT_NEAR(out->plane(0)[i + 1], scaledInput->plane(0)[i + 1], 2) << x << "," << y;
        }
    }
}

// The image work comes from a module loaded on the first frame. One that cannot be used gives no
// picture (the camera's goes on unblurred), says why once, and crashes nothing.
TEST(BackgroundBlurTest, AModuleThatCannotBeUsedGivesNoPictureAndSaysWhyOnce)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString text = scratch.filePath(QStringLiteral("libVornixBlur.so"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }
    const QString core = QFileInfo(BackgroundBlur::defaultModulePath()).path() + QStringLiteral("/libVornixCore.so");
    ASSERT_TRUE(QFile::exists(core));
    struct Case {
        const char* name;
        QString path;
        QString why;
    };
    const Case cases[] = {
        {"missing", scratch.filePath(QStringLiteral("gone.so")), QStringLiteral("No such file or directory")},
        {"not a shared library", text, QStringLiteral("libVornixBlur.so: ")},
        {"a library without the entry point", core, QStringLiteral("is not the blur's module")},
    };
    const QString unavailable =
        QStringLiteral("[Webcam] Background blur is unavailable, the camera picture stays unblurred: ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vornix::platform::LogCapture logs;
        BackgroundBlur blur(c.path);
        const auto input = checkerboard(1280, 720);
        EXPECT_FALSE(blur.apply(*input));
        EXPECT_FALSE(blur.apply(*input));
        EXPECT_EQ(logs.count(unavailable), 1) << logs.dump().toStdString();
        EXPECT_TRUE(logs.contains(c.why)) << logs.dump().toStdString();
    }
}

TEST(BackgroundBlurTest, WithoutAFaceTheCentreStaysSharpAndAnyAspectIsStretched)
{
    BackgroundBlur blur({}, [](auto&, int, int) { return std::nullopt; });
    const auto out = blur.apply(*checkerboard(640, 480)); // 4:3 in, 16:9 out
    ASSERT_TRUE(out);
    EXPECT_EQ(QSize(out->width(), out->height()), QSize(960, 540));
    EXPECT_GT(detail(*out, QRect(460, 200, 40, 40)), 60.0) << "centre kept";
    EXPECT_LT(detail(*out, QRect(10, 10, 80, 80)), 10.0) << "corner blurred";

    const auto mask = BackgroundBlur::personMask(QRect(400, 100, 160, 160));
    ASSERT_EQ(mask.size(), 960u * 540u);
    EXPECT_EQ(mask[180 * 960 + 480], 255);
    EXPECT_EQ(mask[5 * 960 + 5], 0);
    EXPECT_EQ(mask[5 * 960 + 950], 0);
}

TEST(WebcamTest, AuthorisationFollowsTheDeviceNode)
{
    EXPECT_EQ(authorizationForOpenError(0), CameraAuthorization::authorized);
    EXPECT_EQ(authorizationForOpenError(EACCES), CameraAuthorization::denied);
    EXPECT_EQ(authorizationForOpenError(EPERM), CameraAuthorization::denied);
    EXPECT_EQ(authorizationForOpenError(EBUSY), CameraAuthorization::authorized);
}

TEST(WebcamTest, TestCameraFeedsTheTrackEndToEnd)
{
    ASSERT_TRUE(gst::initialize());
    auto backend = std::make_shared<vornix::test::CountingCameraBackend>(2);
    auto& defaults = freshDefaults("webcam-test-flow");
    WebcamManager webcam(backend, &defaults);
    EXPECT_FALSE(webcam.isBlurEnabled());
    auto track = webcam.createWebcamTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->trackId(), QStringLiteral("webcam0"));
    EXPECT_EQ(webcam.webcamTrack(), track);
    ASSERT_TRUE(webcam.currentDevice());
    EXPECT_EQ(webcam.currentDevice()->uniqueID, QStringLiteral("test:0"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("webcam.lastCameraID"))) << "set-up does not store the choice";

    auto collector = std::make_shared<FrameCollector>();
    track->addRenderer(collector);

    EXPECT_FALSE(webcam.isActive());
    webcam.start();
    webcam.start(); // a second start is a no-op
    EXPECT_TRUE(webcam.isActive());
    ASSERT_TRUE(waitUntil([&] { return collector->frames() >= 3; }, 10000));
    EXPECT_EQ(collector->size(), QSize(1280, 720));
    EXPECT_EQ(collector->format, PixelFormat::BGRA);

    // Blur: frames become 960x540 from the next one on, and the choice is stored.
    EXPECT_TRUE(webcam.toggleBlur());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("webcam.blurEnabled")));
    EXPECT_TRUE(waitUntil([&] { return collector->size() == QSize(960, 540); }, 10000));
    EXPECT_FALSE(webcam.toggleBlur());
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("webcam.blurEnabled")));
    EXPECT_TRUE(waitUntil([&] { return collector->size() == QSize(1280, 720); }, 10000));

    webcam.stop();
    EXPECT_FALSE(webcam.isActive());
    EXPECT_TRUE(waitUntil([&] { return !backend->sourcePlaying(); }, 10000)) << "the camera still plays";
    const int fullSizeAfterStop = collector->framesOf(QSize(1280, 720));
    // Started again with blur on, every frame is 960x540: once one is here, a frame of the stopped
    // capture would have come before it.
    const int blurredBefore = collector->framesOf(QSize(960, 540));
    EXPECT_TRUE(webcam.toggleBlur());
    webcam.start();
    ASSERT_TRUE(waitUntil([&] { return collector->framesOf(QSize(960, 540)) > blurredBefore; }, 10000));
    EXPECT_LE(collector->framesOf(QSize(1280, 720)), fullSizeAfterStop + 1); // one may have been on its way
    EXPECT_FALSE(webcam.toggleBlur());
    webcam.stop();
    EXPECT_TRUE(waitUntil([&] { return !backend->sourcePlaying(); }, 10000));

    webcam.teardown();
    EXPECT_FALSE(webcam.webcamTrack());
    EXPECT_FALSE(webcam.isActive());
    EXPECT_FALSE(webcam.isBlurEnabled());
    EXPECT_EQ(backend->liveSources(), 0) << "the camera is released";
}

TEST(WebcamTest, CameraChoiceIsRememberedAndTheOldCaptureIsReleasedFirst)
{
    auto backend = std::make_shared<vornix::test::CountingCameraBackend>(2);
    auto& defaults = freshDefaults("webcam-test-choice");
    defaults.setString(QStringLiteral("webcam.lastCameraID"), QStringLiteral("gone:7"));
    WebcamManager webcam(backend, &defaults);
    ASSERT_TRUE(webcam.createWebcamTrack());
    EXPECT_EQ(webcam.currentDevice()->uniqueID, QStringLiteral("test:0")) << "a stale id falls back to the default";
    EXPECT_EQ(defaults.stringValue(QStringLiteral("webcam.lastCameraID")), QStringLiteral("gone:7"));

    webcam.start();
    auto collector = std::make_shared<FrameCollector>();
    webcam.webcamTrack()->addRenderer(collector);
    ASSERT_TRUE(waitUntil([&] { return collector->frames() > 0; }, 10000));

    const auto cameras = webcam.availableCameras();
    ASSERT_EQ(cameras.size(), 2u);
    webcam.switchCamera(cameras[1]);
    // The switch is done on the capture queue; the choice is stored once the new camera is in.
    ASSERT_TRUE(waitUntil(
        [&] { return defaults.stringValue(QStringLiteral("webcam.lastCameraID")) == QStringLiteral("test:1"); },
        10000));
    EXPECT_EQ(webcam.currentDevice()->uniqueID, QStringLiteral("test:1"));
    const int before = collector->frames();
    EXPECT_TRUE(waitUntil([&] { return collector->frames() > before + 2; }, 10000)) << "frames continue after a switch";

    // A new track (a new call) stops and releases the running capture before opening the camera again.
    auto second = webcam.createWebcamTrack();
    ASSERT_TRUE(second);
    EXPECT_EQ(webcam.currentDevice()->uniqueID, QStringLiteral("test:1")) << "the remembered camera is used";
    EXPECT_FALSE(webcam.isActive());
    EXPECT_EQ(backend->maxLiveSources(), 1) << "never two captures of the camera at once";
    webcam.teardown();
}

TEST(WebcamTest, DeniedOrMissingCamera)
{
    auto& defaults = freshDefaults("webcam-test-missing");
    auto denied = std::make_shared<TestPatternCameraBackend>(1);
    denied->status = CameraAuthorization::denied;
    WebcamManager refused(denied, &defaults);
    EXPECT_FALSE(refused.createWebcamTrack());
    EXPECT_FALSE(refused.webcamTrack());

    WebcamManager none(std::make_shared<TestPatternCameraBackend>(0), &defaults);
    auto track = none.createWebcamTrack();
    EXPECT_TRUE(track) << "the track exists even without a camera";
    none.start();
    EXPECT_FALSE(none.isActive()) << "no session: start does nothing";
    EXPECT_FALSE(none.currentDevice());
}
