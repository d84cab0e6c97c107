#include "VornixCore/media/MediaEngine.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <memory>
#include <mutex>

namespace vornix::media {

struct MediaEngine::State {
    std::mutex mutex; // guards warmedUp

    // The engine's worker: pipeline teardowns and the certificate warm-up, in order. Started on
    // first use; shutDown() finishes what it holds and joins it.
    std::mutex workerMutex; // guards the fields below; never held with `mutex`
    std::unique_ptr<platform::SerialQueue> worker;
    bool workerStopped = false;
    bool warmedUp = false; // under `mutex`
};

namespace {
std::atomic<MediaEngine*> g_engine{nullptr};

// The launch's background preparation, which quit waits for: a preparation still making the engine
// as the process exits would make a DTLS certificate after OpenSSL's exit handlers have run.
struct Preparation {
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    bool closed = false; // quit has begun: no engine is made in the background any more
};

Preparation& preparation()
{
    static auto* p = new Preparation(); // never freed: a pool thread may still look at it at exit
    return *p;
}

// Main thread only: whether a finished preparation was heard of, and who waits for one.
bool g_ready = false;
std::vector<std::coroutine_handle<>>& readyWaiters()
{
    static std::vector<std::coroutine_handle<>> waiters;
    return waiters;
}

void markReady()
{
    g_ready = true;
    auto waiters = std::move(readyWaiters());
    readyWaiters().clear();
    for (auto waiter : waiters) {
        waiter.resume();
    }
}

struct ReadyAwaiter {
    bool await_ready() const noexcept { return MediaEngine::isReady(); }
    void await_suspend(std::coroutine_handle<> waiter) { readyWaiters().push_back(waiter); }
    void await_resume() const noexcept {}
};
} // namespace

MediaEngine& MediaEngine::shared()
{
    static MediaEngine* engine = [] {
        auto* made = new MediaEngine();
        g_engine.store(made);
        return made;
    }();
    return *engine;
}

bool MediaEngine::isReady()
{
    return g_ready || (isStarted() && gst::isInitialized());
}

QCoro::Task<void> MediaEngine::whenReady()
{
    if (isReady()) {
        co_return;
    }
    prepareInBackground();
    co_await ReadyAwaiter{};
}

void MediaEngine::prepareInBackground()
{
    Preparation& p = preparation();
    {
        std::lock_guard lock(p.mutex);
        if (p.closed || p.running) {
            return;
        }
        p.running = true;
    }
    QThreadPool::globalInstance()->start([] {
        Preparation& prep = preparation();
        bool go = false;
        {
            std::lock_guard lock(prep.mutex);
            go = !prep.closed;
        }
        if (go) {
            MediaEngine::shared().warmUp();
            platform::MainQueue::async(markReady);
        }
        std::lock_guard lock(prep.mutex);
        prep.running = false;
        prep.finished.notify_all();
    });
}

bool MediaEngine::isStarted()
{
    return g_engine.load() != nullptr;
}

void MediaEngine::shutDownIfStarted()
{
    {
        Preparation& p = preparation();
        std::unique_lock lock(p.mutex);
        p.closed = true;
        if (p.running) {
            p.finished.wait(lock, [&] { return !p.running; });
            platform::Log::print(QStringLiteral("[Media] quit waited for the media start-up under way"));
        }
    }
    if (MediaEngine* engine = g_engine.load()) {
        engine->shutDown();
    }
}

MediaEngine::MediaEngine() : m_state(new State)
{
    gst::initialize();
    const VideoCodecElements candidates[] = {
        {"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"},
        {"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"},
        {"H264", "x264enc", "rtph264pay", "rtph264depay", "avdec_h264"},
    };
    for (const auto& c : candidates) {
        if (gst::hasFactory(c.encoder.c_str()) && gst::hasFactory(c.payloader.c_str())
            && gst::hasFactory(c.depayloader.c_str()) && gst::hasFactory(c.decoder.c_str())) {
            m_codecs.push_back(c);
        }
    }
    VUru::log(QStringLiteral("[Audio] Using the GStreamer audio path (replaceable source and sink)"));
    platform::Log::print(QStringLiteral("[WebRTC] Supported encoders: ")
                         + QString::fromStdString(VideoCodecPolicy::quotedList(supportedEncoders())));
}

const VideoCodecElements* MediaEngine::codec(const std::string& name) const
{
    for (const auto& c : m_codecs) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::vector<VideoCodecCapability> MediaEngine::videoSenderCapabilities() const
{
    // Payload types here are only identities for the policy's RTX pairing; each video line gets
    // its own payload type when the codec is put on the transceiver.
    std::vector<VideoCodecCapability> caps;
    int pt = 96;
    for (const auto& c : m_codecs) {
        VideoCodecCapability cap{c.name, pt, {}};
        if (c.name == "H264") {
            cap.parameters = {
                {"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}, {"profile-level-id", "42e01f"}};
        }
        caps.push_back(cap);
        caps.push_back({"RTX", pt + 1, {{"apt", std::to_string(pt)}}});
        pt += 2;
    }
    return caps;
}

std::vector<std::string> MediaEngine::supportedEncoders() const
{
    std::vector<std::string> base;
    for (const auto& c : m_codecs) {
        base.push_back(c.name);
    }
    return VideoCodecPolicy::supportedEncoderOrder(base);
}

void MediaEngine::warmUp()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->warmedUp) {
            return;
        }
        m_state->warmedUp = true;
    }
    // The DTLS agent (and its certificate) is made with the first DTLS element of the process.
    runOnWorker([] {
        if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
            gst_object_unref(dtls);
        }
    });
}

void MediaEngine::runTeardown(std::function<void()> fn)
{
    runOnWorker(std::move(fn));
}

void MediaEngine::runOnWorker(std::function<void()> fn)
{
    State* state = m_state;
    std::unique_lock lock(state->workerMutex);
    if (state->workerStopped) {
        // After quit nothing runs the queue any more: the job runs here, so nothing is leaked.
        lock.unlock();
        fn();
        return;
    }
    if (!state->worker) {
        state->worker = std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.media.engine"));
    }
    state->worker->async([fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr; // what the job held goes here, on the worker
    });
}

void MediaEngine::shutDown()
{
    std::unique_ptr<platform::SerialQueue> worker;
    {
        std::lock_guard lock(m_state->workerMutex);
        if (m_state->workerStopped) {
            return;
        }
        m_state->workerStopped = true;
        worker = std::move(m_state->worker);
    }
    if (worker) {
        worker->shutdown(); // runs what it already holds, then joins
    }
}

GstElement* MediaEngine::silentAudioSource()
{
    GstElement* src = gst::make("audiotestsrc");
    if (src) {
        g_object_set(src, "is-live", TRUE, "wave", 4 /* silence */, nullptr);
    }
    return src;
}

GstElement* MediaEngine::discardingAudioSink()
{
    GstElement* sink = gst::make("fakesink");
    if (sink) {
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    }
    return sink;
}

} // namespace vornix::media
