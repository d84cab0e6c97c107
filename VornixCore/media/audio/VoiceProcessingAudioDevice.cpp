/*
 * Runs one pipeline, called a generation, that the attached peers share: the microphone is
 * processed once and teed out to the peers, while their received audio is mixed into one speaker
 * stream that also feeds the echo probe. The first peer to attach starts it and the last to detach
 * stops it. A hardware change swaps the generation and leaves the peers' send sources in place.
 * One recursive lock serialises these operations, a second guards the flags, and old pipelines are
 * shut down on a disposal queue that is drained before a new one is built.
 */
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/audio/VoicePeerLinkState.h"
#include "VornixCore/media/audio/VoiceStamps.h"

#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vornix::media {

namespace {

void audioLog(const QString& text)
{
    VUru::log(QStringLiteral("[Audio] ") + text);
}

void deviceLog(const QString& text)
{
    audioLog(QStringLiteral("VoiceProcessingAudioDevice: ") + text);
}

QString signatureText(const QStringList& signature)
{
    return QLatin1Char('[') + signature.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Gives each device its own probe name: webrtcdsp looks its echo probe up by name across the
// process, so two devices with the same name could pair with the wrong one.
std::atomic<int> g_probeCounter{0};

} // namespace

// ---------------------------------------------------------------------------------------------

class VoiceProcessingAudioDevice::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(std::shared_ptr<AudioDeviceProvider> provider)
        : m_provider(std::move(provider))
        , m_disposalQueue(QStringLiteral("com.vornix.vpio.disposal"), platform::SerialQueue::Priority::background)
        , m_listenerQueue(QStringLiteral("com.vornix.vpio.listener"))
        , m_probeName(QStringLiteral("vornixEchoProbe%1").arg(g_probeCounter.fetch_add(1)))
    {
        gst::initialize();
    }

    ~Impl()
    {
        // Returns only after the disposal queue has run dry, so the pipeline is shut down before
        // the members go.
        terminate();
        std::lock_guard guard(m_opLock);
        // A link can outlive the device; emptying its slot stops it from holding the peer's send
        // source.
        for (auto& weak : m_links) {
            if (auto state = weak.lock()) {
                std::lock_guard linkGuard(state->lock);
                setRef(state->peerSendSrc, nullptr);
            }
        }
    }

    // -- flags ------------------------------------------------------------------------------
    bool flag(bool Impl::*member) const
    {
        // The member pointer lets one locked reader serve the different flags, as in
        // flag(&Impl::m_isInitialized).
        std::lock_guard guard(m_stateLock);
        return this->*member;
    }

    bool initialize()
    {
        deviceLog(QStringLiteral("initializeWithDelegate"));
        {
            // Just the flag changes here; the pipeline is built by the first initializeDirection.
            std::lock_guard guard(m_stateLock);
            m_isInitialized = true;
        }
        deviceLog(QStringLiteral("initialized (AU deferred to call start)"));
        return true;
    }

    bool initializeDirection(bool playout)
    {
        std::lock_guard op(m_opLock);
        deviceLog(playout ? QStringLiteral("initializePlayout") : QStringLiteral("initializeRecording"));
        // Both directions share one pipeline: the first call builds it, the second finds it there
        // and merely sets its own flag.
        if (!prepare()) {
            return false;
        }
        {
            // Lock order is m_opLock first, then m_stateLock. The state lock is taken after
            // prepare() has returned, because prepare() takes it too and it is not recursive.
            std::lock_guard guard(m_stateLock);
            (playout ? m_isPlayoutInitialized : m_isRecordingInitialized) = true;
        }
        deviceLog(playout ? QStringLiteral("playout initialized (AU prepared)")
                          : QStringLiteral("recording initialized (AU prepared)"));
        return true;
    }

