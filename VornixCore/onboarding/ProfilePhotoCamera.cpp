/*
 * Shows the default camera as 640 by 480 RGB pictures and hands out one still on request. start()
 * queues the building and playing of the pipeline, and its result comes back to the main thread as
 * a state. While it plays, onSample() copies each usable sample and passes it through toOwner to
 * deliver(), which stores it under m_frameLock and posts a main-thread step that emits
 * frameChanged() and answers a waiting capture(). m_generation ties a start's answer to the start
 * that asked for it, and m_alive lets posts find out that the object is gone.
 */
#include "VornixCore/onboarding/ProfilePhotoCamera.h"

#include "Platform/CallbackSlot.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/app/gstappsink.h>

namespace vornix::onboarding {

// The pipeline and the camera object it reports to; the camera clears the hand-off before it goes,
// which waits for a picture being handed over.
struct ProfilePhotoCamera::Pipeline {
    // Null until a start has built and linked all the elements. A failed build leaves it null, so
    // the next start tries to build again.
    GstElement* pipeline = nullptr;
    platform::CallbackSlot<QImage> toOwner;

    // GStreamer requires an element to be in the NULL state before its last reference goes. Going
    // to NULL also ends the streaming thread, which calls onSample() with a bare pointer to this
    // struct.
    ~Pipeline()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* self = static_cast<Pipeline*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // A null sample means the sink has stopped or reached the end of the stream, so there is
        // nothing to show and no error to report.
        if (!sample)
            return GST_FLOW_OK;
        QImage frame;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        int width = 0;
        int height = 0;
        GstMapInfo map;
        if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) && buffer
            && width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // GStreamer pads each RGB row to a multiple of 4 bytes. A width of 640 gives 1920
            // bytes, already a multiple, while 642 would give 1926, rounded up to 1928.
            const qsizetype stride = (qsizetype(width) * 3 + 3) & ~qsizetype(3);
            // The size check keeps QImage from reading past the mapping: 1920 * 480 needs 921600
            // bytes. The QImage only wraps the mapped memory, so copy() has to run before the
            // unmap below.
            if (map.size >= gsize(stride * height))
                frame = QImage(map.data, width, height, stride, QImage::Format_RGB888).copy();
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        if (!frame.isNull())
            self->toOwner(std::move(frame));
        return GST_FLOW_OK;
    }
};

ProfilePhotoCamera::ProfilePhotoCamera(std::shared_ptr<media::CameraBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_queue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.profile-camera")))
{
}

ProfilePhotoCamera::~ProfilePhotoCamera()
{
    // No picture is handed over once this returns; then the posts still on their way find no one.
    if (m_pipeline)
        m_pipeline->toOwner.reset();
    // deliver() reads m_alive on the streaming thread, so the hand-off has to be closed before
    // this reset.
    m_alive.reset();
    // The reference moves into the queue so that stopping the pipeline, which can block, happens
    // there and after the work queued earlier.
    m_queue->async([pipeline = std::move(m_pipeline)]() mutable { pipeline.reset(); });
    m_queue->shutdown();
}

void ProfilePhotoCamera::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

// A start from denied or unavailable tries again from the permission check, while one that is
// already starting or running is left alone.
void ProfilePhotoCamera::start()
{
    if (m_state == State::running || m_state == State::starting)
        return;
    if (!m_backend) {
        setState(State::unavailable);
        return;
    }
    setState(State::starting);
    // The answer carries this number back. If start() makes it 1 and stop() makes it 2, the late
    // answer still holds 1 and is ignored.
    const quint64 generation = ++m_generation;
    if (!m_pipeline) {
        m_pipeline = std::make_shared<Pipeline>();
        // The slot holds a bare `this`, which is why the destructor clears it before anything
        // else.
        m_pipeline->toOwner.set([this](QImage frame) { deliver(std::move(frame)); });
    }
    // Asking for the cameras needs GStreamer, whose start-up may still be under way, and a device
    // probe: both wait here on the queue, never on the main thread.
    m_queue->async([this, alive = std::weak_ptr<int>(m_alive), generation, backend = m_backend, pipeline = m_pipeline] {
        const media::CameraAuthorization access = backend->authorizationStatus();
        // Only these two answers end the start here. Any other status goes on to open the camera.
        if (access == media::CameraAuthorization::denied || access == media::CameraAuthorization::restricted) {
            platform::MainQueue::postWhileAlive(alive, [this, generation] {
                if (generation == m_generation)
                    setState(State::denied);
            });
            return;
        }
        bool running = false;
        // A pipeline that was built once is reused by later starts, so the default camera is
        // looked up only when there is none yet.
        if (!pipeline->pipeline) {
            const auto camera = backend->defaultCamera();
            GstElement* source = camera ? backend->makeSource(*camera) : nullptr;
            GstElement* convert = media::gst::make("videoconvert");
            GstElement* scale = media::gst::make("videoscale");
            GstElement* caps = media::gst::make("capsfilter");
            GstElement* sink = media::gst::make("appsink");
            if (source && convert && scale && caps && sink) {
                GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT,
                                                 kWidth, "height", G_TYPE_INT, kHeight, nullptr);
                g_object_set(caps, "caps", c, nullptr);
                // The capsfilter keeps its own reference to the caps, so the one made here is
                // given back.
                gst_caps_unref(c);
                // Only the newest picture matters: older ones are dropped, never queued.
                g_object_set(sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, "emit-signals", FALSE, nullptr);
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = &Pipeline::onSample;
                // The sink gets a plain pointer and no destroy notification. It stays valid
                // because the pipeline is stopped in ~Pipeline(), before the struct's memory goes.
                gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, pipeline.get(), nullptr);
                GstElement* bin = gst_pipeline_new("vornix-profile-camera");
                // The bin takes over the elements, so after a failed link releasing the bin
                // releases them too. Without a bin they have to be discarded one by one.
                gst_bin_add_many(GST_BIN(bin), source, convert, scale, caps, sink, nullptr);
                if (gst_element_link_many(source, convert, scale, caps, sink, nullptr))
                    pipeline->pipeline = bin;
                else
                    gst_object_unref(bin);
            } else {
                media::gst::discard({source, convert, scale, caps, sink});
            }
        }
        if (pipeline->pipeline) {
            // Going to PLAYING may finish asynchronously, so the wait below gives it up to 5
            // seconds. An outright failure skips the wait and leaves `now` at NULL, which counts
            // as not running.
            const GstStateChangeReturn change = gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING);
            GstState now = GST_STATE_NULL;
            if (change != GST_STATE_CHANGE_FAILURE)
                gst_element_get_state(pipeline->pipeline, &now, nullptr, 5 * GST_SECOND);
            running = now == GST_STATE_PLAYING;
            // A half-started pipeline is taken back to NULL so that it lets go of the device, but
            // it is kept for the next attempt.
            if (!running)
                gst_element_set_state(pipeline->pipeline, GST_STATE_NULL);
        }
        // `this` is touched only on the main thread, once its handle was checked there.
        platform::MainQueue::postWhileAlive(alive, [this, generation, running] {
            if (generation != m_generation)
                return;
            if (!running)
                VUru::log(QStringLiteral("[Onboarding] profile camera unavailable"));
            setState(running ? State::running : State::unavailable);
        });
    });
}

