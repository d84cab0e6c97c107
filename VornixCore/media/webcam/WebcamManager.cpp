/*
 * Runs one camera capture and feeds its frames, blurred on request, to a video track.
 * createWebcamTrack makes the track and a stopped pipeline, start and stop change the pipeline's
 * state, and each frame then goes from the appsink through onSample and deliver to the track.
 * State changes are queued on the capture queue, while frames arrive on GStreamer's streaming
 * thread; the two sides meet in the members guarded by m_lock and in the atomics. A session is
 * taken out of m_session under the lock but released outside it, because stopping a pipeline waits
 * for a streaming thread that may itself want the lock.
 */
#include "VornixCore/media/webcam/WebcamManager.h"
#include "Platform/Log.h"

#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/media/gst/GstSupport.h"

namespace vornix::media {

namespace {
// Both keys name stored settings; renaming one loses the user's earlier choice.
const QString kBlurEnabledKey = QStringLiteral("webcam.blurEnabled");
const QString kLastCameraKey = QStringLiteral("webcam.lastCameraID");

void webcamPrint(const QString& text)
{
    platform::Log::print(QStringLiteral("[Webcam] ") + text);
}

// Cameras facing the user are mirrored, as a mirror would show them.
bool mirrors(const CameraInfo& camera)
{
    // An unspecified position counts as facing the user. V4L2CameraBackend sets no position, so
    // its cameras are all mirrored.
    return camera.position != CameraPosition::back;
}
} // namespace

// One capture pipeline: camera -> convert/scale/rate -> mirror -> BGRA 1280x720 -> appsink.
struct WebcamManager::Session {
    // The one reference this struct owns; the pointers below are borrowed and stay valid only
    // while their elements are in the pipeline.
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr; // owned by the pipeline; null without a camera input
    // Kept because switchCamera links a new source to it; flip is kept so that mirroring can
    // change with the camera.
    GstElement* convert = nullptr;
    GstElement* flip = nullptr;
    ~Session()
    {
        if (pipeline != nullptr) {
            // GStreamer wants an element in the NULL state before its last reference goes.
            // Reaching NULL also ends the streaming thread, so no onSample call follows.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

WebcamManager::WebcamManager(std::shared_ptr<CameraBackend> backend, platform::UserDefaults* defaults)
    : m_backend(backend ? std::move(backend) : std::make_shared<V4L2CameraBackend>())
    , m_defaults(defaults != nullptr ? *defaults : platform::UserDefaults::standard())
    , m_captureQueue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.webcam")))
{
    gst::initialize();
    m_blurEnabled.store(m_defaults.boolValue(kBlurEnabledKey, false));
}

// The appsink callbacks hold a plain pointer to this object, so the pipeline must be gone before
// the members are. The sync call waits behind jobs already queued, which use the session too, and
// drops the session there.
WebcamManager::~WebcamManager()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(m_lock);
        session = std::move(m_session);
    }
    m_captureQueue->sync([session = std::move(session)]() mutable { session.reset(); });
}

void WebcamManager::releaseSession(std::shared_ptr<Session> session)
{
    if (!session) {
        return;
    }
    // A V4L2 camera is usually exclusive: the old capture must have let go of the device before a
    // new one opens it, so wait for the release.
    m_captureQueue->sync([s = std::move(session)]() mutable { s.reset(); });
}

std::shared_ptr<FrameVideoTrack> WebcamManager::createWebcamTrack()
{
    const CameraAuthorization status = m_backend->authorizationStatus();
    if (status == CameraAuthorization::notDetermined) {
        // No platform here asks the user; kept for a backend that does.
        return nullptr;
    }
    if (status != CameraAuthorization::authorized) {
        webcamPrint(QStringLiteral("Camera permission denied (status=%1)").arg(static_cast<int>(status)));
        return nullptr;
    }
    // Stop and release the previous capture before making the next one.
    std::shared_ptr<Session> previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::move(m_session);
    }
    if (previous) {
        // Cleared so that a later start() acts on the new session; with the flag still set it
        // would return at once.
        m_isRunning.store(false);
        releaseSession(std::move(previous));
    }
    auto track = std::make_shared<FrameVideoTrack>(QStringLiteral("webcam0"));
    track->setEnabled(true);
    {
        // Published before the session is set up, so the caller gets a track even when no camera
        // can be opened.
        std::lock_guard guard(m_lock);
        m_track = track;
    }
    setUpSession();
    return track;
}

// Builds the pipeline in the READY-to-link order of the chain and stores it in m_session only when
// complete. On each early return the local session's destructor frees the pipeline, and start()
// finds no session to run.
bool WebcamManager::setUpSession()
{
    // Choose the camera: the remembered one when it is still there, else the default.
    std::optional<CameraInfo> camera;
    const auto cameras = m_backend->availableCameras();
    // A remembered camera that is unplugged is passed over but not forgotten: the stored id
    // changes only in switchCamera, so the camera is chosen again once it is back.
    if (const auto stored = m_defaults.stringValue(kLastCameraKey); stored && !stored->isEmpty()) {
        for (const auto& c : cameras) {
            if (c.uniqueID == *stored) {
                camera = c;
                break;
            }
        }
    }
    if (!camera) {
        camera = m_backend->defaultCamera();
    }
    if (!camera) {
        webcamPrint(QStringLiteral("No camera found"));
        return false;
    }
    {
        // Set before the pipeline is built, so currentDevice() names the chosen camera even if a
        // later step fails.
        std::lock_guard guard(m_lock);
        m_currentDevice = camera;
    }
    auto session = std::make_shared<Session>();
    session->pipeline = gst_pipeline_new("vornix-webcam");
    GstElement* source = m_backend->makeSource(*camera);
    if (source == nullptr) {
        webcamPrint(QStringLiteral("Failed to create camera input: no source for %1").arg(camera->localizedName));
        return false;
    }
    GstElement* convert = gst::make("videoconvert");
    GstElement* scale = gst::make("videoscale");
    GstElement* rate = gst::make("videorate");
    GstElement* flip = gst::make("videoflip");
    GstElement* convert2 = gst::make("videoconvert");
    GstElement* caps = gst::make("capsfilter");
    GstElement* sink = gst::make("appsink");
    if (!convert || !scale || !rate || !flip || !convert2 || !caps || !sink) {
        // None of these elements is in the pipeline yet, so freeing the session would not free
        // them.
        gst::discard({source, convert, scale, rate, flip, convert2, caps, sink});
        webcamPrint(QStringLiteral("Failed to create camera input: GStreamer elements missing"));
        return false;
    }
    // Frames are dropped but never duplicated: a 60 fps camera comes down to 30, while a 15 fps
    // one stays at 15.
    g_object_set(rate, "drop-only", TRUE, "max-rate", kSendFps, nullptr);
    gst_util_set_object_arg(G_OBJECT(flip), "method", mirrors(*camera) ? "horizontal-flip" : "none");
    // The size is fixed here, after scaling, so the track sees the same format whichever camera is
    // used and a switch needs no change downstream.
    GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, kCaptureWidth,
                                     "height", G_TYPE_INT, kCaptureHeight, "pixel-aspect-ratio",
                                     gst_fraction_get_type(), 1, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    // Late frames are discarded rather than queued.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &WebcamManager::onSample;
    // GStreamer copies the callbacks struct, so a local is enough, but it keeps the plain `this`
    // pointer.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    if (!gst::addChain(session->pipeline, {source, convert, scale, rate, flip, convert2, caps, sink},
                       QStringLiteral("[Webcam] capture"))) {
        webcamPrint(QStringLiteral("Failed to create camera input: the camera's formats cannot be converted"));
        return false;
    }
    session->source = source;
    session->convert = convert;
    session->flip = flip;
    {
        std::lock_guard guard(m_lock);
        m_session = session;
    }
    webcamPrint(QStringLiteral("Capture session configured at 720p (BGRA for blur pipeline)"));
    return true;
}