    bool startDirection(bool playout)
    {
        std::lock_guard op(m_opLock);
        deviceLog(playout ? QStringLiteral("startPlayout") : QStringLiteral("startRecording"));
        {
            std::lock_guard guard(m_stateLock);
            // A direction has to be initialised before it starts, also after a full stop, which
            // clears both initialised flags.
            if (!(playout ? m_isPlayoutInitialized : m_isRecordingInitialized)) {
                return false;
            }
        }
        // Returns true at once when the other direction has already started the generation.
        if (!startGeneration(false)) {
            return false;
        }
        std::lock_guard guard(m_stateLock);
        (playout ? m_isPlaying : m_isRecording) = true;
        return true;
    }

    bool stopDirection(bool playout)
    {
        std::lock_guard op(m_opLock);
        deviceLog(playout ? QStringLiteral("stopPlayout") : QStringLiteral("stopRecording"));
        {
            std::lock_guard guard(m_stateLock);
            (playout ? m_isPlaying : m_isRecording) = false;
            // With both directions active, stopDirection(false) clears recording, finds playout
            // still on and returns here; stopDirection(true) then finds neither on and goes on to
            // stop the generation.
            if (playout ? m_isRecording : m_isPlaying) {
                return true; // the other direction keeps the generation running
            }
            // The pipeline these flags stood for is about to go, so both are cleared, whichever
            // direction stopped last.
            m_isPlayoutInitialized = false;
            m_isRecordingInitialized = false;
        }
        stopGeneration();
        return true;
    }

    bool terminate()
    {
        std::lock_guard op(m_opLock);
        deviceLog(QStringLiteral("terminate"));
        removeListeners();
        stopGeneration();
        // The queue is serial, so an empty task waited for here returns after the disposals queued
        // before it. Those tasks do not take m_opLock, so waiting while holding it cannot
        // deadlock.
        m_disposalQueue.sync([] {});
        std::lock_guard guard(m_stateLock);
        m_isInitialized = m_isPlayoutInitialized = m_isRecordingInitialized = false;
        m_isPlaying = m_isRecording = m_started = false;
        return true;
    }

    void waitForDisposals()
    {
        m_disposalQueue.sync([] {});
    }

    quint64 generationCount() const
    {
        std::lock_guard guard(m_stateLock);
        return m_generationCount;
    }

    bool hasRunningGeneration() const
    {
        std::lock_guard guard(m_stateLock);
        // A prepared pipeline that has not been set playing does not count as running.
        return m_pipeline != nullptr && m_started;
    }

    // -- peers ------------------------------------------------------------------------------
    LinkStatePtr attach(const QString& peerId)
    {
        // Ids are not compared: attaching the same id twice gives two separate states with their
        // own branches.
        auto state = std::make_shared<VoicePeerLink::State>(peerId);
        bool first = false;
        {
            std::lock_guard op(m_opLock);
            // Dead entries go first, so that only live peers decide whether this one is the first.
            std::erase_if(m_links, [](const std::weak_ptr<VoicePeerLink::State>& w) { return w.expired(); });
            first = m_links.empty();
            m_links.push_back(state);
            // Without a pipeline the branches wait: createGeneration adds them for the peers
            // listed at that time.
            if (m_pipeline != nullptr) {
                addBranches(state);
            }
        }
        audioLog(QStringLiteral("Voice path attached peer %1").arg(peerId));
        // m_opLock is released by now and each step takes it again. The results are not checked,
        // so the peer gets its state even when audio cannot start.
        if (first) {
            if (!flag(&Impl::m_isInitialized)) {
                initialize();
            }
            initializeDirection(false);
            initializeDirection(true);
            startDirection(false);
            startDirection(true);
        }
        return state;
    }