// The NULL request is queued behind a start still in progress, so a camera which that start opens
// is closed again afterwards. Raising the generation keeps the start's answer from changing the
// state.
void ProfilePhotoCamera::stop()
{
    ++m_generation;
    if (m_pipeline) {
        m_queue->async([pipeline = m_pipeline] {
            if (pipeline->pipeline)
                gst_element_set_state(pipeline->pipeline, GST_STATE_NULL);
        });
    }
    {
        std::lock_guard guard(m_frameLock);
        m_latest = QImage();
    }
    // A waiting capture is answered with no picture, because no further frame will come to
    // complete it.
    if (m_pendingCapture) {
        auto done = std::move(m_pendingCapture);
        m_pendingCapture = nullptr;
        done(std::nullopt);
    }
    // Denied and unavailable survive a stop, so the reason the camera did not run stays visible.
    if (m_state == State::running || m_state == State::starting)
        setState(State::idle);
}

// A refusal calls `done` before this returns. An accepted request is kept until the main-thread
// step in deliver() or stop() answers it.
void ProfilePhotoCamera::capture(std::function<void(std::optional<QImage>)> done)
{
    if (m_state != State::running || m_pendingCapture) {
        done(std::nullopt);
        return;
    }
    m_pendingCapture = std::move(done);
}

QImage ProfilePhotoCamera::latestFrame() const
{
    // The streaming thread replaces m_latest at any moment, so even this read needs the lock. The
    // returned copy shares its pixels and is cheap.
    std::lock_guard guard(m_frameLock);
    return m_latest;
}

// If three pictures arrive before the main thread gets to run, the first one posts and the post
// finds the third.
void ProfilePhotoCamera::deliver(QImage frame)
{
    {
        std::lock_guard guard(m_frameLock);
        m_latest = std::move(frame);
        // One hop at a time: pictures arriving meanwhile replace the stored one.
        if (m_framePosted)
            return;
        m_framePosted = true;
    }
    // Streaming thread, inside the hand-off (so this object is alive); the rest on the main thread.
    platform::MainQueue::postWhileAlive(std::weak_ptr<int>(m_alive), [this] {
        QImage latest;
        {
            std::lock_guard guard(m_frameLock);
            // The flag is cleared under the same lock as the read, so a picture stored after it
            // posts a new step and is not missed.
            m_framePosted = false;
            latest = m_latest;
        }
        // stop() may have emptied m_latest while this post was on its way.
        if (latest.isNull())
            return;
        emit frameChanged();
        if (m_pendingCapture && m_state == State::running) {
            // The callback is taken out and the member cleared before the call, so the callback
            // can request another capture straight away.
            auto done = std::move(m_pendingCapture);
            m_pendingCapture = nullptr;
            done(latest);
        }
    });
}

} // namespace vornix::onboarding
