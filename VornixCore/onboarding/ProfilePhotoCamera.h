#pragma once
// The profile step's camera: the default camera of a camera backend in a small GStreamer pipeline
// of its own (started and stopped on the queue "com.vornix.profile-camera"), the latest picture
// for the live preview, and one still photo on request.
//
// Threads: the object lives on the main thread; the pipeline's frames arrive on its streaming
// thread, which only stores the picture and hops to the main thread. A start's answer that
// arrives after a later stop is dropped, so the state never claims a camera that was stopped.
#include "VornixCore/media/webcam/CameraBackend.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::onboarding {

class ProfilePhotoCamera : public QObject {
    Q_OBJECT
public:
    enum class State { idle, starting, running, denied, unavailable };

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    explicit ProfilePhotoCamera(std::shared_ptr<media::CameraBackend> backend, QObject* parent = nullptr);
    ~ProfilePhotoCamera() override;

    State state() const { return m_state; }
    void start();
    void stop();
    // The next picture after the call, once; none when the camera is not running or a capture
    // already waits (that one keeps waiting).
    void capture(std::function<void(std::optional<QImage>)> done);
    // The latest picture, for the preview; null before the first one.
    QImage latestFrame() const;

signals:
    void stateChanged();
    void frameChanged();

private:
    struct Pipeline;
    void setState(State state);
    void deliver(QImage frame);

    std::shared_ptr<media::CameraBackend> m_backend;
    std::unique_ptr<platform::SerialQueue> m_queue;
    std::shared_ptr<Pipeline> m_pipeline; // touched on the queue only, after creation
    State m_state = State::idle;
    quint64 m_generation = 0; // bumped by every start and stop
    std::function<void(std::optional<QImage>)> m_pendingCapture;
    mutable std::mutex m_frameLock; // guards m_latest and m_framePosted
    QImage m_latest;
    bool m_framePosted = false;
    // Expires first thing in the destructor, on the main thread: posts from the queue and the
    // streaming thread check it there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::onboarding