    void detach(const LinkStatePtr& state)
    {
        bool last = false;
        {
            std::lock_guard op(m_opLock);
            const auto before = m_links.size();
            std::erase_if(m_links, [&](const std::weak_ptr<VoicePeerLink::State>& w) {
                // Expired entries are erased along with the wanted one, so the emptiness test
                // below counts live peers.
                auto s = w.lock();
                return !s || s == state;
            });
            if (m_links.size() == before) {
                return; // not attached (already detached)
            }
            removeBranches(state);
            last = m_links.empty();
        }
        {
            // Samples captured after this find no target; one already being pushed holds its own
            // reference and finishes.
            std::lock_guard linkGuard(state->lock);
            setRef(state->peerSendSrc, nullptr);
        }
        audioLog(QStringLiteral("Voice path detached peer %1").arg(state->peerId));
        // Two calls are needed, because the first sees the other direction still active and leaves
        // the generation running.
        if (last) {
            stopDirection(false);
            stopDirection(true);
        }
    }

    // -- hardware changes -------------------------------------------------------------------
    // A device change the monitor of `listenerGeneration` saw: the running generation is replaced
    // (peers re-linked, nothing renegotiated) when the hardware signature differs from the one
    // seen at start.
    void rebuildIfChanged(quint64 listenerGeneration)
    {
        std::function<void()> notify;
        {
            std::lock_guard op(m_opLock);
            // Drops events from a monitor that has been replaced. On a device started once the
            // monitor carries 1; a rebuild raises the count to 2 when stopping and 3 when
            // starting, so an event still queued with 1 ends here.
            if (listenerGeneration != m_listenerGeneration) {
                return;
            }
            if (m_pipeline == nullptr || !m_started) {
                return;
            }
            // One plug can raise several events; a rebuild happens only if the list differs from
            // the one read when the listeners were installed.
            const QStringList fresh = m_provider->hardwareSignature();
            if (fresh == m_observedSignature) {
                return;
            }
            audioLog(QStringLiteral("VPIO rebuilding after route/format change; before=%1 after=%2")
                         .arg(signatureText(m_observedSignature), signatureText(fresh)));
            // The playing and recording flags are left alone, so both directions carry on in the
            // new generation. If the restart fails, no generation is left and the callback is not
            // run.
            stopGeneration();
            if (!startGeneration(true)) {
                return;
            }
            // Copied under the lock and called after its release, so the callback does not hold up
            // other operations.
            notify = m_onRebuilt;
        }
        if (notify) {
            notify();
        }
    }

    void setOnRebuilt(std::function<void()> callback)
    {
        std::lock_guard op(m_opLock);
        m_onRebuilt = std::move(callback);
    }

    std::recursive_mutex& opLock() { return m_opLock; }

private:
    // -- generation -------------------------------------------------------------------------
    bool prepare()
    {
        if (m_pipeline != nullptr) {
            return true;
        }
        // An old generation is fully gone before a new one is made.
        m_disposalQueue.sync([] {});
        if (!createGeneration()) {
            return false;
        }
        deviceLog(QStringLiteral("created audio unit for call"));
        // READY opens the devices without starting the data flow, so a device that cannot be
        // opened is noticed here, before the start.
        const GstStateChangeReturn ret = gst_element_set_state(m_pipeline, GST_STATE_READY);
        if (ret == GST_STATE_CHANGE_FAILURE) {
            deviceLog(QStringLiteral("AudioUnitInitialize failed (%1)").arg(static_cast<int>(ret)));
            stopGeneration();
            return false;
        }
        deviceLog(QStringLiteral("audio unit prepared"));
        return true;
    }

    bool startGeneration(bool notifyParameters)
    {
        // The second direction to start finds the generation running and shares it.
        if (m_started) {
            return true;
        }
        if (!prepare() || m_pipeline == nullptr) {
            return false;
        }
        // The flag adds a log line and nothing else; it is true when a rebuild starts the
        // generation.
        if (notifyParameters) {
            audioLog(QStringLiteral("Voice path re-linked to %1").arg(m_provider->describe()));
        }
        const GstStateChangeReturn ret = gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        // Only FAILURE is an error: ASYNC and NO_PREROLL are normal answers from a pipeline with
        // live sources.
        if (ret == GST_STATE_CHANGE_FAILURE) {
            deviceLog(QStringLiteral("AudioOutputUnitStart failed (%1)").arg(static_cast<int>(ret)));
            stopGeneration();
            return false;
        }
        deviceLog(
            QStringLiteral("audio unit started (%1 Hz, %2 frames)").arg(kVoiceSampleRate).arg(kVoiceFramesPer10ms));
        {
            std::lock_guard guard(m_stateLock);
            m_started = true;
        }
        // Comes after the start, so the signature that later changes are measured against is the
        // one read with this generation running.
        installListeners();
        return true;
    }

