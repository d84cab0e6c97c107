#pragma once
// Background blur without a segmentation model: the person is approximated from the face (a
// head ellipse and the shoulders below it, feathered), found with the stock frontal-face
// cascade; without a face a centred head-and-shoulders silhouette is kept sharp. Everything else
// is replaced with a Gaussian-blurred copy. Works on a 960x540 image.
//
// The image work is done by the blur's module (BlurKernel.h), loaded on the first frame. Without
// it the blur says so once in the log and gives nothing: the caller keeps the picture unblurred.
#include "VornixCore/media/video/VideoFrame.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::media {

class BackgroundBlur {
public:
    static constexpr int kTargetWidth = 960;
    static constexpr int kTargetHeight = 540;

    // Finds the face in an 8-bit grey image (rows of `width` bytes); none when there is none.
    using FaceLocator =
        std::function<std::optional<QRect>(const std::vector<std::uint8_t>& grey, int width, int height)>;

    // `modulePath` is where the image work is loaded from (empty: the app's own module, beside
    // its core library); `locator` finds the face (none: the frontal-face cascade when installed).
    explicit BackgroundBlur(QString modulePath = {}, FaceLocator locator = {});
    ~BackgroundBlur();

    // Where the app's own module is: beside the library holding this code (build or install tree).
    static QString defaultModulePath();

    double blurRadius = 20.0; // Gaussian sigma, in pixels of the working image

    // A new 960x540 BGRA frame with the background blurred, or null when the input cannot be used
    // or the module is missing. The input is stretched to 960x540 whatever its aspect.
    VideoFramePtr apply(const VideoFrame& frame);

    // The person mask for a 960x540 image (0 background .. 255 person), from a face rectangle in
    // that image's coordinates, or the default silhouette without one; empty without the module.
    // For tests and diagnostics.
    static std::vector<std::uint8_t> personMask(std::optional<QRect> face);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    FaceLocator m_locator;
    std::optional<QRect> m_face; // the face used for the last frame (960x540 coordinates)
    int m_framesSinceDetect = 0;
    int m_framesWithoutFace = 0;
};

} // namespace vornix::media
