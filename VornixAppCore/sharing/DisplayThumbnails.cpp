/*
 * Builds a reusable camera that grabs the requested monitors and shrinks each picture to a
 * thumbnail. camera() does the one-time work: it obtains a grabber, tells it which windows to
 * leave out and fixes the list of shots. The function it returns keeps both and repeats just the
 * grabbing and scaling. If preparation fails, the caller still gets a camera that can be fired,
 * and it yields an empty map.
 */
#include "VornixAppCore/sharing/DisplayThumbnails.h"

#include <algorithm>
#include <memory>
#include <set>

namespace vornix::sharing::DisplayThumbnails {

QSize shotSize(int pixelWidth, int width, int height)
{
    // 480 wide for a 1920 × 1080 display gives 480 * 1080 / 1920 = 270. The product is taken in 64
    // bits so that it cannot overflow an int before the division.
    const int h = width > 0 ? static_cast<int>(static_cast<long long>(pixelWidth) * height / width) : 0;
    return QSize(pixelWidth, std::max(h, 1));
}

Camera camera(const std::vector<uint32_t>& displayIDs, int pixelWidth, const platform::ScreenGrabberFactory& grabbers,
              const QString& ownApplicationId)
{
    const Camera none{[] { return Images{}; }};
    if (displayIDs.empty() || pixelWidth < 1 || !grabbers) {
        return none;
    }
    QString error;
    std::shared_ptr<platform::ScreenGrabber> grabber = grabbers(&error);
    if (!grabber) {
        return none;
    }
    const auto windows = grabber->windows();
    if (!windows) {
        return none; // without the window list our own windows could not be left out
    }
    std::set<uint32_t> own;
    for (const auto& w : *windows) {
        if (w.applicationId.compare(ownApplicationId, Qt::CaseInsensitive) == 0
            || w.wmClass.compare(ownApplicationId, Qt::CaseInsensitive) == 0
            || w.wmInstance.compare(ownApplicationId, Qt::CaseInsensitive) == 0) {
            own.insert(w.id);
            own.insert(w.frameId);
        }
    }
    grabber->setExcludedWindows(own);

    struct Shot {
        uint32_t id;
        platform::MonitorInfo monitor;
        QSize size;
    };
    std::vector<Shot> shots;
    // Duplicate ids collapse here, and ids without a current monitor simply get no shot.
    const std::set<uint32_t> wanted(displayIDs.begin(), displayIDs.end());
    for (const auto& monitor : grabber->monitors()) {
        if (wanted.count(monitor.id) && monitor.width > 0) {
            shots.push_back({monitor.id, monitor, shotSize(pixelWidth, monitor.width, monitor.height)});
        }
    }
    if (shots.empty()) {
        return none;
    }
    // The monitor positions were copied above, so a changed arrangement needs a new camera.
    // Sharing the grabber keeps it alive for as long as any copy of the camera exists.
    return Camera{[grabber, shots] {
        Images images;
        for (const auto& shot : shots) {
            const auto& m = shot.monitor;
            auto result = grabber->grab(m.x, m.y, m.width, m.height);
            if (result.status != platform::GrabResult::Status::ok || !result.image.data) {
                continue; // tried again at the next firing
            }
            // This wraps the grabbed pixels without copying them, so result has to stay alive
            // until the scaling is done.
            const QImage full(result.image.data, result.image.width, result.image.height, result.image.stride,
                              QImage::Format_RGB32);
            images[shot.id] = full.scaled(shot.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return images;
    }};
}

} // namespace vornix::sharing::DisplayThumbnails
