// The voice path's lifetime against its own threads: a device change handled on the path's listener
// queue holds the path while it works, and the path must not end there when the owner lets go
// meanwhile. A device provider of the test's own raises the device change through a real device
// monitor.
#include "support/TestMicrophones.h"
#include "support/TestUtil.h"

#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/gst/LiveElements.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <future>

using namespace vornix::media;
using vornix::test::waitUntil;

namespace {

// Test tone in, fake speaker out; the hardware looks different from the second look on, so the
// device change the monitor reports leads to a rebuild. Remembers the thread it ended on.
class ChangingHardware final : public AudioDeviceProvider {
public:
    explicit ChangingHardware(std::atomic<QThread*>& endedOn) : m_endedOn(endedOn) {}
    ~ChangingHardware() override { m_endedOn.store(QThread::currentThread()); }

    GstElement* makeCaptureSource() override
    {
        GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(src, "is-live", TRUE, nullptr);
        return src;
    }
    GstElement* makePlayoutSink() override
    {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    }
    QString describe() const override { return QStringLiteral("changing hardware"); }
    QStringList hardwareSignature() override
    {
        return {m_looks.fetch_add(1) == 0 ? QStringLiteral("speaker A") : QStringLiteral("speaker B")};
    }
    bool watchesDevices() const override { return true; }

private:
    std::atomic<QThread*>& m_endedOn;
    std::atomic<int> m_looks{0};
};

} // namespace

TEST(VoicePathLifetime, AnOwnerLettingGoDuringADeviceChangeEndsThePathOnTheMainThread)
{
    ASSERT_TRUE(gst::initialize());
    ASSERT_TRUE(vornix::test::registerTestMicrophones());

    std::atomic<QThread*> endedOn{nullptr};
    auto hardware = std::make_shared<ChangingHardware>(endedOn);
    std::weak_ptr<ChangingHardware> watched = hardware;
    auto device = std::make_unique<VoiceProcessingAudioDevice>(hardware);
    hardware.reset();

    // The rebuild report runs on the listener queue: it holds there until the owner has let go.
    std::promise<QThread*> rebuiltOn;
    auto rebuilt = rebuiltOn.get_future();
    std::promise<void> released;
    auto ownerLetGo = released.get_future().share();
    std::atomic<bool> reported{false};
    device->setOnRebuilt([&rebuiltOn, &reported, ownerLetGo] {
        if (!reported.exchange(true)) {
            rebuiltOn.set_value(QThread::currentThread());
            ownerLetGo.wait_for(std::chrono::seconds(20));
        }
    });

    auto link = device->attachPeer(QStringLiteral("peer"));
    ASSERT_EQ(rebuilt.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no device change was handled";
    QThread* listener = rebuilt.get();
    ASSERT_NE(listener, QThread::currentThread());

    link.reset();
    device.reset();
    EXPECT_FALSE(watched.expired()); // the listener queue still holds the path
    released.set_value();

    ASSERT_TRUE(waitUntil([&] { return watched.expired(); }, 20000));
    EXPECT_EQ(endedOn.load(), QThread::currentThread());
}

namespace {

// Test tone in, fake speaker out, hardware that never changes.
class SteadyHardware final : public AudioDeviceProvider {
public:
    GstElement* makeCaptureSource() override
    {
        GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(src, "is-live", TRUE, nullptr);
        return src;
    }
    GstElement* makePlayoutSink() override
    {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        return sink;
    }
    QString describe() const override { return QStringLiteral("steady hardware"); }
    QStringList hardwareSignature() override { return {QStringLiteral("speaker")}; }
    bool watchesDevices() const override { return false; }
};

int liveVoicePipelines()
{
    return int(gst::liveElements().pipelineNames.count(QStringLiteral("vornix-voice")));
}

} // namespace

// Every call's voice generation goes when its last peer leaves: nothing it posted on its bus (each
// message holds its source element) keeps the pipeline alive afterwards.
TEST(VoicePathLifetime, EachCallsVoicePipelineGoesWhenItsLastPeerLeaves)
{
    ASSERT_TRUE(gst::initialize());
    gst::countLiveElements();
    const int before = liveVoicePipelines();
    VoiceProcessingAudioDevice device(std::make_shared<SteadyHardware>());
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(call);
        auto link = device.attachPeer(QStringLiteral("peer"));
        ASSERT_TRUE(waitUntil([&] { return device.hasRunningGeneration(); }, 20000));
        EXPECT_EQ(liveVoicePipelines(), before + 1);
        link.reset();
        EXPECT_TRUE(waitUntil([&] { return liveVoicePipelines() == before; }, 20000))
            << gst::liveElements().pipelineNames.join(u',').toStdString();
    }
}
