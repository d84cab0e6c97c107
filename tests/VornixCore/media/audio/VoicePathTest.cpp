// The shared voice path with real pipelines: a test tone captured by one side crosses an Opus
// round trip into the other side's mixer and playout; mute, lifecycle and re-linking.
#include "support/LogCapture.h"
#include "support/TestMicrophones.h"
#include "support/TestUtil.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/media/audio/VoicePeerLinkState.h"
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>

using namespace vornix::media;
using vornix::test::waitUntil;

namespace {

// Microphone = a tone (or silence), speaker = an appsink that keeps the newest second of audio.
class ToneProvider : public AudioDeviceProvider {
public:
    explicit ToneProvider(double toneHz) : m_toneHz(toneHz) {}

    GstElement* makeCaptureSource() override
    {
        GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(src, "is-live", TRUE, "freq", m_toneHz, "volume", 0.4, nullptr);
        gst_util_set_object_arg(G_OBJECT(src), "wave", m_toneHz > 0 ? "sine" : "silence");
        return src;
    }

    GstElement* makePlayoutSink() override
    {
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        GstCaps* caps = gst_caps_from_string(kVoiceCapsText);
        g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks cb{};
        cb.new_sample = [](GstAppSink* s, gpointer self) {
            GstSample* sample = gst_app_sink_pull_sample(s);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                static_cast<ToneProvider*>(self)->append(reinterpret_cast<const qint16*>(map.data), map.size / 2);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, this, nullptr);
        return sink;
    }

    QString describe() const override { return QStringLiteral("test tone"); }
    QStringList hardwareSignature() override
    {
        std::lock_guard guard(m_lock);
        ++m_looks;
        return m_signature;
    }
    bool watchesDevices() const override { return m_watches; }
    void watchDevices() { m_watches = true; }
    // How often the hardware was looked at.
    int looks() const
    {
        std::lock_guard guard(m_lock);
        return m_looks;
    }

    void setSignature(const QStringList& signature)
    {
        std::lock_guard guard(m_lock);
        m_signature = signature;
    }

    void append(const qint16* samples, size_t count)
    {
        std::lock_guard guard(m_lock);
        m_played.insert(m_played.end(), samples, samples + count);
        m_total += count;
        while (m_played.size() > static_cast<size_t>(kVoiceSampleRate)) {
            m_played.pop_front();
        }
    }

    // The newest `count` played samples (fewer when not yet played).
    std::vector<double> newest(size_t count) const
    {
        std::lock_guard guard(m_lock);
        const size_t n = std::min(count, m_played.size());
        std::vector<double> out;
        out.reserve(n);
        for (size_t i = m_played.size() - n; i < m_played.size(); ++i) {
            out.push_back(m_played[i] / 32768.0);
        }
        return out;
    }

    quint64 totalPlayed() const
    {
        std::lock_guard guard(m_lock);
        return m_total;
    }

private:
    double m_toneHz;
    mutable std::mutex m_lock;
    std::deque<qint16> m_played;
    quint64 m_total = 0;
    QStringList m_signature{QStringLiteral("speaker A")};
    int m_looks = 0;
    std::atomic<bool> m_watches{false};
};

double rms(const std::vector<double>& s)
{
    double sum = 0;
    for (double v : s) {
        sum += v * v;
    }
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// Power at one frequency (Goertzel).
double powerAt(const std::vector<double>& s, double hz)
{
    const double w = 2 * std::numbers::pi * hz / kVoiceSampleRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : s) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double peakFrequency(const std::vector<double>& s)
{
    double best = 0, bestHz = 0;
    for (double hz = 100; hz <= 3000; hz += 5) {
        const double p = powerAt(s, hz);
        if (p > best) {
            best = p;
            bestHz = hz;
        }
    }
    return bestHz;
}

// Stands in for the peer connection: the sender's voice goes through Opus RTP into the
// receiver's receive sink, in a pipeline of its own (as a peer's webrtcbin pipeline would).
// Counts the buffers passing an element's pad, as its peer's pipeline sees them (streaming threads).
class BufferCounter {
public:
    BufferCounter(GstElement* element, const char* padName)
    {
        GstPad* pad = gst_element_get_static_pad(element, padName);
        EXPECT_NE(pad, nullptr) << padName;
        if (pad == nullptr) {
            return;
        }
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                (*static_cast<std::shared_ptr<std::atomic<quint64>>*>(data))->fetch_add(1);
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<quint64>>(m_count),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(data); });
        gst_object_unref(pad);
    }
    quint64 count() const { return m_count->load(); }

private:
    std::shared_ptr<std::atomic<quint64>> m_count = std::make_shared<std::atomic<quint64>>(0);
};

