#include "Platform/Log.h"
#include "VornixCore/media/gst/GstSupport.h"

#include "VornixCore/media/MediaEngine.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vornix::media {

struct MediaEngine::State {
    mutable std::mutex mutex; // guards everything below
    std::vector<std::string> localAddresses;
    int livenessTimeoutMs = 10000;
    AudioElementFactory audioSource;
    AudioElementFactory audioSink;
    OutgoingPacketFilter outgoingPacketFilter;
    PacketFilter incomingPacketFilter;

    // Teardown worker: one thread, started on first use, lives for the process.
    std::mutex teardownMutex; // guards the queue and the counters; never held with `mutex`
    std::condition_variable teardownWake;
    std::condition_variable teardownIdle;
    std::deque<std::function<void()>> teardownQueue;
    int teardownBusy = 0;
    bool teardownStarted = false;
    bool warmedUp = false;
};

MediaEngine& MediaEngine::shared()
{
    static MediaEngine* engine = new MediaEngine();
    return *engine;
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
    std::thread([] {
        if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
            gst_object_unref(dtls);
        }
    }).detach();
}

void MediaEngine::runTeardown(std::function<void()> fn)
{
    std::lock_guard lock(m_state->teardownMutex);
    if (!m_state->teardownStarted) {
        m_state->teardownStarted = true;
        std::thread([state = m_state] {
            std::unique_lock lk(state->teardownMutex);
            while (true) {
                state->teardownWake.wait(lk, [&] { return !state->teardownQueue.empty(); });
                auto job = std::move(state->teardownQueue.front());
                state->teardownQueue.pop_front();
                ++state->teardownBusy;
                lk.unlock();
                job();
                job = nullptr;
                lk.lock();
                --state->teardownBusy;
                if (state->teardownQueue.empty() && state->teardownBusy == 0) {
                    state->teardownIdle.notify_all();
                }
            }
        }).detach();
    }
    m_state->teardownQueue.push_back(std::move(fn));
    m_state->teardownWake.notify_one();
}

bool MediaEngine::waitForTeardowns(int timeoutMs)
{
    std::unique_lock lk(m_state->teardownMutex);
    return m_state->teardownIdle.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                          [&] { return m_state->teardownQueue.empty() && m_state->teardownBusy == 0; });
}

void MediaEngine::setLocalAddresses(std::vector<std::string> addresses)
{
    std::lock_guard lock(m_state->mutex);
    m_state->localAddresses = std::move(addresses);
}

std::vector<std::string> MediaEngine::localAddresses() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->localAddresses;
}

void MediaEngine::setLivenessTimeoutMs(int ms)
{
    std::lock_guard lock(m_state->mutex);
    m_state->livenessTimeoutMs = ms;
}

int MediaEngine::livenessTimeoutMs() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->livenessTimeoutMs;
}

void MediaEngine::setAudioSourceFactory(AudioElementFactory factory)
{
    std::lock_guard lock(m_state->mutex);
    m_state->audioSource = std::move(factory);
}

void MediaEngine::setAudioSinkFactory(AudioElementFactory factory)
{
    std::lock_guard lock(m_state->mutex);
    m_state->audioSink = std::move(factory);
}

GstElement* MediaEngine::makeAudioSource(const std::string& peerId) const
{
    AudioElementFactory hook;
    {
        std::lock_guard lock(m_state->mutex);
        hook = m_state->audioSource;
    }
    return hook ? hook(peerId) : nullptr;
}

GstElement* MediaEngine::makeAudioSink(const std::string& peerId) const
{
    AudioElementFactory hook;
    {
        std::lock_guard lock(m_state->mutex);
        hook = m_state->audioSink;
    }
    return hook ? hook(peerId) : nullptr;
}

void MediaEngine::setOutgoingPacketFilter(OutgoingPacketFilter filter)
{
    std::lock_guard lock(m_state->mutex);
    m_state->outgoingPacketFilter = std::move(filter);
}

OutgoingPacketFilter MediaEngine::outgoingPacketFilter() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->outgoingPacketFilter;
}

void MediaEngine::setIncomingPacketFilter(PacketFilter filter)
{
    std::lock_guard lock(m_state->mutex);
    m_state->incomingPacketFilter = std::move(filter);
}

PacketFilter MediaEngine::incomingPacketFilter() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->incomingPacketFilter;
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