    void stopGeneration()
    {
        GstElement* pipeline = nullptr;
        {
            // Taking the pointer and clearing the member in one step makes a repeated stop
            // harmless: it finds null and returns below.
            std::lock_guard guard(m_stateLock);
            pipeline = m_pipeline;
            m_pipeline = nullptr;
            m_started = false;
        }
        if (pipeline == nullptr) {
            return;
        }
        removeListeners();
        // The peers' pads and sources belong to the old pipeline. Letting go of them now stops
        // received samples from entering it and lets it be freed completely.
        for (auto& weak : m_links) {
            if (auto state = weak.lock()) {
                forgetBranches(state);
            }
        }
        // Borrowed from the pipeline, so they must not outlast it.
        m_tee = nullptr;
        m_mixer = nullptr;
        // Shutting down waits for streaming threads and devices, so it runs off the caller's
        // thread. The task takes over the device's reference to the pipeline and needs nothing
        // else from the device.
        m_disposalQueue.async([pipeline] {
            const GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(pipeline);
            // Removed only after the state change, so that messages posted during the shutdown
            // still go through the handler.
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(pipeline);
            audioLog(QStringLiteral("VPIO generation disposed; stop status=%1")
                         .arg(ret == GST_STATE_CHANGE_FAILURE ? -1 : 0));
        });
    }