class OpusHop {
public:
    OpusHop(VoicePeerLink& from, VoicePeerLink& to)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement* src = from.createSendSource();
        GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement* enc = gst_element_factory_make("opusenc", nullptr);
        GstElement* pay = gst_element_factory_make("rtpopuspay", nullptr);
        GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
        GstElement* dec = gst_element_factory_make("opusdec", nullptr);
        GstElement* sink = to.createReceiveSink();
        gst_bin_add_many(GST_BIN(m_pipeline), src, convert, enc, pay, depay, dec, sink, nullptr);
        m_linked = gst_element_link_many(src, convert, enc, pay, depay, dec, sink, nullptr);
        m_sent = std::make_unique<BufferCounter>(src, "src");
        m_received = std::make_unique<BufferCounter>(sink, "sink");
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~OpusHop()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    bool linked() const { return m_linked; }
    // Buffers the sending peer's source gave its pipeline, and those the receiving peer's sink took.
    quint64 sent() const { return m_sent->count(); }
    quint64 received() const { return m_received->count(); }

private:
    GstElement* m_pipeline = nullptr;
    bool m_linked = false;
    std::unique_ptr<BufferCounter> m_sent;
    std::unique_ptr<BufferCounter> m_received;
};

class VoicePathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gst::initialize()); }
};

bool toneArrives(const ToneProvider& speaker, double hz)
{
    return waitUntil(
        [&] {
            const auto s = speaker.newest(kVoiceSampleRate / 4);
            return s.size() == static_cast<size_t>(kVoiceSampleRate / 4) && rms(s) > 0.02
                   && std::abs(peakFrequency(s) - hz) <= 10;
        },
        10000);
}

bool silentNow(const ToneProvider& speaker)
{
    return waitUntil([&] { return rms(speaker.newest(kVoiceSampleRate / 10)) < 0.003; }, 10000);
}

} // namespace

TEST_F(VoicePathTest, ToneCrossesToTheOtherSideAndMuteSilencesIt)
{
    auto micA = std::make_shared<ToneProvider>(440);
    auto speakerB = std::make_shared<ToneProvider>(0);
    VoiceProcessingAudioDevice deviceA(micA);
    VoiceProcessingAudioDevice deviceB(speakerB);

    AudioManager managerA;
    auto trackA = managerA.createAudioTrack(deviceA, QStringLiteral("B"));
    auto linkB = deviceB.attachPeer(QStringLiteral("A"));
    EXPECT_TRUE(deviceA.hasRunningGeneration());
    EXPECT_TRUE(deviceB.hasRunningGeneration());

    OpusHop hop(*trackA->link(), *linkB);
    ASSERT_TRUE(hop.linked());
    ASSERT_TRUE(toneArrives(*speakerB, 440)) << "peak " << peakFrequency(speakerB->newest(kVoiceSampleRate / 4));
    EXPECT_GT(hop.sent(), 0u);
    EXPECT_GT(hop.received(), 0u);

    int muteNotes = 0;
    vornix::platform::ScopedObserver observer(QString::fromLatin1(kMuteStateChangedNotification),
                                              [&](const vornix::platform::Notification&) { ++muteNotes; });
    managerA.setMuted(true);
    EXPECT_FALSE(trackA->isEnabled());
    EXPECT_TRUE(silentNow(*speakerB));
    // The stream keeps flowing while muted (silence, not a gap).
    const quint64 sentWhileMuted = hop.sent();
    EXPECT_TRUE(waitUntil([&] { return hop.sent() > sentWhileMuted + 10; }));

    managerA.setMuted(false);
    EXPECT_TRUE(trackA->isEnabled());
    EXPECT_TRUE(toneArrives(*speakerB, 440));
    EXPECT_TRUE(waitUntil([&] { return muteNotes == 2; }));
}

