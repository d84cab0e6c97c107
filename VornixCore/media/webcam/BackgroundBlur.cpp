#include "VornixCore/media/webcam/BackgroundBlur.h"
#include "Platform/Log.h"

#include "VornixCore/media/video/VideoMath.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QFile>

#include <cstring>
#include <mutex>

namespace vornix::media {

namespace {

constexpr int kDetectEvery = 3;     // frames between face searches
constexpr int kKeepFaceFrames = 15; // a lost face is kept this many frames (no flicker)

const char* const kCascadePaths[] = {
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
    "/usr/share/opencv/haarcascades/haarcascade_frontalface_default.xml",
};

cv::Mat maskFor(std::optional<QRect> face)
{
    const int w = BackgroundBlur::kTargetWidth, h = BackgroundBlur::kTargetHeight;
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    cv::Point headCentre;
    cv::Size headAxes;
    if (face && face->width() > 0 && face->height() > 0) {
        headCentre = cv::Point(face->center().x(), face->center().y());
        headAxes = cv::Size(static_cast<int>(face->width() * 0.75), static_cast<int>(face->height() * 0.95));
    } else {
        // The usual framing: a head a little above the middle, shoulders to the bottom edge.
        headCentre = cv::Point(w / 2, static_cast<int>(h * 0.40));
        headAxes = cv::Size(static_cast<int>(w * 0.11), static_cast<int>(h * 0.25));
    }
    cv::ellipse(mask, headCentre, headAxes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    // Neck and shoulders: a wide ellipse starting under the chin and running off the bottom.
    const int chin = headCentre.y + headAxes.height;
    const cv::Point torsoCentre(headCentre.x, chin + static_cast<int>(headAxes.height * 1.6));
    const cv::Size torsoAxes(static_cast<int>(headAxes.width * 2.6), static_cast<int>(headAxes.height * 1.9));
    cv::ellipse(mask, torsoCentre, torsoAxes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Point(headCentre.x - headAxes.width / 2, headCentre.y),
                  cv::Point(headCentre.x + headAxes.width / 2, torsoCentre.y), cv::Scalar(255), cv::FILLED);
    // Feather the edge so the cut-out does not look pasted on.
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 12.0);
    return mask;
}

} // namespace

struct BackgroundBlur::Impl {
    std::once_flag cascadeOnce;
    cv::CascadeClassifier cascade;
    bool cascadeLoaded = false;
};

BackgroundBlur::BackgroundBlur() : m_impl(std::make_unique<Impl>())
{
    m_locator = [impl = m_impl.get()](const std::vector<std::uint8_t>& grey, int width,
                                      int height) -> std::optional<QRect> {
        std::call_once(impl->cascadeOnce, [impl] {
            for (const char* path : kCascadePaths) {
                if (QFile::exists(QString::fromLatin1(path)) && impl->cascade.load(path)) {
                    impl->cascadeLoaded = true;
                    break;
                }
            }
            if (!impl->cascadeLoaded) {
                platform::Log::print(
                    QStringLiteral("[Webcam] Face cascade not installed; blur keeps the centre of the picture"));
            }
        });
        if (!impl->cascadeLoaded) {
            return std::nullopt;
        }
        cv::Mat image(height, width, CV_8UC1, const_cast<std::uint8_t*>(grey.data()));
        std::vector<cv::Rect> faces;
        impl->cascade.detectMultiScale(image, faces, 1.15, 4, 0, cv::Size(width / 16, width / 16));
        if (faces.empty()) {
            return std::nullopt;
        }
        const auto largest = std::max_element(faces.begin(), faces.end(),
                                              [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
        return QRect(largest->x, largest->y, largest->width, largest->height);
    };
}

BackgroundBlur::~BackgroundBlur() = default;

void BackgroundBlur::setFaceLocator(FaceLocator locator)
{
    m_locator = std::move(locator);
}

std::vector<std::uint8_t> BackgroundBlur::personMask(std::optional<QRect> face)
{
    const cv::Mat mask = maskFor(face);
    return std::vector<std::uint8_t>(mask.datastart, mask.dataend);
}

VideoFramePtr BackgroundBlur::apply(const VideoFrame& frame)
{
    if (frame.width() <= 0 || frame.height() <= 0) {
        return nullptr;
    }
    // Working copy: BGRA at 960x540 (stretched, as the send size is 16:9 too).
    cv::Mat input;
    if (frame.format() == VideoPixelFormat::bgra) {
        input = cv::Mat(frame.height(), frame.width(), CV_8UC4, const_cast<std::uint8_t*>(frame.plane(0)),
                        static_cast<size_t>(frame.stride(0)));
    } else {
        input = cv::Mat(frame.height(), frame.width(), CV_8UC4);
        convertToBGRA(frame, input.data, static_cast<int>(input.step));
    }
    cv::Mat scaled;
    cv::resize(input, scaled, cv::Size(kTargetWidth, kTargetHeight), 0, 0, cv::INTER_LINEAR);

    if (m_framesSinceDetect++ % kDetectEvery == 0) {
        // Search a quarter-size grey copy: plenty for a face, and four times cheaper.
        cv::Mat grey, small;
        cv::cvtColor(scaled, grey, cv::COLOR_BGRA2GRAY);
        cv::resize(grey, small, cv::Size(kTargetWidth / 2, kTargetHeight / 2), 0, 0, cv::INTER_AREA);
        std::vector<std::uint8_t> bytes(small.total());
        for (int y = 0; y < small.rows; ++y) {
            std::memcpy(bytes.data() + static_cast<size_t>(y) * small.cols, small.ptr(y),
                        static_cast<size_t>(small.cols));
        }
        const auto found = m_locator ? m_locator(bytes, small.cols, small.rows) : std::nullopt;
        if (found) {
            m_face = QRect(found->x() * 2, found->y() * 2, found->width() * 2, found->height() * 2);
            m_framesWithoutFace = 0;
        } else if (++m_framesWithoutFace > kKeepFaceFrames / kDetectEvery) {
            m_face.reset();
        }
    }

    cv::Mat blurred;
    cv::GaussianBlur(scaled, blurred, cv::Size(0, 0), blurRadius, blurRadius, cv::BORDER_REPLICATE);
    const cv::Mat mask = maskFor(m_face);

    auto out = VideoFrame::allocate(VideoPixelFormat::bgra, kTargetWidth, kTargetHeight, false);
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < kTargetHeight; ++y) {
        const std::uint8_t* sharp = scaled.ptr(y);
        const std::uint8_t* soft = blurred.ptr(y);
        const std::uint8_t* m = mask.ptr(y);
        std::uint8_t* dst = out->mutablePlane(0) + static_cast<std::ptrdiff_t>(y) * out->stride(0);
        for (int x = 0; x < kTargetWidth; ++x) {
            const int a = m[x];
            for (int c = 0; c < 3; ++c) {
                dst[4 * x + c] =
                    static_cast<std::uint8_t>((sharp[4 * x + c] * a + soft[4 * x + c] * (255 - a) + 127) / 255);
            }
            dst[4 * x + 3] = 255;
        }
    }
    return out;
}

} // namespace vornix::media