    // Runs on the thread that posted the message. Errors are logged on the spot and no message is
    // left queued on the bus, which has no reader here.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer)
    {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            audioLog(QStringLiteral("Voice path error from %1: %2")
                         .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))), gst::messageText(message)));
        }
        // Dropping hands the message to this handler: unreleased, it keeps its source (and so
        // the generation's pipeline) alive.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    bool createGeneration()
    {
        GstElement* pipeline = gst_pipeline_new("vornix-voice");
        auto make = [](const char* factory, const char* name = nullptr) { return gst::make(factory, name); };
        // A named variable, because the constData() pointers used below must stay valid until the
        // last of them has been read.
        const QByteArray probe = m_probeName.toUtf8();

        GstElement* source = m_provider->makeCaptureSource();
        GstElement* sink = m_provider->makePlayoutSink();
        if (source == nullptr || sink == nullptr) {
            deviceLog(QStringLiteral("VPIO component not found"));
            gst::discard({source, sink});
            gst_object_unref(pipeline);
            return false;
        }

        // Capture: microphone -> 48 kHz mono S16 -> webrtcdsp -> tee (one branch per peer).
        GstElement* cConvert = make("audioconvert");
        GstElement* cResample = make("audioresample");
        GstElement* cCaps = make("capsfilter");
        GstElement* dsp = make("webrtcdsp");
        GstElement* tee = make("tee");
        // This branch consumes the microphone even with no peer attached, so capture and the
        // processing before the tee keep running.
        GstElement* idleQueue = make("queue");
        GstElement* idleSink = make("fakesink");
        // Playout: silence keeps the mixer (and so the echo probe) running between peers.
        GstElement* silence = make("audiotestsrc");
        GstElement* silenceCaps = make("capsfilter");
        GstElement* mixer = make("audiomixer");
        GstElement* mixCaps = make("capsfilter");
        GstElement* echoProbe = make("webrtcechoprobe", probe.constData());
        GstElement* pConvert = make("audioconvert");
        GstElement* pResample = make("audioresample");

        const std::vector<GstElement*> capture{source, cConvert, cResample, cCaps, dsp, tee, idleQueue, idleSink};
        const std::vector<GstElement*> playout{silence,   silenceCaps, mixer,     mixCaps,
                                               echoProbe, pConvert,    pResample, sink};
        const auto missing = [](const std::vector<GstElement*>& chain) {
            return std::find(chain.begin(), chain.end(), nullptr) != chain.end();
        };
        if (missing(capture) || missing(playout)) {
            deviceLog(QStringLiteral("VPIO component not found"));
            // The elements are not in the pipeline yet, so releasing the pipeline alone would leak
            // the ones that were made.
            gst::discard(capture);
            gst::discard(playout);
            gst_object_unref(pipeline);
            return false;
        }
        GstCaps* caps = voiceCaps();
        g_object_set(cCaps, "caps", caps, nullptr);
        g_object_set(silenceCaps, "caps", caps, nullptr);
        g_object_set(mixCaps, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // The probe property must match the echo probe's element name. The probe sits behind the
        // mixer, so what is cancelled from the microphone is the sum of the peers' voices, not a
        // single one.
        g_object_set(dsp, "probe", probe.constData(), "echo-cancel", TRUE, "noise-suppression", TRUE, "gain-control",
                     TRUE, "high-pass-filter", FALSE, "delay-agnostic", TRUE, nullptr);
        // Lets the tee carry on while none of its pads is linked, instead of returning an error
        // that would stop the capture.
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        // The value 2 means leaking downstream: a full queue throws away its oldest buffer rather
        // than block the tee.
        g_object_set(idleQueue, "leaky", 2, "max-size-buffers", 5u, nullptr);
        g_object_set(idleSink, "sync", FALSE, "async", FALSE, nullptr);
        // Live, so that the silence reaches the mixer at clock rate.
        g_object_set(silence, "is-live", TRUE, nullptr);
        gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");

        const bool linked = gst::addChain(pipeline, capture, QStringLiteral("[Audio] voice capture"))
                            && gst::addChain(pipeline, playout, QStringLiteral("[Audio] voice playout"));
        if (!linked) {
            deviceLog(QStringLiteral("set input format failed (-1)"));
            gst_object_unref(pipeline);
            return false;
        }
        GstBus* bus = gst_element_get_bus(pipeline);
        // The handler gets no pointer to the device, so a message arriving during a late disposal
        // cannot reach a device that is gone.
        gst_bus_set_sync_handler(bus, &Impl::onBusMessage, nullptr, nullptr);
        gst_object_unref(bus);

        deviceLog(QStringLiteral("format — int16 %1Hz").arg(kVoiceSampleRate));
        {
            // Published once the pipeline is fully linked. The count covers generations built,
            // including one that then fails to reach READY.
            std::lock_guard guard(m_stateLock);
            m_pipeline = pipeline;
            ++m_generationCount;
        }
        m_tee = tee;
        m_mixer = mixer;
        // Gives branches to the peers already listed: the first one, which attached before there
        // was a pipeline, and after a rebuild the ones carried over.
        for (auto& weak : m_links) {
            if (auto state = weak.lock()) {
                addBranches(state);
            }
        }
        return true;
    }

    // Adds one peer's send and receive branches to the current generation.
    void addBranches(const LinkStatePtr& state)
    {
        if (m_pipeline == nullptr || m_tee == nullptr || m_mixer == nullptr) {
            return;
        }
        // Send: tee -> queue -> appsink (bridged to the peer's send source).
        GstElement* sQueue = gst::make("queue");
        GstElement* sSink = gst::make("appsink");
        // Receive: appsrc (fed by the peer's receive sink) -> queue -> mixer.
        GstElement* rSrc = makeVoiceAppSrc(nullptr);
        GstElement* rQueue = gst::make("queue");
        // The peer then stays attached but moves no audio. Removing it later still works, because
        // its pads are null and its branch lists empty.
        if (!sQueue || !sSink || !rSrc || !rQueue) {
            gst::discard({sQueue, sSink, rSrc, rQueue});
            return;
        }
        // Zero switches off the byte and time limits, so the 20 buffers alone decide when the
        // oldest is dropped.
        g_object_set(sQueue, "leaky", 2, "max-size-buffers", 20u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), nullptr);
        GstCaps* caps = voiceCaps();
        g_object_set(sSink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 20u, "drop", TRUE, nullptr);
        gst_caps_unref(caps);
        // Set before the sink runs, so the first sample already has a receiver.
        attachCapturedSamples(sSink, state);
        g_object_set(rQueue, "leaky", 2, "max-size-buffers", 20u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), nullptr);

        gst::addChain(m_pipeline, {sQueue, sSink}, QStringLiteral("[Audio] voice send branch"));
        gst::addChain(m_pipeline, {rSrc, rQueue}, QStringLiteral("[Audio] voice receive branch"));

        // The send branch runs before the tee feeds it: a buffer the running tee pushed into a
        // queue not yet started would come back "flushing", which the tee hands up to the
        // microphone, whose task then stops for good (every peer loses this side's voice).
        for (GstElement* e : {sSink, sQueue}) {
            // Sink before queue: the queue's first push then meets an element that is already
            // running.
            gst_element_sync_state_with_parent(e);
        }
        GstPad* teePad = gst_element_request_pad_simple(m_tee, "src_%u");
        GstPad* queueSinkPad = gst_element_get_static_pad(sQueue, "sink");
        gst_pad_link(teePad, queueSinkPad);
        // Only the queue's pad is given back. The requested tee pad is kept, because it is needed
        // to release the branch later.
        gst_object_unref(queueSinkPad);

        // The receive branch starts only once it is linked: a queue pushing into no pad would stop.
        GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        GstPad* queueSrcPad = gst_element_get_static_pad(rQueue, "src");
        gst_pad_link(queueSrcPad, mixerPad);
        gst_object_unref(queueSrcPad);
        // Downstream first again, so the queue accepts data before the source can send some.
        for (GstElement* e : {rQueue, rSrc}) {
            gst_element_sync_state_with_parent(e);
        }
        state->teePad = teePad;
        state->mixerPad = mixerPad;
        state->sendBranch = {sQueue, sSink};
        state->receiveBranch = {rSrc, rQueue};
        // The slot is filled last: until then received samples find no target, so none enters a
        // branch that is not linked and started.
        std::lock_guard guard(state->lock);
        setRef(state->mixerSrc, rSrc);
    }

    // Takes one peer's branches out of the running generation.
    void removeBranches(const LinkStatePtr& state)
    {
        {
            // Closes the entrance before the branch is taken apart; a push under way keeps its own
            // reference to the source.
            std::lock_guard guard(state->lock);
            setRef(state->mixerSrc, nullptr);
        }
        // The generation is already gone and its elements with it, so just the peer's references
        // are left to clear.
        if (m_pipeline == nullptr) {
            forgetBranches(state);
            return;
        }
        // Releasing the request pads first wakes anything waiting on them (pushes then see
        // "flushing", which is not an error), so the branch can stop without a deadlock.
        if (state->mixerPad != nullptr) {
            gst_element_release_request_pad(m_mixer, state->mixerPad);
        }
        if (state->teePad != nullptr) {
            gst_element_release_request_pad(m_tee, state->teePad);
        }
        for (auto* branch : {&state->sendBranch, &state->receiveBranch}) {
            gst::stopForRemoval(*branch);
            for (GstElement* e : *branch) {
                // The bin drops its reference here. The vectors hold plain pointers without one,
                // so these must not be used afterwards; forgetBranches empties the lists.
                gst_bin_remove(GST_BIN(m_pipeline), e);
            }
        }
        forgetBranches(state);
    }

    // The generation is going away as a whole: drop the per-peer references into it.
    static void forgetBranches(const LinkStatePtr& state)
    {
        {
            std::lock_guard guard(state->lock);
            setRef(state->mixerSrc, nullptr);
        }
        for (GstPad* pad : {state->teePad, state->mixerPad}) {
            if (pad != nullptr) {
                // Requesting a pad returned a reference of its own, which releasing the pad does
                // not give back, so it is dropped here in either case.
                gst_object_unref(pad);
            }
        }
        state->teePad = nullptr;
        state->mixerPad = nullptr;
        state->sendBranch.clear();
        state->receiveBranch.clear();
    }

    // -- device watching --------------------------------------------------------------------
    void installListeners()
    {
        // Raises the listener number as well, so the context below carries one that no earlier
        // monitor had.
        removeListeners();
        // Read before watching begins, so a change that happens in between still shows as a
        // difference at the next event.
        m_observedSignature = m_provider->hardwareSignature();
        if (!m_provider->watchesDevices()) {
            return;
        }
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
        // The weak pointer keeps the monitor from holding the device alive. The bus owns the
        // context and deletes it when the handler is replaced or cleared.
        auto* ctx = new ListenerContext{weak_from_this(), m_listenerGeneration};
        GstBus* bus = gst_device_monitor_get_bus(monitor);
        gst_bus_set_sync_handler(bus, &Impl::onDeviceMessage, ctx,
                                 [](gpointer p) { delete static_cast<ListenerContext*>(p); });
        gst_object_unref(bus);
        if (!gst_device_monitor_start(monitor)) {
            audioLog(QStringLiteral("VPIO route listener unavailable selector=0 status=-1"));
            GstBus* b = gst_device_monitor_get_bus(monitor);
            // Clearing the handler deletes the context too. The voice path keeps running, but
            // without noticing device changes.
            gst_bus_set_sync_handler(b, nullptr, nullptr, nullptr);
            gst_object_unref(b);
            gst_object_unref(monitor);
            return;
        }
        // Stored only once started, so removeListeners does not stop a monitor that was not
        // running.
        m_monitor = monitor;
    }

    void removeListeners()
    {
        // Raised even when there is no monitor, because events from an earlier one may still be
        // waiting in the listener queue.
        ++m_listenerGeneration;
        if (m_monitor != nullptr) {
            gst_device_monitor_stop(m_monitor);
            GstBus* bus = gst_device_monitor_get_bus(m_monitor);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(m_monitor);
            m_monitor = nullptr;
        }
    }

    struct ListenerContext {
        std::weak_ptr<Impl> device;
        // The value of m_listenerGeneration when the monitor was installed; rebuildIfChanged
        // compares it with the current one.
        quint64 generation;
    };

    static GstBusSyncReply onDeviceMessage(GstBus*, GstMessage* message, gpointer data)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_DEVICE_ADDED:
        case GST_MESSAGE_DEVICE_REMOVED:
        case GST_MESSAGE_DEVICE_CHANGED: {
            auto* ctx = static_cast<ListenerContext*>(data);
            if (auto device = ctx->device.lock()) {
                const quint64 generation = ctx->generation;
                std::weak_ptr<Impl> weak = device;
                // A rebuild stops this very monitor and may wait for m_opLock, so it is handed to
                // the listener queue instead of running inside the monitor's callback. The task
                // holds the device weakly, so a queued event does not keep it alive.
                device->m_listenerQueue.async([weak, generation] {
                    if (auto d = weak.lock()) {
                        d->rebuildIfChanged(generation);
                    }
                });
            }
            break;
        }
        default: break;
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    std::shared_ptr<AudioDeviceProvider> m_provider;
    platform::SerialQueue m_disposalQueue;
    platform::SerialQueue m_listenerQueue;
    const QString m_probeName;

    // Serialises the interface operations (they may come from any thread). Recursive because
    // attaching the first peer runs the lifecycle operations.
    mutable std::recursive_mutex m_opLock;
    mutable std::mutex m_stateLock; // guards the flags, m_pipeline and m_generationCount

