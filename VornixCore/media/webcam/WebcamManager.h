#pragma once
// The local camera for the whole process: permission, the camera choice (remembered under
// "webcam.lastCameraID"), capture at 1280x720 BGRA, optional background blur ("webcam.blurEnabled")
// and the track "webcam0" that peer clients send. Capture start, stop and camera switches run on
// the queue "com.vornix.webcam"; frames are delivered on the capture's streaming thread.
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/webcam/BackgroundBlur.h"
#include "VornixCore/media/webcam/CameraBackend.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vornix::platform {
class SerialQueue;
class UserDefaults;
} // namespace vornix::platform

namespace vornix::media {

class WebcamManager {
public:
    static constexpr int kCaptureWidth = 1280;
    static constexpr int kCaptureHeight = 720;
    static constexpr int kSendWidth = 960;
    static constexpr int kSendHeight = 540;
    static constexpr int kSendFps = 30;

    // The backend is the V4L2 one unless given; defaults are the standard ones unless given.
    explicit WebcamManager(std::shared_ptr<CameraBackend> backend = nullptr,
                           platform::UserDefaults* defaults = nullptr);
    ~WebcamManager();
    WebcamManager(const WebcamManager&) = delete;
    WebcamManager& operator=(const WebcamManager&) = delete;

    // Makes the track and a stopped capture session (releasing any earlier one first). None when
    // camera access is denied; the track without a session when there is no camera.
    std::shared_ptr<FrameVideoTrack> createWebcamTrack();
    std::shared_ptr<FrameVideoTrack> webcamTrack() const;
    // Run once on the main thread when a pending permission request is granted.
    std::function<void()> onCameraAccessGranted;

    void start();
    void stop();
    bool isActive() const { return m_isRunning.load(); }
    // Stops a running camera and turns its track off, or starts it and turns the track on (a
    // preview, before anything is sent); true when it runs now.
    bool switchRunning();

    bool toggleBlur();
    bool isBlurEnabled() const { return m_blurEnabled.load(); }

    std::vector<CameraInfo> availableCameras() const;
    std::optional<CameraInfo> currentDevice() const;
    void switchCamera(const CameraInfo& camera);

    void teardown();

    quint64 frameCount() const { return m_frameCount.load(); }

private:
    struct Session;
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
    void deliver(GstSample* sample);
    void releaseSession(std::shared_ptr<Session> session);
    bool setUpSession();

    std::shared_ptr<CameraBackend> m_backend;
    platform::UserDefaults& m_defaults;
    std::unique_ptr<platform::SerialQueue> m_captureQueue;

    mutable std::mutex m_lock; // guards m_session, m_track, m_currentDevice
    std::shared_ptr<Session> m_session;
    std::shared_ptr<FrameVideoTrack> m_track;
    std::optional<CameraInfo> m_currentDevice;

    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_blurEnabled{false};
    std::atomic<quint64> m_frameCount{0};
    BackgroundBlur m_blur; // used on the streaming thread only
};

} // namespace vornix::media
