// The background blur's image work on OpenCV, built as the module libVornixBlur.so: only a
// blurred camera picture loads it, and OpenCV with it.
#include "VornixCore/media/webcam/BlurKernel.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <new>
#include <vector>

namespace {

using vornix::media::blur::Box;
using vornix::media::blur::Kernel;
using vornix::media::blur::MutablePixels;
using vornix::media::blur::Pixels;

cv::Mat view(const Pixels& p, int type)
{
    return cv::Mat(p.height, p.width, type, const_cast<std::uint8_t*>(p.data), static_cast<size_t>(p.stride));
}

cv::Mat view(const MutablePixels& p, int type)
{
    return cv::Mat(p.height, p.width, type, p.data, static_cast<size_t>(p.stride));
}

// OpenCV reports bad input by throwing; nothing of that may leave the module.
template <class F>
bool guarded(F&& work)
{
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

class OpenCvKernel final : public Kernel {
public:
    bool stretch(const Pixels& bgra, const MutablePixels& out) override
    {
        return guarded([&] {
            cv::Mat dst = view(out, CV_8UC4);
            cv::resize(view(bgra, CV_8UC4), dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        });
    }

    bool grey(const Pixels& bgra, const MutablePixels& out) override
    {
        return guarded([&] {
            cv::Mat full;
            cv::cvtColor(view(bgra, CV_8UC4), full, cv::COLOR_BGRA2GRAY);
            cv::Mat dst = view(out, CV_8UC1);
            cv::resize(full, dst, dst.size(), 0, 0, cv::INTER_AREA);
        });
    }

    bool blur(const Pixels& bgra, double sigma, const MutablePixels& out) override
    {
        return guarded([&] {
            cv::Mat dst = view(out, CV_8UC4);
            cv::GaussianBlur(view(bgra, CV_8UC4), dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        });
    }

    bool personMask(const Box* face, const MutablePixels& out) override
    {
        return guarded([&] {
            cv::Mat mask = view(out, CV_8UC1);
            const int w = out.width, h = out.height;
            mask.setTo(cv::Scalar(0));
            cv::Point headCentre;
            cv::Size headAxes;
            if (face != nullptr && face->width > 0 && face->height > 0) {
                // The rectangle's centre pixel, rounded down as the caller's rectangles count it.
                headCentre = cv::Point((2 * face->x + face->width - 1) / 2, (2 * face->y + face->height - 1) / 2);
                headAxes = cv::Size(static_cast<int>(face->width * 0.75), static_cast<int>(face->height * 0.95));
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
        });
    }

    bool loadFaceCascade(const char* path) override
    {
        bool loaded = false;
        return guarded([&] { loaded = m_cascade.load(path); }) && loaded;
    }

    bool largestFace(const Pixels& grey, int minSize, Box* face) override
    {
        if (m_cascade.empty()) {
            return false;
        }
        std::vector<cv::Rect> faces;
        const bool ran = guarded(
            [&] { m_cascade.detectMultiScale(view(grey, CV_8UC1), faces, 1.15, 4, 0, cv::Size(minSize, minSize)); });
        if (!ran || faces.empty()) {
            return false;
        }
        const auto largest = std::max_element(faces.begin(), faces.end(),
                                              [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
        *face = Box{largest->x, largest->y, largest->width, largest->height};
        return true;
    }

private:
    cv::CascadeClassifier m_cascade;
};

} // namespace

extern "C" __attribute__((visibility("default"))) Kernel* vornix_blur_kernel_create(int interfaceVersion)
{
    if (interfaceVersion != vornix::media::blur::kKernelInterfaceVersion) {
        return nullptr;
    }
    return new (std::nothrow) OpenCvKernel;
}
