/*
 * Keeps a person sharp over a blurred background by running each frame through image routines
 * loaded from a separate module. A frame is converted to BGRA if needed, stretched to the working
 * size, searched for a face every few frames, blurred, and then mixed with its sharp copy through
 * a person mask. The module and the face cascade are each loaded once per object, on first need.
 * Working images and face tracking live in the object without a lock, so apply calls on one object
 * must not overlap.
 */
#include "VornixCore/media/webcam/BackgroundBlur.h"

#include "Platform/LoadableModule.h"
#include "Platform/Log.h"
#include "VornixCore/media/video/VideoMath.h"
#include "VornixCore/media/webcam/BlurKernel.h"

#include <QFile>

#include <cstring>
#include <mutex>

namespace vornix::media {

namespace {

constexpr int kDetectEvery = 3;     // frames between face searches
constexpr int kKeepFaceFrames = 15; // a lost face is kept this many frames (no flicker)
constexpr int kWidth = BackgroundBlur::kTargetWidth;
constexpr int kHeight = BackgroundBlur::kTargetHeight;

const char* const kCascadePaths[] = {
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
    "/usr/share/opencv/haarcascades/haarcascade_frontalface_default.xml",
};

// An address inside this library, to find the folder it was loaded from.
const char kWhereThisLibraryIs = 0;

struct Loaded {
    std::unique_ptr<blur::Kernel> kernel;
    QString error; // why there is none
};

// Fails in three stages, each with its own message: the library does not open, it lacks the entry
// point, or the entry point returns null for this interface version. On success the error is
// empty.
Loaded loadKernel(const QString& path)
{
    QString error;
    const auto module = platform::LoadableModule::open(path, &error);
    if (!module) {
        return {nullptr, error};
    }
    const auto entry = reinterpret_cast<blur::KernelEntry>(module->symbol(blur::kKernelEntryPoint, &error));
    if (entry == nullptr) {
        return {nullptr, path + QStringLiteral(" is not the blur's module (") + error + QStringLiteral(")")};
    }
    std::unique_ptr<blur::Kernel> kernel(entry(blur::kKernelInterfaceVersion));
    if (!kernel) {
        return {nullptr, path + QStringLiteral(" was built for another version of the app")};
    }
    return {std::move(kernel), {}};
}

// Sizes the vector for tightly packed rows and returns a view into it. The view is valid only
// until that vector is resized again; repeated calls with the same size keep the same storage.
blur::MutablePixels pixelsOf(std::vector<std::uint8_t>& bytes, int width, int height, int bytesPerPixel)
{
    bytes.resize(static_cast<size_t>(width) * height * bytesPerPixel);
    return {bytes.data(), width, height, width * bytesPerPixel};
}

blur::Pixels readOnly(const blur::MutablePixels& p)
{
    return {p.data, p.width, p.height, p.stride};
}

} // namespace

struct BackgroundBlur::Impl {
    QString modulePath;
    std::once_flag loadOnce;
    std::unique_ptr<blur::Kernel> kernel;
    std::once_flag cascadeOnce;
    bool cascadeLoaded = false;
    // Working images, kept between frames.
    std::vector<std::uint8_t> input, scaled, blurred, mask, grey;