public:
    bool m_isInitialized = false;
    bool m_isPlayoutInitialized = false;
    bool m_isRecordingInitialized = false;
    bool m_isPlaying = false;
    bool m_isRecording = false;

private:
    // False with m_pipeline set means the generation is prepared but not yet playing.
    bool m_started = false;
    // Owned: stopGeneration passes this reference to the disposal task.
    GstElement* m_pipeline = nullptr;
    // This and m_mixer are borrowed from m_pipeline and are valid only while it is set.
    GstElement* m_tee = nullptr;
    GstElement* m_mixer = nullptr;
    quint64 m_generationCount = 0;

    // Weak, so the list does not keep a peer's state alive; its link and the appsink callbacks do
    // that.
    std::vector<std::weak_ptr<VoicePeerLink::State>> m_links;
    GstDeviceMonitor* m_monitor = nullptr;
    quint64 m_listenerGeneration = 0;
    // The hardware as it was when the listeners were last installed.
    QStringList m_observedSignature;
    std::function<void()> m_onRebuilt;
};

// ---------------------------------------------------------------------------------------------

namespace {
// Lets waitForDisposals find the shared device without creating it.
std::atomic<VoiceProcessingAudioDevice*> g_sharedDevice{nullptr};
}

VoiceProcessingAudioDevice& VoiceProcessingAudioDevice::shared()
{
    // Made once, never destroyed: peer clients may still hold links at exit.
    static auto* device = [] {
        audioLog(QStringLiteral("Using voice processing audio device (webrtcdsp)"));
        auto* made = new VoiceProcessingAudioDevice(std::make_shared<SystemAudioDeviceProvider>());
        g_sharedDevice.store(made);
        return made;
    }();
    return *device;
}

