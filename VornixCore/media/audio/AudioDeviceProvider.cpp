#include "VornixCore/media/audio/AudioDeviceProvider.h"

#include "Platform/SoundServer.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <algorithm>

namespace vornix::media {

namespace {
// Joins class, name, an optional default mark and the caps with bars, as in
// Audio/Source|Mic|default|audio/x-raw. Because the mark and the caps are part of the line, a new
// default device or a changed format alters the signature just as plugging and unplugging do.
QString deviceLine(GstDevice* device)
{
    gchar* name = gst_device_get_display_name(device);
    gchar* klass = gst_device_get_device_class(device);
    QString line = QString::fromUtf8(klass) + QLatin1Char('|') + QString::fromUtf8(name);
    if (GstStructure* props = gst_device_get_properties(device)) {
        gboolean isDefault = FALSE;
        if (gst_structure_get_boolean(props, "is-default", &isDefault) && isDefault) {
            line += QStringLiteral("|default");
        }
        gst_structure_free(props);
    }
    if (GstCaps* caps = gst_device_get_caps(device)) {
        gchar* text = gst_caps_to_string(caps);
        line += QLatin1Char('|') + QString::fromUtf8(text);
        g_free(text);
        gst_caps_unref(caps);
    }
    g_free(name);
    g_free(klass);
    return line;
}
} // namespace

SystemAudioDeviceProvider::SystemAudioDeviceProvider()
    : m_backend(soundServerAvailable() ? Backend::SoundServer : Backend::TestSignal)
{
    if (m_backend == Backend::TestSignal) {
        VUru::log(QStringLiteral(
            "[Audio] No sound server answered; using a test tone for the microphone and a null speaker"));
    }
}

bool SystemAudioDeviceProvider::soundServerAvailable()
{
    // The order matters: the server is asked only once GStreamer is up, since without it no
    // element could be made anyway.
    return gst::initialize() && platform::SoundServer::answers();
}

GstElement* SystemAudioDeviceProvider::makeCaptureSource()
{
    if (m_backend == Backend::SoundServer) {
        // No device pinned: the server moves the stream to a new default by itself.
        GstElement* src = gst::make(platform::SoundServer::sourceElement);
        if (src != nullptr) {
            g_object_set(src, "client-name", "Vornix", nullptr);
        }
        return src;
    }
    GstElement* src = gst::make("audiotestsrc");
    if (src != nullptr) {
        // A live source produces the tone at clock rate, as a microphone would, instead of as fast
        // as downstream takes it.
        g_object_set(src, "is-live", TRUE, "volume", 0.3, "freq", 440.0, nullptr);
        gst_util_set_object_arg(G_OBJECT(src), "wave", "sine");
    }
    return src;
}

GstElement* SystemAudioDeviceProvider::makePlayoutSink()
{
    if (m_backend == Backend::SoundServer) {
        GstElement* sink = gst::make(platform::SoundServer::sinkElement);
        if (sink != nullptr) {
            g_object_set(sink, "client-name", "Vornix", nullptr);
        }
        return sink;
    }
    GstElement* sink = gst::make("fakesink");
    if (sink != nullptr) {
        // sync makes the null speaker consume at clock rate like a real one; async off lets the
        // state change finish without waiting for a first buffer.
        g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
    }
    return sink;
}

QString SystemAudioDeviceProvider::describe() const
{
    return m_backend == Backend::SoundServer ? QStringLiteral("sound server (default devices)")
                                             : QStringLiteral("test tone and null speaker");
}

QStringList SystemAudioDeviceProvider::hardwareSignature()
{
    QStringList lines;
    // Without a sound server the list stays empty, so two readings compare equal and cause no
    // rebuild.
    if (m_backend != Backend::SoundServer || !gst::initialize()) {
        return lines;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* it = devices; it != nullptr; it = it->next) {
        lines << deviceLine(GST_DEVICE(it->data));
    }
    // The caller owns both the list and a reference to each device in it.
    g_list_free_full(devices, [](gpointer device) { gst_object_unref(device); });
    gst_object_unref(monitor);
    // Sorting makes the comparison independent of the order in which the monitor reports devices.
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace vornix::media