std::shared_ptr<FrameVideoTrack> WebcamManager::webcamTrack() const
{
    std::lock_guard guard(m_lock);
    return m_track;
}

// Sets the flag at once and leaves the slow opening of the device to the capture queue. A second
// call while the flag is set does nothing, as does a call without a session.
void WebcamManager::start()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(m_lock);
        session = m_session;
    }
    if (!session || m_isRunning.load()) {
        return;
    }
    m_isRunning.store(true);
    // The job holds its own share of the session, which therefore survives until the job has run
    // even if m_session is replaced meanwhile.
    m_captureQueue->async([session] {
        if (gst_element_set_state(session->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            webcamPrint(QStringLiteral("Capture could not start (camera busy or gone)"));
        }
    });
    webcamPrint(QStringLiteral("Started"));
}

void WebcamManager::stop()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(m_lock);
        session = m_session;
    }
    if (!session || !m_isRunning.load()) {
        return;
    }
    m_isRunning.store(false);
    // NULL, not PAUSED: the device is closed and free for other programs.
    m_captureQueue->async([session] { gst_element_set_state(session->pipeline, GST_STATE_NULL); });
    webcamPrint(QStringLiteral("Stopped"));
}

// The direction is decided once from the flag and used for both the capture and the track.
bool WebcamManager::switchRunning()
{
    const bool run = !isActive();
    if (run) {
        start();
    } else {
        stop();
    }
    // There is no track before createWebcamTrack or after teardown.
    if (const auto track = webcamTrack()) {
        track->setEnabled(run);
    }
    return run;
}