void VoiceProcessingAudioDevice::waitForDisposals()
{
    // Does nothing while the shared device has not been made. Devices constructed with their own
    // provider are not covered.
    if (auto* device = g_sharedDevice.load()) {
        device->m_impl->waitForDisposals();
    }
}

VoiceProcessingAudioDevice::VoiceProcessingAudioDevice(std::shared_ptr<AudioDeviceProvider> provider)
    : m_impl(new Impl(std::move(provider)), [](Impl* impl) {
        // The path dies on the main thread, where it was made: its own queues hold it while they
        // work (a device change being handled), and a queue that let go last would have to join
        // its own thread.
        platform::MainQueue::runOrPost([impl] { delete impl; });
    })
{
}

VoiceProcessingAudioDevice::~VoiceProcessingAudioDevice() = default;

quint64 VoiceProcessingAudioDevice::generationCount() const
{
    return m_impl->generationCount();
}
bool VoiceProcessingAudioDevice::hasRunningGeneration() const
{
    return m_impl->hasRunningGeneration();
}
void VoiceProcessingAudioDevice::setOnRebuilt(std::function<void()> callback)
{
    m_impl->setOnRebuilt(std::move(callback));
}

std::shared_ptr<VoicePeerLink> VoiceProcessingAudioDevice::attachPeer(const QString& peerId)
{
    auto state = m_impl->attach(peerId);
    // The link gets the device as a weak pointer, so a link that is still held does not keep the
    // voice path alive.
    return std::shared_ptr<VoicePeerLink>(new VoicePeerLink(state, m_impl));
}

// ---------------------------------------------------------------------------------------------

VoicePeerLink::VoicePeerLink(std::shared_ptr<State> state, std::weak_ptr<VoiceProcessingAudioDevice::Impl> device)
    : m_state(std::move(state))
    , m_device(std::move(device))
{
}

VoicePeerLink::~VoicePeerLink()
{
    // Dropping the last holder of a link is enough to take the peer out, which also stops the
    // generation if it was the only peer.
    detach();
}

void VoicePeerLink::detach()
{
    // If the device is already gone its branches went with it, and just the send slot below is
    // left to clear.
    if (auto device = m_device.lock()) {
        device->detach(m_state);
    }
    // Makes a second call skip the device, as when the destructor follows an explicit detach.
    m_device.reset();
    std::lock_guard guard(m_state->lock);
    setRef(m_state->peerSendSrc, nullptr);
}

} // namespace vornix::media
