#pragma once
// The test-pattern camera, counting the sources it made that are still alive, as a real camera,
// which only one capture may hold at a time, would notice.
#include "VornixCore/media/webcam/CameraBackend.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <vector>

namespace vornix::test {

class CountingCameraBackend final : public media::CameraBackend {
public:
    explicit CountingCameraBackend(int cameraCount = 1, int width = 1280, int height = 720)
        : m_cameras(cameraCount, width, height)
    {
    }

    std::vector<media::CameraInfo> availableCameras() override { return m_cameras.availableCameras(); }
    media::CameraAuthorization authorizationStatus() override { return m_cameras.authorizationStatus(); }
    GstElement* makeSource(const media::CameraInfo& camera) override
    {
        GstElement* source = m_cameras.makeSource(camera);
        if (source == nullptr) {
            return nullptr;
        }
        const int now = ++m_counts->live;
        int seen = m_counts->most.load();
        while (now > seen && !m_counts->most.compare_exchange_weak(seen, now)) {
        }
        g_object_weak_ref(
            G_OBJECT(source),
            [](gpointer data, GObject*) {
                auto* held = static_cast<std::shared_ptr<Counts>*>(data);
                --(*held)->live;
                delete held;
            },
            new std::shared_ptr<Counts>(m_counts));
        return source;
    }

    // Sources made that are still alive, and the most alive at once.
    int liveSources() const { return m_counts->live.load(); }
    int maxLiveSources() const { return m_counts->most.load(); }

private:
    struct Counts {
        std::atomic<int> live{0};
        std::atomic<int> most{0};
    };
    media::TestPatternCameraBackend m_cameras;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

} // namespace vornix::test
