#pragma once
// The test-pattern camera, counting the sources it made that are still alive, as a real camera,
// which only one capture may hold at a time, would notice, and telling whether one of them plays
// (the camera is open and delivering).
#include "VornixCore/media/webcam/CameraBackend.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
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
        {
            std::lock_guard lock(m_counts->madeLock);
            auto& made = m_counts->made.emplace_back(std::make_unique<GWeakRef>());
            g_weak_ref_init(made.get(), source);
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
    // Whether a source made and still alive is playing now.
    bool sourcePlaying() const
    {
        std::lock_guard lock(m_counts->madeLock);
        for (const auto& made : m_counts->made) {
            auto* source = static_cast<GstElement*>(g_weak_ref_get(made.get()));
            if (source == nullptr) {
                continue;
            }
            GstState state = GST_STATE_NULL;
            gst_element_get_state(source, &state, nullptr, 0);
            gst_object_unref(source);
            if (state == GST_STATE_PLAYING) {
                return true;
            }
        }
        return false;
    }

private:
    struct Counts {
        std::atomic<int> live{0};
        std::atomic<int> most{0};
        std::mutex madeLock; // guards made
        std::vector<std::unique_ptr<GWeakRef>> made;
        ~Counts()
        {
            for (auto& ref : made) {
                g_weak_ref_clear(ref.get());
            }
        }
    };
    media::TestPatternCameraBackend m_cameras;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

} // namespace vornix::test
