/*
 * Lists capture devices from GStreamer's device monitor and tests whether a node opens. list()
 * gives up early unless the media libraries are loaded and GStreamer is initialised, then turns
 * each video source's properties into a path, an id and a display name. openError() works on the
 * node alone and needs neither.
 */
#include "Platform/VideoDevices.h"

#include "Platform/MediaLibraries.h"

#include <QFile>

#include <gst/gst.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vornix::platform::VideoDevices {

namespace {

QString structString(const GstStructure* s, const char* field)
{
    const gchar* value = s != nullptr ? gst_structure_get_string(s, field) : nullptr;
    return value != nullptr ? QString::fromUtf8(value) : QString();
}

// The first non-empty field: the v4l2 provider and the PipeWire one name them differently.
QString firstOf(const GstStructure* s, const char* a, const char* b)
{
    const QString first = structString(s, a);
    return first.isEmpty() ? structString(s, b) : first;
}

} // namespace

std::vector<VideoCaptureDevice> list()
{
    std::vector<VideoCaptureDevice> out;
    if (!MediaLibraries::loaded() || !gst_is_initialized()) {
        return out;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    // The monitor is not started, so this call probes the devices itself. The list and its
    // references belong to the caller and are released below.
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* it = devices; it != nullptr; it = it->next) {
        GstDevice* device = GST_DEVICE(it->data);
        GstStructure* props = gst_device_get_properties(device);
        const QString path = firstOf(props, "device.path", "api.v4l2.path");
        const QString bus = firstOf(props, "v4l2.device.bus_info", "api.v4l2.cap.bus_info");
        gchar* name = gst_device_get_display_name(device);
        // A source without a node path is left out. The id prefers the bus address, since node
        // numbers can change between runs.
        if (!path.isEmpty()) {
            out.push_back({path, bus.isEmpty() ? path : QStringLiteral("v4l2:") + bus, QString::fromUtf8(name)});
        }
        g_free(name);
        if (props != nullptr) {
            gst_structure_free(props);
        }
    }
    g_list_free_full(devices, [](gpointer device) { gst_object_unref(device); });
    gst_object_unref(monitor);
    return out;
}

int openError(const QString& path)
{
    // O_CLOEXEC keeps the descriptor out of any program started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

} // namespace vornix::platform::VideoDevices
