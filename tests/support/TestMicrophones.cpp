/*
 * Defines a bare device type and a provider type that hands such devices to GStreamer. Starting
 * the provider stores it in g_running and announces a first microphone, and stopping it clears the
 * pointer again. A test's plug request reads that pointer, so it fails before a start and after a
 * stop.
 */
#include "support/TestMicrophones.h"

#include <gst/gst.h>

#include <atomic>

namespace {

struct TestMicDevice {
    GstDevice parent;
};
struct TestMicDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(TestMicDevice, test_mic_device, GST_TYPE_DEVICE)
void test_mic_device_class_init(TestMicDeviceClass*) {}
void test_mic_device_init(TestMicDevice*) {}

struct TestMicProvider {
    GstDeviceProvider parent;
};
struct TestMicProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(TestMicProvider, test_mic_provider, GST_TYPE_DEVICE_PROVIDER)

std::atomic<GstDeviceProvider*> g_running{nullptr}; // the started provider (a singleton), if any

void announceMicrophone(GstDeviceProvider* provider)
{
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-raw");
    // The new device is a floating reference that device_add takes over, so just the caps are
    // released here.
    auto* device = GST_DEVICE(g_object_new(test_mic_device_get_type(), "display-name", "test microphone",
                                           "device-class", "Audio/Source", "caps", caps, nullptr));
    gst_caps_unref(caps);
    gst_device_provider_device_add(provider, device);
}

gboolean testMicProviderStart(GstDeviceProvider* provider)
{
    g_running.store(provider);
    announceMicrophone(provider);
    return TRUE;
}

void testMicProviderStop(GstDeviceProvider* provider)
{
    // A failed exchange overwrites its first argument, hence the copy. The pointer is cleared only
    // while it still names this provider.
    GstDeviceProvider* expected = provider;
    g_running.compare_exchange_strong(expected, nullptr);
}

void test_mic_provider_class_init(TestMicProviderClass* klass)
{
    auto* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->start = testMicProviderStart;
    providerClass->stop = testMicProviderStop;
    gst_device_provider_class_set_static_metadata(providerClass, "Test microphone", "Audio/Source",
                                                  "A microphone that appears on start or when plugged in",
                                                  "Vornix tests");
}
void test_mic_provider_init(TestMicProvider*) {}

} // namespace

namespace vornix::test {

bool registerTestMicrophones()
{
    // The static is initialised by the first call alone, so later calls return that first result,
    // a failure included.
    static const bool registered =
        gst_device_provider_register(nullptr, "vornixtestmic", GST_RANK_PRIMARY, test_mic_provider_get_type());
    return registered;
}

bool plugTestMicrophone()
{
    GstDeviceProvider* provider = g_running.load();
    if (provider == nullptr) {
        return false;
    }
    announceMicrophone(provider);
    return true;
}

} // namespace vornix::test