    // Loads the module on first use; null (said once) without it.
    blur::Kernel* kernelOnce()
    {
        // A failed load is remembered too: later calls return null without trying or logging
        // again.
        std::call_once(loadOnce, [this] {
            Loaded loaded = loadKernel(modulePath);
            kernel = std::move(loaded.kernel);
            if (kernel) {
                platform::Log::print(QStringLiteral("[Webcam] Background blur module loaded from ") + modulePath);
            } else {
                platform::Log::print(QStringLiteral("[Webcam] Background blur is unavailable, the camera picture "
                                                    "stays unblurred: ")
                                     + loaded.error);
            }
        });
        return kernel.get();
    }
};

QString BackgroundBlur::defaultModulePath()
{
    return platform::LoadableModule::folderOf(&kWhereThisLibraryIs) + QStringLiteral("/libVornixBlur.so");
}

BackgroundBlur::BackgroundBlur(QString modulePath, FaceLocator locator)
    : m_impl(std::make_unique<Impl>())
    , m_locator(std::move(locator))
{
    m_impl->modulePath = modulePath.isEmpty() ? defaultModulePath() : std::move(modulePath);
    if (m_locator) {
        return;
    }
    // The default locator captures the Impl pointer, whose address stays fixed for the object's
    // life. It loads the cascade only when a search is first made, so a caller's own locator never
    // needs the cascade files.
    m_locator = [impl = m_impl.get()](const std::vector<std::uint8_t>& grey, int width,
                                      int height) -> std::optional<QRect> {
        blur::Kernel* kernel = impl->kernelOnce();
        if (kernel == nullptr) {
            return std::nullopt;
        }
        std::call_once(impl->cascadeOnce, [impl, kernel] {
            for (const char* path : kCascadePaths) {
                // A file that exists but does not load is passed over for the next path.
                if (QFile::exists(QString::fromLatin1(path)) && kernel->loadFaceCascade(path)) {
                    impl->cascadeLoaded = true;
                    break;
                }
            }
            if (!impl->cascadeLoaded) {
                platform::Log::print(
                    QStringLiteral("[Webcam] Face cascade not installed; blur keeps the centre of the picture"));
            }
        });
        blur::Box face;
        if (!impl->cascadeLoaded || !kernel->largestFace({grey.data(), width, height, width}, width / 16, &face)) {
            return std::nullopt;
        }
        return QRect(face.x, face.y, face.width, face.height);
    };
}

BackgroundBlur::~BackgroundBlur() = default;

std::vector<std::uint8_t> BackgroundBlur::personMask(std::optional<QRect> face)
{
    // Loads the module afresh on each call, as there is no object to keep it in.
    Loaded loaded = loadKernel(defaultModulePath());
    std::vector<std::uint8_t> mask;
    if (!loaded.kernel) {
        return mask;
    }
    const blur::Box box = face ? blur::Box{face->x(), face->y(), face->width(), face->height()} : blur::Box{};
    if (!loaded.kernel->personMask(face ? &box : nullptr, pixelsOf(mask, kWidth, kHeight, 1))) {
        // pixelsOf has already sized the mask, so a failure must empty it for callers to tell it
        // from a real one.
        mask.clear();
    }
    return mask;
}

// Any failing step returns null, never a partly processed picture.
VideoFramePtr BackgroundBlur::apply(const VideoFrame& frame)
{
    if (frame.width() <= 0 || frame.height() <= 0) {
        return nullptr;
    }
    blur::Kernel* kernel = m_impl->kernelOnce();
    if (kernel == nullptr) {
        return nullptr;
    }
    Impl& work = *m_impl;
    // Working copy: BGRA at 960x540 (stretched, as the send size is 16:9 too).
    blur::Pixels input{frame.plane(0), frame.width(), frame.height(), frame.stride(0)};
    if (frame.format() != VideoPixelFormat::bgra) {
        const blur::MutablePixels converted = pixelsOf(work.input, frame.width(), frame.height(), 4);
        convertToBGRA(frame, converted.data, converted.stride);
        input = readOnly(converted);
    }
    const blur::MutablePixels scaled = pixelsOf(work.scaled, kWidth, kHeight, 4);
    if (!kernel->stretch(input, scaled)) {
        return nullptr;
    }

    // The counter starts at 0, so the first frame is searched, then the fourth and the seventh.
    // Frames in between reuse m_face.
    if (m_framesSinceDetect++ % kDetectEvery == 0) {
        // Search a quarter-size grey copy: plenty for a face, and four times cheaper.
        const blur::MutablePixels small = pixelsOf(work.grey, kWidth / 2, kHeight / 2, 1);
        const auto found = kernel->grey(readOnly(scaled), small) && m_locator
                               ? m_locator(work.grey, small.width, small.height)
                               : std::nullopt;
        if (found) {
            // The search ran at half width and half height, so a face at (100, 40) sized 60x60
            // becomes (200, 80) sized 120x120.
            m_face = QRect(found->x() * 2, found->y() * 2, found->width() * 2, found->height() * 2);
            m_framesWithoutFace = 0;
        } else if (++m_framesWithoutFace > kKeepFaceFrames / kDetectEvery) {
            m_face.reset();
        }
    }

    const blur::MutablePixels blurred = pixelsOf(work.blurred, kWidth, kHeight, 4);
    const blur::MutablePixels mask = pixelsOf(work.mask, kWidth, kHeight, 1);
    const blur::Box face =
        m_face ? blur::Box{m_face->x(), m_face->y(), m_face->width(), m_face->height()} : blur::Box{};
    // Both steps finish before an output frame is allocated; a null box asks for the silhouette
    // used without a face.
    if (!kernel->blur(readOnly(scaled), blurRadius, blurred) || !kernel->personMask(m_face ? &face : nullptr, mask)) {
        return nullptr;
    }

    // The result is a new frame rather than a reused buffer because the caller may still hold it
    // when the next call overwrites the working images.
    auto out = VideoFrame::allocate(VideoPixelFormat::bgra, kWidth, kHeight, false);
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* sharp = scaled.data + static_cast<std::ptrdiff_t>(y) * scaled.stride;
        const std::uint8_t* soft = blurred.data + static_cast<std::ptrdiff_t>(y) * blurred.stride;
        const std::uint8_t* m = mask.data + static_cast<std::ptrdiff_t>(y) * mask.stride;
        std::uint8_t* dst = out->mutablePlane(0) + static_cast<std::ptrdiff_t>(y) * out->stride(0);
        for (int x = 0; x < kWidth; ++x) {
            const int a = m[x];
            for (int c = 0; c < 3; ++c) {
                // Mask 255 gives exactly the sharp byte and 0 exactly the soft one; adding 127
                // rounds to nearest. Sharp 200 and soft 100 at mask 128 give (25600 + 12700 + 127)
                // / 255 = 150.
                dst[4 * x + c] =
                    static_cast<std::uint8_t>((sharp[4 * x + c] * a + soft[4 * x + c] * (255 - a) + 127) / 255);
            }
            dst[4 * x + 3] = 255;
        }
    }
    return out;
}

} // namespace vornix::media