// A peer joining a running path (a third person entering a call) never stops the microphone for
// the peers already there: their voice keeps going out after every join and leave.
TEST_F(VoicePathTest, PeersJoiningARunningPathKeepTheOthersVoiceGoing)
{
    auto mic = std::make_shared<ToneProvider>(440);
    VoiceProcessingAudioDevice device(mic);
    auto first = device.attachPeer(QStringLiteral("first"));
    // The first peer's send source, running as it would in its own peer pipeline.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = first->createSendSource();
    GstElement* sink = gst::make("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    ASSERT_TRUE(gst_element_link(src, sink));
    const BufferCounter sent(src, "src");
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(waitUntil([&] { return sent.count() > 5; }));

    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        auto joining = device.attachPeer(QStringLiteral("joining"));
        const quint64 before = sent.count();
        EXPECT_TRUE(waitUntil([&] { return sent.count() > before + 3; })) << "round " << round;
        joining.reset();
    }
    EXPECT_EQ(device.generationCount(), 1u);

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

TEST_F(VoicePathTest, LastPeerLeavingStopsThePathAndANewCallStartsAFreshOne)
{
    auto provider = std::make_shared<ToneProvider>(440);
    VoiceProcessingAudioDevice device(provider);
    auto first = device.attachPeer(QStringLiteral("one"));
    auto second = device.attachPeer(QStringLiteral("two"));
    EXPECT_EQ(device.generationCount(), 1u); // the second joined the running path

    first.reset();
    EXPECT_TRUE(device.hasRunningGeneration()); // one peer is still there
    second->detach();
    second->detach(); // a second detach is harmless
    EXPECT_FALSE(device.hasRunningGeneration());

    auto again = device.attachPeer(QStringLiteral("three"));
    EXPECT_TRUE(device.hasRunningGeneration());
    EXPECT_EQ(device.generationCount(), 2u);
}

// A device plugged in, as the device monitor reports it: the path is re-linked only when the
// hardware it plays on looks different.
TEST_F(VoicePathTest, HardwareChangeRelinksWithoutTouchingThePeerPipeline)
{
    ASSERT_TRUE(vornix::test::registerTestMicrophones());
    auto micA = std::make_shared<ToneProvider>(440);
    auto speakerB = std::make_shared<ToneProvider>(0);
    speakerB->watchDevices();
    VoiceProcessingAudioDevice deviceA(micA);
    VoiceProcessingAudioDevice deviceB(speakerB);
    std::atomic<int> rebuilt{0};
    deviceB.setOnRebuilt([&] { ++rebuilt; });
    auto linkA = deviceA.attachPeer(QStringLiteral("B"));
    auto linkB = deviceB.attachPeer(QStringLiteral("A"));
    OpusHop hop(*linkA, *linkB);
    ASSERT_TRUE(toneArrives(*speakerB, 440));

    // Each device change is one check, which looks at the hardware once; checks run in turn.
    const int looked = speakerB->looks();
    ASSERT_TRUE(vornix::test::plugTestMicrophone());
    ASSERT_TRUE(waitUntil([&] { return speakerB->looks() > looked; }, 10000)) << "the device change went unseen";
    speakerB->setSignature({QStringLiteral("speaker A"), QStringLiteral("headset")});
    ASSERT_TRUE(vornix::test::plugTestMicrophone());
    ASSERT_TRUE(waitUntil([&] { return speakerB->looks() >= looked + 2 && rebuilt.load() > 0; }, 10000))
        << "no rebuild after the hardware changed";
    // A later change that leaves the hardware as it is: once it is looked at, every check that
    // looked before it is done.
    const int lookedAfter = speakerB->looks();
    ASSERT_TRUE(vornix::test::plugTestMicrophone());
    ASSERT_TRUE(waitUntil([&] { return speakerB->looks() > lookedAfter; }, 10000));
    EXPECT_EQ(rebuilt.load(), 1) << "same hardware: no rebuild";
    EXPECT_EQ(deviceB.generationCount(), 2u);
    EXPECT_TRUE(deviceB.hasRunningGeneration());
    // The tone keeps arriving through the same (untouched) hop on the new generation.
    const quint64 before = speakerB->totalPlayed();
    EXPECT_TRUE(waitUntil([&] { return speakerB->totalPlayed() > before + kVoiceSampleRate / 2; }, 10000));
    const quint64 receivedBefore = hop.received();
    const quint64 sentBefore = hop.sent();
    EXPECT_TRUE(toneArrives(*speakerB, 440))
        << "received " << hop.received() - receivedBefore << " sent " << hop.sent() - sentBefore << " rms "
        << rms(speakerB->newest(kVoiceSampleRate / 4)) << " peak "
        << peakFrequency(speakerB->newest(kVoiceSampleRate / 4));
}

TEST_F(VoicePathTest, SystemProviderRunsWithOrWithoutASoundServer)
{
    // Without a sound server (as in CI) the test tone and null speaker stand in by themselves.
    vornix::platform::LogCapture log;
    auto provider = std::make_shared<SystemAudioDeviceProvider>();
    if (!SystemAudioDeviceProvider::soundServerAvailable()) {
        EXPECT_TRUE(log.contains(QStringLiteral("[Audio] No sound server answered; using a test tone")));
        EXPECT_FALSE(provider->watchesDevices());
    }
    VoiceProcessingAudioDevice device(provider);
    auto link = device.attachPeer(QStringLiteral("peer"));
    ASSERT_TRUE(device.hasRunningGeneration());

    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = link->createSendSource();
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
    ASSERT_TRUE(gst_element_link(src, sink));
    const BufferCounter sent(src, "src");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    EXPECT_TRUE(waitUntil([&] { return sent.count() > 20; }, 10000));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// A branch added to a running pipeline whose source already holds data (a peer's voice source,
// fed by the shared path the moment it plays): every element must be running before the source
// pushes, or the source stops for good on its first push and nothing ever flows.
TEST_F(VoicePathTest, AChainJoinsARunningPipelineDownstreamFirst)
{
    for (int round = 0; round < 50; ++round) {
        GstElement* pipeline = gst_pipeline_new(nullptr);
        ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstElement* src = makeVoiceAppSrc(nullptr);
        g_object_set(src, "is-live", FALSE, nullptr);
        GstElement* convert = gst::make("audioconvert");
        GstElement* sink = gst::make("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        std::atomic<int> arrived{0};
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer count) {
                ++*static_cast<std::atomic<int>*>(count);
                return GST_PAD_PROBE_OK;
            },
            &arrived, nullptr);
        gst_object_unref(pad);
        for (int i = 0; i < 3; ++i) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 960, nullptr);
            gst_buffer_memset(buffer, 0, 0, 960);
            GST_BUFFER_PTS(buffer) = i * 10 * GST_MSECOND;
            GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
            ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
        }
        ASSERT_TRUE(gst::addChain(pipeline, {src, convert, sink}, QStringLiteral("test chain")));
        gst::syncChain({src, convert, sink});
        EXPECT_TRUE(waitUntil([&] { return arrived.load() == 3; }, 5000)) << "round " << round;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (HasFailure()) {
            break;
        }
    }
}