// deliver reads the flag for each frame, so the change shows on the next one without touching the
// pipeline. The stored value is what the constructor reads at the next run.
bool WebcamManager::toggleBlur()
{
    const bool enabled = !m_blurEnabled.load();
    m_blurEnabled.store(enabled);
    m_defaults.setBool(kBlurEnabledKey, enabled);
    webcamPrint(QStringLiteral("Background blur: %1").arg(enabled ? QStringLiteral("ON") : QStringLiteral("OFF")));
    return enabled;
}

std::vector<CameraInfo> WebcamManager::availableCameras() const
{
    return m_backend->availableCameras();
}

std::optional<CameraInfo> WebcamManager::currentDevice() const
{
    std::lock_guard guard(m_lock);
    return m_currentDevice;
}

// Swaps only the source element and keeps the rest of the pipeline, so the track carries on with
// the new camera. The work is queued, so currentDevice() still names the old camera when this
// returns.
void WebcamManager::switchCamera(const CameraInfo& camera)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(m_lock);
        session = m_session;
    }
    if (!session) {
        return;
    }
    m_captureQueue->async([this, session, camera] {
        GstState state = GST_STATE_NULL;
        gst_element_get_state(session->pipeline, &state, nullptr, 0);
        // The state query has a zero timeout and may catch a start still under way; the flag
        // covers that case.
        const bool wasPlaying = state == GST_STATE_PLAYING || m_isRunning.load();
        // The old camera lets go before the new one is opened.
        gst_element_set_state(session->pipeline, GST_STATE_NULL);
        // Removing the source drops the pipeline's reference to it, so it must already be in the
        // NULL state set above. It is null here when an earlier switch failed.
        if (session->source != nullptr) {
            gst_bin_remove(GST_BIN(session->pipeline), session->source);
            session->source = nullptr;
        }
        GstElement* source = m_backend->makeSource(camera);
        if (source == nullptr) {
            webcamPrint(QStringLiteral("Failed to switch camera: no source for %1").arg(camera.localizedName));
            return;
        }
        gst_bin_add(GST_BIN(session->pipeline), source);
        if (!gst_element_link(source, session->convert)) {
            gst_bin_remove(GST_BIN(session->pipeline), source);
            webcamPrint(QStringLiteral("Failed to switch camera: the camera's formats cannot be converted"));
            return;
        }
        session->source = source;
        gst_util_set_object_arg(G_OBJECT(session->flip), "method", mirrors(camera) ? "horizontal-flip" : "none");
        {
            std::lock_guard guard(m_lock);
            m_currentDevice = camera;
        }
        // Remembered only after the new source has been linked, so a camera that failed is not
        // chosen at the next set-up.
        m_defaults.setString(kLastCameraKey, camera.uniqueID);
        if (wasPlaying) {
            gst_element_set_state(session->pipeline, GST_STATE_PLAYING);
        }
    });
}

// Clears the track together with the session, so a frame still on its way finds none in deliver.
// The release comes last and outside the lock, and returns once the device is free.
void WebcamManager::teardown()
{
    stop();
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(m_lock);
        session = std::move(m_session);
        m_track.reset();
        m_currentDevice.reset();
    }
    releaseSession(std::move(session));
}

// Called by the appsink on the streaming thread. The pulled sample belongs to this function; it is
// null at end of stream or when the sink has stopped.
GstFlowReturn WebcamManager::onSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample != nullptr) {
        static_cast<WebcamManager*>(data)->deliver(sample);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

void WebcamManager::deliver(GstSample* sample)
{
    const auto track = webcamTrack();
    if (!track) {
        return; // torn down while the frame was on its way
    }
    VideoFramePtr frame = VideoFrame::fromSample(sample);
    if (!frame) {
        return;
    }
    // Read once, so that the log line below agrees with the choice made for this frame even if the
    // user toggles meanwhile.
    const bool blur = m_blurEnabled.load();
    if (blur) {
        if (auto blurred = m_blur.apply(*frame)) {
            frame = std::move(blurred);
        }
    }
    track->deliver(frame->toPixelBuffer());
    // fetch_add returns the old value, so the first frame is number 1. Frames 1, 300, 600 and so
    // on are logged, about every ten seconds at 30 fps.
    const quint64 n = m_frameCount.fetch_add(1) + 1;
    if (n == 1 || n % 300 == 0) {
        webcamPrint(QStringLiteral("Frame #%1%2").arg(n).arg(blur ? QStringLiteral(" (blur)") : QString()));
    }
}

} // namespace vornix::media