namespace {
class FakeSender : public AudioSender {
public:
    std::vector<AudioEncodingParameters> current{{std::nullopt, false}, {64000, false}};
    std::vector<AudioEncodingParameters> encodings() const override { return current; }
    void setEncodings(const std::vector<AudioEncodingParameters>& e) override { current = e; }
};
} // namespace

TEST(AudioManagerTest, MuteBeforeTheTrackAndEncodingLimits)
{
    ASSERT_TRUE(gst::initialize());
    auto provider = std::make_shared<ToneProvider>(0);
    VoiceProcessingAudioDevice device(provider);
    AudioManager manager;
    manager.setMuted(true);
    auto track = manager.createAudioTrack(device, QStringLiteral("peer"));
    EXPECT_FALSE(track->isEnabled()) << "a mute set before the track exists is honoured";
    EXPECT_STREQ(LocalAudioTrack::trackId(), "voice0");

    FakeSender sender;
    manager.configureEncoding(sender);
    ASSERT_EQ(sender.current.size(), 2u);
    for (const auto& e : sender.current) {
        EXPECT_EQ(e.maxBitrateBps, 128000);
        EXPECT_TRUE(e.active);
    }

    const auto& c = AudioManager::defaultProcessingConstraints();
    EXPECT_EQ(c.at(QStringLiteral("googEchoCancellation")), QStringLiteral("false"));
    EXPECT_EQ(c.at(QStringLiteral("googAutoGainControl")), QStringLiteral("true"));
    EXPECT_EQ(c.at(QStringLiteral("googNoiseSuppression")), QStringLiteral("false"));
    EXPECT_EQ(c.at(QStringLiteral("googHighpassFilter")), QStringLiteral("false"));
}
